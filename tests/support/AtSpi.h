#pragma once

// The client as a screen reader sees it: its objects and events on the real
// AT-SPI bus (at-spi2-core, started by the test's session bus on demand),
// read with pyatspi's library by support/atspi_probe.py. The client must run
// with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 (Qt otherwise waits for a screen
// reader to say it is there).

#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace korvan::test {

// One object: its AT-SPI role ("push button", "check box", "page tab",
// "text", "password text", "label", "image"...), name and states ("checked",
// "focused", "showing", "selected"...).
struct AccessibleObject {
    QString role;
    QString name;
    QStringList states;
    bool is(const char* state) const { return states.contains(QLatin1String(state)); }
    // "role 'name' [states]", for failure messages.
    QString describe() const;
};

// Every object of the program with this process id, depth first; empty when
// the program is not on the bus (yet).
QList<AccessibleObject> AccessibleTree(qint64 pid);
// The showing object of this role and name; nullopt when there is none.
std::optional<AccessibleObject> FindShowing(const QList<AccessibleObject>& tree,
                                            const QString& role, const QString& name);
// The object that has the keyboard focus.
std::optional<AccessibleObject> FocusedObject(qint64 pid);
QString Describe(const QList<AccessibleObject>& tree);

// Listens to the events a screen reader hears from the program, from
// construction (once the listener is registered) for `seconds`.
class AtSpiListener {
public:
    AtSpiListener(qint64 pid, int seconds);
    ~AtSpiListener();
    // "type<TAB>detail1<TAB>role<TAB>name<TAB>states" each.
    QStringList events();

private:
    std::unique_ptr<QProcess> probe_;
    QStringList events_;
};

} // namespace korvan::test
