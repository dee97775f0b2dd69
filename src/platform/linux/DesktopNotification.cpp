// GLib's headers use "signals" as a name, which Qt defines as a macro: they
// come before any Qt header.
// clang-format off
#include "platform/linux/SharedBus.h"
// clang-format on

#include "platform/linux/DesktopNotification.h"

namespace korvan {

bool SendDesktopNotification(const QString& application, const QString& title, const QString& text,
                             const QDeadlineTimer& deadline, QString* error) {
    GError* failure = nullptr;
    GDBusConnection* bus = SharedBus::Session().Connection(deadline, &failure);
    if (!bus) {
        *error = GErrorText(failure);
        g_error_free(failure);
        return false;
    }
    GVariantBuilder actions, hints;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    const QByteArray app = application.toUtf8(), summary = title.toUtf8(), body = text.toUtf8();
    // app_name, replaces_id, app_icon, summary, body, actions, hints,
    // expire_timeout (-1: the service's own).
    GVariant* arguments =
        g_variant_new("(susssasa{sv}i)", app.constData(), 0u, "", summary.constData(),
                      body.constData(), &actions, &hints, -1);
    // Without a callback the call goes out marked as needing no reply, from
    // GIO's own thread: nothing here waits on the service.
    g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                           "org.freedesktop.Notifications", "Notify", arguments, nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    return true;
}

} // namespace korvan
