// GLib's headers use "signals" as a name, which Qt defines as a macro: they
// come before any Qt header.
// clang-format off
#include "platform/linux/SharedBus.h"
// clang-format on

#include "platform/linux/SingleInstance.h"

#include "core/InstallLayout.h"
#include "core/ProcessGuard.h"
#include "platform/linux/BusProbe.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTimer>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace korvan {

const char* const SingleInstance::kBusName = "org.karu.Korvan";
const char* const SingleInstance::kObjectPath = "/org/karu/Korvan";

namespace {

// The method of GLib's own applications, so desktop tools that activate a
// program by its bus name find the usual interface.
const char* const kInterface = "org.freedesktop.Application";
const char* const kIntrospection = "<node>"
                                   "  <interface name='org.freedesktop.Application'>"
                                   "    <method name='Activate'>"
                                   "      <arg type='a{sv}' name='platform_data' direction='in'/>"
                                   "    </method>"
                                   "  </interface>"
                                   "</node>";

// RequestName's flag and answers, as the message bus defines them.
constexpr guint32 kDoNotQueue = 4;
constexpr guint32 kPrimaryOwner = 1;
constexpr guint32 kAlreadyOwner = 4;

SingleInstance::ActivateHandler* g_onActivate = nullptr;

void HandleMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer) {
    if (g_strcmp0(method, "Activate") != 0) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                              "no method %s", method);
        return;
    }
    QString token;
    GVariant* data = g_variant_get_child_value(parameters, 0);
    const gchar* text = nullptr;
    if (g_variant_lookup(data, "activation-token", "&s", &text))
        token = QString::fromUtf8(text);
    g_variant_unref(data);
    // Answered first: the caller is a starting program waiting to end.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (g_onActivate && *g_onActivate)
        (*g_onActivate)(token);
}

// The method calls of the bus arrive in GLib's default main context, which
// Qt's event loop runs when it is built on GLib (the usual case). An event
// loop of another kind (QT_NO_GLIB) gets a short timer that runs it.
void EnsureGlibContextRuns() {
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    if (!QCoreApplication::instance() ||
        (dispatcher && dispatcher->inherits("QEventDispatcherGlib")))
        return;
    auto* timer = new QTimer(QCoreApplication::instance());
    QObject::connect(timer, &QTimer::timeout, [] {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    });
    timer->start(100);
}

bool RegisterActivate(GDBusConnection* bus, GError** error) {
    static GDBusNodeInfo* const node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {HandleMethodCall, nullptr, nullptr, {}};
    return g_dbus_connection_register_object(bus, SingleInstance::kObjectPath, node->interfaces[0],
                                             &vtable, nullptr, nullptr, error) != 0;
}

// What the later start hands to the running copy: its activation token, so
// that a Wayland compositor lets the running window take the focus.
GVariant* PlatformData() {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    const QByteArray token = qgetenv("XDG_ACTIVATION_TOKEN");
    if (!token.isEmpty())
        g_variant_builder_add(&builder, "{sv}", "activation-token",
                              g_variant_new_string(token.constData()));
    const QByteArray startupId = qgetenv("DESKTOP_STARTUP_ID");
    if (!startupId.isEmpty())
        g_variant_builder_add(&builder, "{sv}", "desktop-startup-id",
                              g_variant_new_string(startupId.constData()));
    return g_variant_new("(a{sv})", &builder);
}

enum class BusClaim { Owner, Handed, Unanswered, NoBus };

BusClaim ClaimOnBus(QString* why) {
    if (SessionBusAddress().isEmpty()) {
        *why = QStringLiteral("no session bus");
        return BusClaim::NoBus;
    }
    const QDeadlineTimer deadline(SingleInstance::kRequestLimitMs);
    GError* error = nullptr;
    GDBusConnection* bus = SharedBus::Session().Connection(deadline, &error);
    // The object is there before the name, so an Activate that comes right
    // after the name was taken finds it.
    if (!bus || !RegisterActivate(bus, &error)) {
        *why = GErrorText(error);
        g_clear_error(&error);
        return BusClaim::NoBus;
    }
    GVariant* reply = SharedBus::Session().Call(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("RequestName"),
        g_variant_new("(su)", SingleInstance::kBusName, kDoNotQueue), deadline, &error);
    if (!reply) {
        *why = GErrorText(error);
        g_clear_error(&error);
        return BusClaim::NoBus;
    }
    guint32 answer = 0;
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
    if (answer == kPrimaryOwner || answer == kAlreadyOwner)
        return BusClaim::Owner;

    GVariant* done = SharedBus::Session().Call(
        QString::fromLatin1(SingleInstance::kBusName),
        QString::fromLatin1(SingleInstance::kObjectPath), QString::fromLatin1(kInterface),
        QStringLiteral("Activate"), PlatformData(),
        QDeadlineTimer(SingleInstance::kActivateLimitMs), &error);
    if (!done) {
        *why = GErrorText(error);
        g_clear_error(&error);
        return BusClaim::Unanswered;
    }
    g_variant_unref(done);
    return BusClaim::Handed;
}

// Takes the per-user lock for the life of the process (the descriptor is
// never closed; the kernel lets go of it when the process ends). False only
// when another process holds it: a folder or file that cannot be made does
// not keep the client from starting.
bool TakeLock(const QString& folder, QString* why) {
    if (folder.isEmpty())
        return true;
    try {
        CreatePrivateFolder(folder);
    } catch (const std::exception&) {
        return true;
    }
    const QByteArray path = QFile::encodeName(RunningLockFile(folder));
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return true;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        return true;
    const int err = errno;
    ::close(fd);
    if (err != EWOULDBLOCK)
        return true;
    *why = QStringLiteral("%1 is held by another copy").arg(QString::fromLocal8Bit(path));
    return false;
}

} // namespace

SingleInstance::Outcome SingleInstance::Claim(const QString& perUserFolder,
                                              ActivateHandler onActivate, QString* why) {
    QString reason;
    static ActivateHandler handler;
    handler = std::move(onActivate);
    g_onActivate = &handler;

    switch (ClaimOnBus(&reason)) {
    case BusClaim::Handed:
        return Outcome::HandedOver;
    case BusClaim::Unanswered:
        if (why)
            *why = QStringLiteral("the running copy did not answer: %1").arg(reason);
        return Outcome::RunningAlready;
    case BusClaim::Owner:
        EnsureGlibContextRuns();
        break;
    case BusClaim::NoBus:
        break;
    }
    if (!TakeLock(perUserFolder, &reason)) {
        if (why)
            *why = reason;
        return Outcome::RunningAlready;
    }
    return Outcome::First;
}

} // namespace korvan
