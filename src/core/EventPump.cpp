#include "core/EventPump.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

namespace korvan {

void QtEventPump::processEvents() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void QtEventPump::pause(int ms) { QThread::msleep(static_cast<unsigned long>(ms)); }

void QtEventPump::waitHandlingEvents(int ms) {
    // A local loop rather than sleeping: input, the clock's tick and the tray
    // are served within the wait. A precise timer keeps the wait at ms, so
    // paced work (the needle's frames) keeps its pace.
    QEventLoop loop;
    QTimer done;
    done.setSingleShot(true);
    done.setTimerType(Qt::PreciseTimer);
    QObject::connect(&done, &QTimer::timeout, &loop, &QEventLoop::quit);
    done.start(ms);
    loop.exec();
}

} // namespace korvan
