#pragma once

// The desktop's notification service, for code that must not see GLib's
// headers (the tray, in the window's library).

#include <QDeadlineTimer>
#include <QString>

namespace korvan {

// Connecting to the session bus is the one wait of a notification.
inline constexpr int kDesktopNotificationLimitMs = 1000;

// Asks org.freedesktop.Notifications on the session bus to show a
// notification, and does not wait for its answer: like the tray balloon's,
// the result is not looked at. The only wait is for the session bus
// connection (made once for the process through GIO, and again after it
// dropped or the bus moved), which ends at the deadline. False with *error
// when there is no bus, it did not answer in time, or the message could not
// be sent.
bool SendDesktopNotification(const QString& application, const QString& title, const QString& text,
                             const QDeadlineTimer& deadline, QString* error);

} // namespace korvan
