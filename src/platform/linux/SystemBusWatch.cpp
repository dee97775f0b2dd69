// GLib's headers use "signals" as a name, which Qt defines as a macro: they
// come before any Qt header.
// clang-format off
#include "platform/linux/SharedBus.h"
// clang-format on

#include "platform/linux/SystemBusWatch.h"

#include <QDeadlineTimer>

namespace korvan {

namespace {

const char* const kNm = "org.freedesktop.NetworkManager";
const char* const kNmPath = "/org/freedesktop/NetworkManager";
const char* const kDevice = "org.freedesktop.NetworkManager.Device";
const char* const kWireless = "org.freedesktop.NetworkManager.Device.Wireless";
const char* const kAccessPoint = "org.freedesktop.NetworkManager.AccessPoint";
const char* const kProperties = "org.freedesktop.DBus.Properties";
const char* const kBus = "org.freedesktop.DBus";
const char* const kLogin = "org.freedesktop.login1";

constexpr guint32 kConnectedLocal = 50;   // NM_STATE_CONNECTED_LOCAL
constexpr guint32 kDeviceActivated = 100; // NM_DEVICE_STATE_ACTIVATED
constexpr guint32 kDeviceTypeWifi = 2;
constexpr guint32 kConnectivityPortal = 2;
constexpr guint32 kConnectivityLimited = 3;

void onSignal(GDBusConnection*, const gchar*, const gchar* path, const gchar* iface,
              const gchar* member, GVariant* parameters, gpointer self) {
    static_cast<SystemBusWatch*>(self)->OnSignal(path, iface, member, parameters);
}

// The value of `key` in an a{sv} dictionary when it is a uint32.
std::optional<guint32> uintIn(GVariant* dict, const char* key) {
    guint32 value = 0;
    if (g_variant_lookup(dict, key, "u", &value))
        return value;
    return std::nullopt;
}

} // namespace

SystemBusWatch::SystemBusWatch(QByteArray ssid) : ssid_(std::move(ssid)) {}

SystemBusWatch::~SystemBusWatch() {
    Unsubscribe();
}

void SystemBusWatch::Start(Heard heard, Say say) {
    heard_ = std::move(heard);
    say_ = std::move(say);
    if (!Subscribe()) {
        say_(QStringLiteral("no system bus: NetworkManager's and logind's signals are not heard "
                            "until it is there; the checks go on by the timer"));
        lostSaid_ = true;
    }
}

void SystemBusWatch::Check() {
    if (connection_ && !g_dbus_connection_is_closed(connection_))
        return;
    if (connection_) {
        Unsubscribe();
        if (!lostSaid_)
            say_(QStringLiteral("lost the system bus; the checks go on by the timer until it is "
                                "back"));
        lostSaid_ = true;
    }
    if (!Subscribe())
        return;
    say_(QStringLiteral("the system bus is back; listening to NetworkManager again"));
    lostSaid_ = false;
    Emit(LinkSignal::BusBack);
}

bool SystemBusWatch::Subscribe() {
    GError* error = nullptr;
    GDBusConnection* bus = SharedBus::System().Connection(QDeadlineTimer(kCallLimitMs), &error);
    g_clear_error(&error);
    if (!bus)
        return false;
    connection_ = G_DBUS_CONNECTION(g_object_ref(bus));
    struct Rule {
        const char* sender;
        const char* iface;
        const char* member;
        const char* path;
        const char* arg0;
    };
    const Rule rules[] = {
        {kNm, kNm, "StateChanged", kNmPath, nullptr},
        // NetworkManager's own PropertiesChanged, and the standard one.
        {kNm, kNm, "PropertiesChanged", kNmPath, nullptr},
        {kNm, kProperties, "PropertiesChanged", kNmPath, kNm},
        {kNm, kDevice, "StateChanged", nullptr, nullptr},
        {kNm, kWireless, "AccessPointAdded", nullptr, nullptr},
        {kBus, kBus, "NameOwnerChanged", "/org/freedesktop/DBus", kNm},
        {kLogin, "org.freedesktop.login1.Manager", "PrepareForSleep", "/org/freedesktop/login1",
         nullptr},
    };
    // Subscribed here, where GLib's default main context is the thread's:
    // the callbacks come in Qt's event loop.
    for (const Rule& r : rules)
        subscriptions_.push_back(g_dbus_connection_signal_subscribe(
            connection_, r.sender, r.iface, r.member, r.path, r.arg0, G_DBUS_SIGNAL_FLAGS_NONE,
            onSignal, this, nullptr));
    ReadState();

    if (!noLogindSaid_) {
        GVariant* reply = SharedBus::System().Call(
            QString::fromLatin1(kBus), QStringLiteral("/org/freedesktop/DBus"),
            QString::fromLatin1(kBus), QStringLiteral("NameHasOwner"), g_variant_new("(s)", kLogin),
            QDeadlineTimer(kCallLimitMs), &error);
        gboolean there = FALSE;
        if (reply) {
            g_variant_get(reply, "(b)", &there);
            g_variant_unref(reply);
        }
        g_clear_error(&error);
        if (!there) {
            say_(QStringLiteral("no logind on the system bus: waking from sleep is noticed by "
                                "the timer alone"));
            noLogindSaid_ = true;
        }
    }
    return true;
}

void SystemBusWatch::Unsubscribe() {
    if (!connection_)
        return;
    for (unsigned id : subscriptions_)
        g_dbus_connection_signal_unsubscribe(connection_, id);
    subscriptions_.clear();
    g_object_unref(connection_);
    connection_ = nullptr;
    nmState_.reset();
    connectivity_.reset();
    wifiDevices_.clear();
}

GVariant* SystemBusWatch::Get(const char* service, const char* path, const char* iface,
                              const char* property) {
    GError* error = nullptr;
    GVariant* reply = SharedBus::System().Call(
        QString::fromLatin1(service), QString::fromUtf8(path), QString::fromLatin1(kProperties),
        QStringLiteral("Get"), g_variant_new("(ss)", iface, property), QDeadlineTimer(kCallLimitMs),
        &error);
    g_clear_error(&error);
    if (!reply)
        return nullptr;
    GVariant* boxed = nullptr;
    g_variant_get(reply, "(v)", &boxed);
    g_variant_unref(reply);
    return boxed;
}

void SystemBusWatch::ReadState() {
    nmState_.reset();
    connectivity_.reset();
    if (GVariant* v = Get(kNm, kNmPath, kNm, "State")) {
        if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32))
            nmState_ = g_variant_get_uint32(v);
        g_variant_unref(v);
    }
    if (GVariant* v = Get(kNm, kNmPath, kNm, "Connectivity")) {
        if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32))
            connectivity_ = g_variant_get_uint32(v);
        g_variant_unref(v);
    }
}

bool SystemBusWatch::IsWifiDevice(const QString& path) {
    if (const auto it = wifiDevices_.constFind(path); it != wifiDevices_.constEnd())
        return *it;
    bool wifi = false;
    GVariant* v = Get(kNm, path.toUtf8().constData(), kDevice, "DeviceType");
    if (v) {
        wifi = g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32) &&
               g_variant_get_uint32(v) == kDeviceTypeWifi;
        g_variant_unref(v);
        wifiDevices_.insert(path, wifi); // an unanswered look is tried again
    }
    return wifi;
}

std::optional<QByteArray> SystemBusWatch::ApSsid(const char* path) {
    GVariant* v = Get(kNm, path, kAccessPoint, "Ssid");
    if (!v)
        return std::nullopt;
    std::optional<QByteArray> out;
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_BYTESTRING)) {
        gsize n = 0;
        const auto* bytes = static_cast<const char*>(g_variant_get_fixed_array(v, &n, 1));
        out = QByteArray(bytes, static_cast<qsizetype>(n));
    }
    g_variant_unref(v);
    return out;
}

void SystemBusWatch::Emit(LinkSignal signal) {
    if (heard_)
        heard_(signal);
}

void SystemBusWatch::OnSignal(const char* path, const char* iface, const char* member,
                              GVariant* parameters) {
    const QByteArray i(iface), m(member);
    if (i == kNm && m == "StateChanged" &&
        g_variant_is_of_type(parameters, G_VARIANT_TYPE("(u)"))) {
        guint32 state = 0;
        g_variant_get(parameters, "(u)", &state);
        const std::optional<quint32> before = nmState_;
        nmState_ = state;
        const bool up = state >= kConnectedLocal;
        if (!before || (*before >= kConnectedLocal) != up)
            Emit(up ? LinkSignal::LinkUp : LinkSignal::LinkDropped);
        return;
    }
    if (m == "PropertiesChanged") {
        GVariant* changed = nullptr;
        if (i == kNm && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(a{sv})")))
            changed = g_variant_get_child_value(parameters, 0);
        else if (i == kProperties && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)")))
            changed = g_variant_get_child_value(parameters, 1);
        if (!changed)
            return;
        const std::optional<quint32> connectivity = uintIn(changed, "Connectivity");
        g_variant_unref(changed);
        if (!connectivity || connectivity == connectivity_)
            return;
        connectivity_ = connectivity;
        if (*connectivity == kConnectivityPortal || *connectivity == kConnectivityLimited)
            Emit(LinkSignal::Portal);
        return;
    }
    if (i == kDevice && m == "StateChanged" &&
        g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uuu)"))) {
        guint32 now = 0, before = 0, reason = 0;
        g_variant_get(parameters, "(uuu)", &now, &before, &reason);
        if ((now == kDeviceActivated) == (before == kDeviceActivated) ||
            !IsWifiDevice(QString::fromUtf8(path)))
            return;
        Emit(now == kDeviceActivated ? LinkSignal::LinkUp : LinkSignal::LinkDropped);
        return;
    }
    if (i == kWireless && m == "AccessPointAdded" &&
        g_variant_is_of_type(parameters, G_VARIANT_TYPE("(o)"))) {
        if (nmState_ && *nmState_ >= kConnectedLocal)
            return;
        const gchar* ap = nullptr;
        g_variant_get(parameters, "(&o)", &ap);
        if (ApSsid(ap) == ssid_)
            Emit(LinkSignal::KaruInReach);
        return;
    }
    if (m == "NameOwnerChanged" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) {
        const gchar *name = nullptr, *oldOwner = nullptr, *newOwner = nullptr;
        g_variant_get(parameters, "(&s&s&s)", &name, &oldOwner, &newOwner);
        wifiDevices_.clear();
        if (newOwner && *newOwner) {
            ReadState();
            Emit(LinkSignal::BusBack);
        } else {
            nmState_.reset();
            connectivity_.reset();
        }
        return;
    }
    if (m == "PrepareForSleep" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) {
        gboolean sleeping = FALSE;
        g_variant_get(parameters, "(b)", &sleeping);
        if (!sleeping)
            Emit(LinkSignal::Woke);
    }
}

std::optional<quint32> SystemBusWatch::NmState() const {
    return nmState_;
}

} // namespace korvan
