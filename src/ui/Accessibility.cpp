#include "ui/Accessibility.h"

#include "ui/Controls.h"

#include <QAccessibleWidget>
#include <QMetaObject>
#include <QVariant>
#include <QWidget>

namespace korvan {

namespace {

constexpr char kRoleProperty[] = "korvanAccessibleRole";
constexpr char kHiddenProperty[] = "korvanAccessibleHidden";

// A widget given a role of its own (SetAccessibleRole), or a widget hidden
// from screen readers.
class AccessibleShown : public QAccessibleWidget {
public:
    AccessibleShown(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        if (widget()->property(kHiddenProperty).toBool())
            s.invisible = true;
        return s;
    }
};

// A picture control as its Kind makes it.
class AccessiblePicture final : public QAccessibleWidget {
public:
    explicit AccessiblePicture(TImage* image) : QAccessibleWidget(image, QAccessible::Graphic) {}

    TImage* image() const { return static_cast<TImage*>(widget()); }

    QAccessible::Role role() const override {
        switch (image()->GetKind()) {
        case TImage::Kind::Button:
            return QAccessible::Button;
        case TImage::Kind::Tab:
            return QAccessible::PageTab;
        case TImage::Kind::CheckBox:
            return QAccessible::CheckBox;
        case TImage::Kind::Picture:
        case TImage::Kind::Graphic:
            break;
        }
        return QAccessible::Graphic;
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        switch (image()->GetKind()) {
        case TImage::Kind::Picture:
            // Decoration: the backgrounds, frames and bullets.
            s.invisible = true;
            break;
        case TImage::Kind::CheckBox:
            s.checkable = true;
            s.checked = image()->Tag != 0;
            break;
        case TImage::Kind::Tab:
            // The open tab shows its lit picture ("Netup.png", "Selfup.png").
            s.selectable = true;
            s.selected =
                image()->PictureFile().endsWith(QLatin1String("up.png"), Qt::CaseInsensitive);
            break;
        default:
            break;
        }
        return s;
    }

    QString text(QAccessible::Text t) const override {
        if (image()->GetKind() == TImage::Kind::Picture)
            return {};
        return QAccessibleWidget::text(t);
    }

    QStringList actionNames() const override {
        QStringList names = QAccessibleWidget::actionNames();
        switch (image()->GetKind()) {
        case TImage::Kind::Button:
        case TImage::Kind::Tab:
            names.prepend(pressAction());
            break;
        case TImage::Kind::CheckBox:
            names.prepend(toggleAction());
            break;
        default:
            break;
        }
        return names;
    }

    void doAction(const QString& name) override {
        if ((name == pressAction() || name == toggleAction()) && actionNames().contains(name) &&
            image()->isEnabled()) {
            // Later, from the event loop: the screen reader's call is answered
            // first, and a logon runs as it does for a click.
            TImage* target = image();
            QMetaObject::invokeMethod(
                target, [target] { emit target->clicked(); }, Qt::QueuedConnection);
            return;
        }
        QAccessibleWidget::doAction(name);
    }
};

QAccessibleInterface* Factory(const QString& className, QObject* object) {
    if (!object || !object->isWidgetType())
        return nullptr;
    // Asked for the object's own class first; only that one is answered here.
    if (className != QLatin1String(object->metaObject()->className()))
        return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (auto* image = qobject_cast<TImage*>(widget);
        image && !widget->property(kRoleProperty).isValid())
        return new AccessiblePicture(image);
    if (const QVariant role = widget->property(kRoleProperty); role.isValid())
        return new AccessibleShown(widget, static_cast<QAccessible::Role>(role.toInt()));
    if (widget->property(kHiddenProperty).toBool())
        return new AccessibleShown(widget, QAccessible::StaticText);
    return nullptr;
}

// Qt keeps the first interface made for an object, and makes one as soon as
// the object reports anything (a label's first text, in its constructor):
// forgotten here, the next one is made by Factory with the widget's new
// settings. Done before the window shows, when no screen reader holds it.
void MakeInterfaceAgain(QWidget* widget) {
    if (QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(iface));
}

} // namespace

void InstallAccessibility() {
    static bool installed = false;
    if (!installed) {
        installed = true;
        QAccessible::installFactory(&Factory);
    }
}

void SetAccessibleRole(QWidget* widget, QAccessible::Role role) {
    widget->setProperty(kRoleProperty, static_cast<int>(role));
    MakeInterfaceAgain(widget);
}

void HideFromScreenReaders(QWidget* widget) {
    widget->setProperty(kHiddenProperty, true);
    MakeInterfaceAgain(widget);
}

void SetAccessibleNameIfChanged(QWidget* widget, const QString& name) {
    if (widget->accessibleName() != name)
        widget->setAccessibleName(name);
}

QString OnlineClockName(const QString& digits) {
    return QStringLiteral("在线时长 %1:%2:%3")
        .arg(digits.mid(0, 2), digits.mid(2, 2), digits.mid(4, 2));
}

void NotifyCheckedChanged(TImage* box) {
    QAccessible::State changed;
    changed.checked = true;
    QAccessibleStateChangeEvent event(box, changed);
    QAccessible::updateAccessibility(&event);
}

} // namespace korvan
