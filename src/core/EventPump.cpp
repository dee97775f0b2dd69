#include "core/EventPump.h"

#include <QCoreApplication>
#include <QThread>

namespace korvan {

void QtEventPump::processEvents() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void QtEventPump::pause(int ms) { QThread::msleep(static_cast<unsigned long>(ms)); }

} // namespace korvan
