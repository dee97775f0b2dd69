#pragma once

#include <QAccessible>
#include <QString>

class QWidget;

namespace korvan {

class TImage;

// How screen readers see the window. The picture controls would otherwise
// be unnamed fillers: a TImage reads by its Kind (push button, page tab,
// check box, image, or nothing for decoration) and its accessible name;
// a check box's checked state is its Tag.
//
// Installed before the first control exists: Qt keeps the interface it made
// first for each object.
void InstallAccessibility();

// Shows `widget` to screen readers in this role, named by its accessible
// name (the gauge layer, the online clock).
void SetAccessibleRole(QWidget* widget, QAccessible::Role role);

// Keeps a widget from screen readers: the six digits and the caption of the
// online clock, which reads as one value instead.
void HideFromScreenReaders(QWidget* widget);

// Renames a widget for screen readers, only when the name changes: every
// rename is an event the screen reader hears.
void SetAccessibleNameIfChanged(QWidget* widget, const QString& name);

// The online clock's six digits ("001234") as a screen reader reads them:
// "在线时长 00:12:34".
QString OnlineClockName(const QString& digits);

// Tells screen readers that a picture check box was ticked or cleared.
void NotifyCheckedChanged(TImage* box);

} // namespace korvan
