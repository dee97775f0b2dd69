/*
 * Runs a Python probe script as a child process and turns its tab-separated lines into objects or
 * events. One-shot queries go through runProbe and then parse, and each starts a new probe, so two
 * calls may see different states of the client. The listener instead keeps one probe running and
 * collects its lines whenever events() is called.
 */
#include "support/AtSpi.h"

#include "support/TestSupport.h"

#include <QElapsedTimer>

namespace korvan::test {

namespace {

QString probeScript() {
    return sourceDir() + QStringLiteral("/tests/support/atspi_probe.py");
}

// A probe that exits with a non-zero code gives an empty list, so callers cannot tell a failure
// from a program with no objects.
QStringList runProbe(qint64 pid, const QString& command) {
    // The system's Python, which has the AT-SPI bindings.
    const ProgramRun run = RunProgram(QStringLiteral("/usr/bin/python3"),
                                      {probeScript(), QString::number(pid), command},
                                      QProcessEnvironment::systemEnvironment(), 60000);
    if (run.code != 0)
        return {};
    return run.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

AccessibleObject parse(const QString& line) {
    // value() gives an empty string for a missing field, so a short line still parses:
    // "label<TAB>Hi" becomes role "label", name "Hi", no states.
    const QStringList f = line.split(QLatin1Char('\t'));
    AccessibleObject o;
    o.role = f.value(0);
    o.name = f.value(1);
    o.states = f.value(2).split(QLatin1Char(','), Qt::SkipEmptyParts);
    return o;
}

} // namespace

QString AccessibleObject::describe() const {
    return QStringLiteral("%1 '%2' [%3]").arg(role, name, states.join(QLatin1Char(',')));
}

QList<AccessibleObject> AccessibleTree(qint64 pid) {
    QList<AccessibleObject> tree;
    for (const QString& line : runProbe(pid, QStringLiteral("tree")))
        tree << parse(line);
    return tree;
}

std::optional<AccessibleObject> FindShowing(const QList<AccessibleObject>& tree,
                                            const QString& role, const QString& name) {
    for (const AccessibleObject& o : tree)
        if (o.role == role && o.name == name && o.is("showing"))
            return o;
    return std::nullopt;
}

std::optional<AccessibleObject> FocusedObject(qint64 pid) {
    const QStringList lines = runProbe(pid, QStringLiteral("focused"));
    if (lines.isEmpty())
        return std::nullopt;
    return parse(lines.last());
}

QString Describe(const QList<AccessibleObject>& tree) {
    QStringList out;
    for (const AccessibleObject& o : tree)
        out << o.describe();
    return out.join(QLatin1Char('\n'));
}

AtSpiListener::AtSpiListener(qint64 pid, int seconds) : probe_(std::make_unique<QProcess>()) {
    probe_->start(
        QStringLiteral("/usr/bin/python3"),
        {probeScript(), QString::number(pid), QStringLiteral("listen"), QString::number(seconds)});
    // Registered once it says so.
    QElapsedTimer t;
    t.start();
    // Ends early if the probe exits; neither that nor the 20 s limit is reported to the caller.
    while (t.elapsed() < 20000 && probe_->state() != QProcess::NotRunning) {
        probe_->waitForReadyRead(200);
        if (probe_->canReadLine() && probe_->readLine().startsWith("listening"))
            break;
    }
}

AtSpiListener::~AtSpiListener() {
    if (probe_->state() != QProcess::NotRunning) {
        probe_->kill();
        probe_->waitForFinished(5000);
    }
}

QStringList AtSpiListener::events() {
    // Without an event loop, this wait is what takes in new output. An incomplete line stays
    // buffered for the next call.
    probe_->waitForReadyRead(100);
    while (probe_->canReadLine()) {
        const QString line = QString::fromUtf8(probe_->readLine()).trimmed();
        // "event" and its tab are 6 characters, hence mid(6).
        if (line.startsWith(QLatin1String("event\t")))
            events_ << line.mid(6);
    }
    // The list accumulates: earlier events are returned again.
    return events_;
}

} // namespace korvan::test
