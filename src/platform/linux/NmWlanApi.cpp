// GLib's headers use "signals" as a name, which Qt defines as a macro: they
// come before any Qt header.
// clang-format off
#include "platform/linux/SharedBus.h"
// clang-format on

#include "platform/linux/NmWlanApi.h"

#include "core/InterfaceGuid.h"
#include "platform/linux/NmErrors.h"

#include <QLoggingCategory>
#include <QRegularExpression>
#include <QStringList>
#include <QXmlStreamReader>
#include <atomic>
#include <memory>
#include <vector>

namespace korvan {

namespace {

// Off by default: the link polls every 20 s and logs its own failures; turn
// on with QT_LOGGING_RULES="korvan.wlan.nm.debug=true" to see D-Bus details.
Q_LOGGING_CATEGORY(lcNm, "korvan.wlan.nm", QtWarningMsg)

using NmSettings = QVariantMap; // group -> its settings (a QVariantMap each)

const QString kBusService = QStringLiteral("org.freedesktop.DBus");
const QString kBusPath = QStringLiteral("/org/freedesktop/DBus");
const QString kNmService = QStringLiteral("org.freedesktop.NetworkManager");
const QString kNmPath = QStringLiteral("/org/freedesktop/NetworkManager");
const QString kSettingsPath = QStringLiteral("/org/freedesktop/NetworkManager/Settings");
const QString kNmIface = QStringLiteral("org.freedesktop.NetworkManager");
const QString kDeviceIface = QStringLiteral("org.freedesktop.NetworkManager.Device");
const QString kWirelessIface = QStringLiteral("org.freedesktop.NetworkManager.Device.Wireless");
const QString kApIface = QStringLiteral("org.freedesktop.NetworkManager.AccessPoint");
const QString kSettingsIface = QStringLiteral("org.freedesktop.NetworkManager.Settings");
const QString kConnectionIface =
    QStringLiteral("org.freedesktop.NetworkManager.Settings.Connection");
const QString kPropertiesIface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kWifiType = QStringLiteral("802-11-wireless");
constexpr uint kDeviceTypeWifi = 2;

const QString kProfileNamespace =
    QStringLiteral("http://www.microsoft.com/networking/WLAN/profile/v1");

// Devices and access points come and go while we walk NetworkManager's
// lists; one that vanished in between is skipped, not an error.
bool vanished(const QString& errorName) {
    return errorName == QLatin1String("org.freedesktop.DBus.Error.UnknownObject") ||
           errorName == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod");
}

struct VariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

QString text(GVariant* v) {
    return QString::fromUtf8(g_variant_get_string(v, nullptr));
}

// A D-Bus value as Qt sees it, for the few types NetworkManager answers with
// here: numbers, texts and paths, byte arrays (SSIDs), string and path
// arrays, and dictionaries of those.
QVariant toQVariant(GVariant* v) {
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
        const Variant inner(g_variant_get_variant(v));
        return toQVariant(inner.get());
    }
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN))
        return bool(g_variant_get_boolean(v));
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_BYTE))
        return uint(g_variant_get_byte(v));
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT32))
        return int(g_variant_get_int32(v));
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32))
        return uint(g_variant_get_uint32(v));
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT64))
        return qint64(g_variant_get_int64(v));
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT64))
        return quint64(g_variant_get_uint64(v));
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) ||
        g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH))
        return text(v);
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_BYTESTRING)) {
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_variant_get_fixed_array(v, &size, 1));
        return QByteArray(data, static_cast<qsizetype>(size));
    }
    if (g_variant_is_of_type(v, G_VARIANT_TYPE("a{s*}"))) {
        QVariantMap map;
        GVariantIter it;
        g_variant_iter_init(&it, v);
        while (GVariant* entry = g_variant_iter_next_value(&it)) {
            const Variant key(g_variant_get_child_value(entry, 0));
            const Variant value(g_variant_get_child_value(entry, 1));
            map.insert(text(key.get()), toQVariant(value.get()));
            g_variant_unref(entry);
        }
        return map;
    }
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING_ARRAY) ||
        g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH_ARRAY)) {
        QStringList list;
        GVariantIter it;
        g_variant_iter_init(&it, v);
        while (GVariant* item = g_variant_iter_next_value(&it)) {
            list << text(item);
            g_variant_unref(item);
        }
        return list;
    }
    return {};
}

// The first value of a reply tuple.
QVariant firstOf(const Variant& reply) {
    if (!reply || g_variant_n_children(reply.get()) == 0)
        return {};
    const Variant first(g_variant_get_child_value(reply.get(), 0));
    return toQVariant(first.get());
}

struct NmDevice {
    QString path;
    QString interfaceName;
    QString description;
    QUuid guid;
};

std::optional<bool> xmlBoolean(const QString& text, bool absent) {
    if (text.isEmpty())
        return absent;
    if (text == QLatin1String("true") || text == QLatin1String("1"))
        return true;
    if (text == QLatin1String("false") || text == QLatin1String("0"))
        return false;
    return std::nullopt;
}

// The connection NetworkManager stores for a profile (a{sa{sv}}, floating).
GVariant* connectionSettings(const WlanProfile& profile, const QString& uuid,
                             const QString& interfaceName) {
    const auto str = [](const QString& t) { return g_variant_new_string(t.toUtf8().constData()); };
    const auto group = [](GVariantBuilder* all, const char* name,
                          std::initializer_list<std::pair<const char*, GVariant*>> values) {
        GVariantBuilder entries;
        g_variant_builder_init(&entries, G_VARIANT_TYPE("a{sv}"));
        for (const auto& [key, value] : values)
            g_variant_builder_add(&entries, "{sv}", key, value);
        g_variant_builder_add(all, "{sa{sv}}", name, &entries);
    };
    GVariantBuilder all;
    g_variant_builder_init(&all, G_VARIANT_TYPE("a{sa{sv}}"));
    group(&all, "connection",
          {{"id", str(profile.name)},
           {"uuid", str(uuid)},
           {"type", str(kWifiType)},
           {"autoconnect", g_variant_new_boolean(profile.autoConnect)},
           // A WLAN profile belongs to one interface.
           {"interface-name", str(interfaceName)}});
    group(&all, "802-11-wireless",
          {{"ssid", g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, profile.ssid.constData(),
                                              static_cast<gsize>(profile.ssid.size()), 1)},
           {"mode", str(QStringLiteral("infrastructure"))},
           {"hidden", g_variant_new_boolean(profile.hidden)}});
    group(&all, "ipv4", {{"method", str(QStringLiteral("auto"))}});
    group(&all, "ipv6", {{"method", str(QStringLiteral("auto"))}});
    return g_variant_builder_end(&all);
}

// The code of a failed call: its D-Bus error by NmErrors, the time limit as
// 1460, a connection that is gone as the service not running.
WlanCode codeFor(const GError* error, QString* errorName) {
    const QString name = DBusErrorName(error);
    if (errorName)
        *errorName = name;
    if (IsTimeout(error))
        return WlanError::Timeout;
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED))
        return WlanError::ServiceNotActive;
    return name.isEmpty() ? WlanError::GenFailure : wlanCodeForDBusError(name);
}

} // namespace

std::optional<WlanProfile> parseWlanProfile(const QString& xml) {
    QXmlStreamReader reader(xml);
    QStringList path;
    QMap<QString, QString> text; // element path -> its text
    const QStringList leaves = {
        QStringLiteral("WLANProfile/name"),
        QStringLiteral("WLANProfile/SSIDConfig/SSID/hex"),
        QStringLiteral("WLANProfile/SSIDConfig/SSID/name"),
        QStringLiteral("WLANProfile/SSIDConfig/nonBroadcast"),
        QStringLiteral("WLANProfile/connectionType"),
        QStringLiteral("WLANProfile/connectionMode"),
        QStringLiteral("WLANProfile/MSM/security/authEncryption/authentication"),
        QStringLiteral("WLANProfile/MSM/security/authEncryption/encryption"),
        QStringLiteral("WLANProfile/MSM/security/authEncryption/useOneX"),
    };
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            if (path.isEmpty() && (reader.name() != QLatin1String("WLANProfile") ||
                                   reader.namespaceUri() != kProfileNamespace))
                return std::nullopt;
            // Only the v1 schema's elements say what the profile is; an
            // element of another namespace (an extension, or a decoy with a
            // v1 element's name) is passed over with all it holds.
            if (reader.namespaceUri() != kProfileNamespace) {
                reader.skipCurrentElement();
                continue;
            }
            path << reader.name().toString();
            const QString at = path.join(QLatin1Char('/'));
            if (leaves.contains(at)) {
                // The schema has each of these once; with a second one the
                // order of reading would choose, say, the security.
                if (text.contains(at))
                    return std::nullopt;
                text[at] = reader.readElementText().trimmed();
                path.removeLast();
            }
        } else if (reader.isEndElement()) {
            path.removeLast();
        }
    }
    if (reader.hasError())
        return std::nullopt;

    WlanProfile profile;
    profile.name = text.value(leaves[0]);
    if (profile.name.isEmpty())
        return std::nullopt;

    const QString hex = text.value(leaves[1]);
    static const QRegularExpression hexSsid(QStringLiteral("^([0-9A-Fa-f]{2}){1,32}$"));
    if (!hex.isEmpty()) {
        if (!hexSsid.match(hex).hasMatch())
            return std::nullopt;
        profile.ssid = QByteArray::fromHex(hex.toLatin1());
    } else {
        profile.ssid = text.value(leaves[2]).toUtf8();
    }
    if (profile.ssid.isEmpty() || profile.ssid.size() > 32)
        return std::nullopt;

    const auto hidden = xmlBoolean(text.value(leaves[3]), false);
    if (!hidden)
        return std::nullopt;
    profile.hidden = *hidden;

    if (text.value(leaves[4]) != QLatin1String("ESS"))
        return std::nullopt;
    const QString mode = text.value(leaves[5]);
    if (mode.isEmpty() || mode == QLatin1String("auto"))
        profile.autoConnect = true;
    else if (mode == QLatin1String("manual"))
        profile.autoConnect = false;
    else
        return std::nullopt;

    // Only open networks: anything needing keys or 802.1X would need
    // secrets this client never has.
    const auto oneX = xmlBoolean(text.value(leaves[8]), false);
    if (text.value(leaves[6]) != QLatin1String("open") ||
        text.value(leaves[7]) != QLatin1String("none") || !oneX || *oneX)
        return std::nullopt;
    return profile;
}

// One operation's calls: every D-Bus call made on a handle draws on the
// deadline that started when the handle was opened.
class NmWlanApi::Call {
public:
    explicit Call(const QDeadlineTimer& deadline) : deadline_(deadline) {}

    WlanCode invoke(const QString& service, const QString& path, const QString& iface,
                    const QString& method, GVariant* args, Variant* out,
                    QString* errorName = nullptr) {
        GError* error = nullptr;
        Variant reply(
            SharedBus::System().Call(service, path, iface, method, args, deadline_, &error));
        if (reply) {
            if (out)
                *out = std::move(reply);
            return WlanError::Success;
        }
        const WlanCode code = codeFor(error, errorName);
        qCDebug(lcNm) << iface << method << path << "->" << DBusErrorName(error)
                      << GErrorText(error);
        g_clear_error(&error);
        return code;
    }

    WlanCode nm(const QString& path, const QString& iface, const QString& method,
                GVariant* args = nullptr, Variant* out = nullptr, QString* errorName = nullptr) {
        return invoke(kNmService, path, iface, method, args, out, errorName);
    }

    WlanCode properties(const QString& path, const QString& iface, QVariantMap* out,
                        QString* errorName) {
        Variant reply;
        const WlanCode code =
            nm(path, kPropertiesIface, QStringLiteral("GetAll"),
               g_variant_new("(s)", iface.toUtf8().constData()), &reply, errorName);
        if (code == WlanError::Success)
            *out = firstOf(reply).toMap();
        return code;
    }

    WlanCode nmOnBus(bool* present) {
        Variant reply;
        const WlanCode code =
            invoke(kBusService, kBusPath, kBusService, QStringLiteral("NameHasOwner"),
                   g_variant_new("(s)", kNmService.toUtf8().constData()), &reply);
        *present = code == WlanError::Success && firstOf(reply).toBool();
        return code;
    }

    WlanCode wifiDevices(std::vector<NmDevice>* devices) {
        Variant reply;
        WlanCode code = nm(kNmPath, kNmIface, QStringLiteral("GetDevices"), nullptr, &reply);
        if (code != WlanError::Success)
            return code;
        for (const QString& path : firstOf(reply).toStringList()) {
            QVariantMap device, wireless;
            QString error;
            code = properties(path, kDeviceIface, &device, &error);
            if (code == WlanError::Success &&
                device.value(QStringLiteral("DeviceType")).toUInt() != kDeviceTypeWifi)
                continue;
            if (code == WlanError::Success)
                code = properties(path, kWirelessIface, &wireless, &error);
            if (code != WlanError::Success) {
                if (vanished(error))
                    continue;
                return code;
            }
            NmDevice d;
            d.path = path;
            d.interfaceName = device.value(QStringLiteral("Interface")).toString();
            d.guid = interfaceGuidFor(wireless.value(QStringLiteral("PermHwAddress")).toString(),
                                      d.interfaceName);
            for (const char* key : {"Product", "Driver"}) {
                d.description = device.value(QLatin1String(key)).toString().trimmed();
                if (!d.description.isEmpty())
                    break;
            }
            if (d.description.isEmpty())
                d.description = d.interfaceName;
            devices->push_back(d);
        }
        return WlanError::Success;
    }

    WlanCode deviceFor(const QUuid& guid, NmDevice* device) {
        std::vector<NmDevice> devices;
        const WlanCode code = wifiDevices(&devices);
        if (code != WlanError::Success)
            return code;
        for (const NmDevice& d : devices) {
            if (d.guid == guid) {
                *device = d;
                return WlanError::Success;
            }
        }
        return WlanError::NotFound;
    }

    // The stored WiFi connection with that id (NotFound when none).
    WlanCode connectionById(const QString& id, QString* path, NmSettings* settings) {
        Variant reply;
        WlanCode code =
            nm(kSettingsPath, kSettingsIface, QStringLiteral("ListConnections"), nullptr, &reply);
        if (code != WlanError::Success)
            return code;
        for (const QString& candidate : firstOf(reply).toStringList()) {
            Variant got;
            QString error;
            code = nm(candidate, kConnectionIface, QStringLiteral("GetSettings"), nullptr, &got,
                      &error);
            if (code != WlanError::Success) {
                if (vanished(error))
                    continue;
                return code;
            }
            const NmSettings s = firstOf(got).toMap();
            const QVariantMap connection = s.value(QStringLiteral("connection")).toMap();
            if (connection.value(QStringLiteral("id")).toString() == id &&
                connection.value(QStringLiteral("type")).toString() == kWifiType) {
                *path = candidate;
                *settings = s;
                return WlanError::Success;
            }
        }
        return WlanError::NotFound;
    }

private:
    QDeadlineTimer deadline_;
};

NmWlanApi::NmWlanApi(std::chrono::milliseconds operationLimit) : operationLimit_(operationLimit) {}

NmWlanApi::~NmWlanApi() = default;

std::optional<QDeadlineTimer> NmWlanApi::deadlineOf(WlanHandle handle) const {
    const auto it = handles_.find(handle);
    if (it == handles_.end())
        return std::nullopt;
    return it->second;
}

WlanCode NmWlanApi::WlanOpenHandle(std::uint32_t clientVersion, std::uint32_t* negotiatedVersion,
                                   WlanHandle* clientHandle) {
    if ((clientVersion != 1 && clientVersion != 2) || !negotiatedVersion || !clientHandle)
        return WlanError::InvalidParameter;
    // The operation's limit starts here and covers the bus connection (when
    // there is none yet, or it dropped) and every call made on the handle.
    const QDeadlineTimer deadline(operationLimit_);

    // No system bus at all, or a bus without NetworkManager: the service is
    // not running, as far as this client is concerned.
    GError* error = nullptr;
    if (!SharedBus::System().Connection(deadline, &error)) {
        qCDebug(lcNm) << "system bus:" << GErrorText(error);
        const bool late = IsTimeout(error);
        g_clear_error(&error);
        return late ? WlanError::Timeout : WlanError::ServiceNotActive;
    }
    Call call(deadline);
    bool present = false;
    const WlanCode code = call.nmOnBus(&present);
    if (code != WlanError::Success || !present)
        return code != WlanError::Success ? code : WlanError::ServiceNotActive;
    static std::atomic<WlanHandle> lastHandle{0};
    const WlanHandle handle = ++lastHandle;
    handles_[handle] = deadline;
    *negotiatedVersion = clientVersion;
    *clientHandle = handle;
    return WlanError::Success;
}

WlanCode NmWlanApi::WlanEnumInterfaces(WlanHandle clientHandle, WLAN_INTERFACE_INFO_LIST** list) {
    const std::optional<QDeadlineTimer> deadline = deadlineOf(clientHandle);
    if (!deadline)
        return WlanError::InvalidHandle;
    if (!list)
        return WlanError::InvalidParameter;
    Call call(*deadline);
    std::vector<NmDevice> devices;
    const WlanCode code = call.wifiDevices(&devices);
    if (code != WlanError::Success)
        return code;
    auto* out = new WLAN_INTERFACE_INFO_LIST;
    out->dwNumberOfItems = static_cast<std::uint32_t>(devices.size());
    out->dwIndex = 0;
    for (const NmDevice& d : devices) {
        WLAN_INTERFACE_INFO info;
        info.InterfaceGuid = d.guid;
        const QString text = d.description.left(255);
        std::copy(text.utf16(), text.utf16() + text.size(), info.strInterfaceDescription);
        out->InterfaceInfo.push_back(info);
    }
    *list = out;
    return WlanError::Success;
}

WlanCode NmWlanApi::WlanGetAvailableNetworkList(WlanHandle clientHandle, const QUuid& interfaceGuid,
                                                std::uint32_t /*flags*/,
                                                WLAN_AVAILABLE_NETWORK_LIST** list) {
    const std::optional<QDeadlineTimer> deadline = deadlineOf(clientHandle);
    if (!deadline)
        return WlanError::InvalidHandle;
    if (!list)
        return WlanError::InvalidParameter;
    Call call(*deadline);
    NmDevice device;
    WlanCode code = call.deviceFor(interfaceGuid, &device);
    if (code != WlanError::Success)
        return code;
    Variant reply;
    code =
        call.nm(device.path, kWirelessIface, QStringLiteral("GetAllAccessPoints"), nullptr, &reply);
    if (code != WlanError::Success)
        return code;

    std::vector<WLAN_AVAILABLE_NETWORK> networks;
    for (const QString& path : firstOf(reply).toStringList()) {
        QVariantMap ap;
        QString error;
        code = call.properties(path, kApIface, &ap, &error);
        if (code != WlanError::Success) {
            if (vanished(error))
                continue;
            return code;
        }
        WLAN_AVAILABLE_NETWORK n;
        const QByteArray ssid = ap.value(QStringLiteral("Ssid")).toByteArray().left(32);
        n.dot11Ssid.uSSIDLength = static_cast<std::uint32_t>(ssid.size());
        std::copy(ssid.begin(), ssid.end(), n.dot11Ssid.ucSSID);
        n.wlanSignalQuality = std::min(ap.value(QStringLiteral("Strength")).toUInt(), 100u);
        networks.push_back(n);
    }
    auto* out = new WLAN_AVAILABLE_NETWORK_LIST;
    out->dwNumberOfItems = static_cast<std::uint32_t>(networks.size());
    out->Network = std::move(networks);
    *list = out;
    return WlanError::Success;
}

WlanCode NmWlanApi::WlanSetProfile(WlanHandle clientHandle, const QUuid& interfaceGuid,
                                   std::uint32_t flags, const QString& profileXml, bool overwrite,
                                   std::uint32_t* reasonCode) {
    if (reasonCode)
        *reasonCode = 0;
    const std::optional<QDeadlineTimer> deadline = deadlineOf(clientHandle);
    if (!deadline)
        return WlanError::InvalidHandle;
    if (profileXml.isEmpty())
        return WlanError::InvalidParameter;
    // Only all-user profiles: NetworkManager's system connections.
    if (flags != 0)
        return WlanError::NotSupported;
    const std::optional<WlanProfile> profile = parseWlanProfile(profileXml);
    if (!profile) {
        if (reasonCode)
            *reasonCode = 1; // any non-zero reason: the profile was not understood
        return WlanError::BadProfile;
    }

    Call call(*deadline);
    NmDevice device;
    WlanCode code = call.deviceFor(interfaceGuid, &device);
    if (code != WlanError::Success)
        return code;
    QString path;
    NmSettings existing;
    code = call.connectionById(profile->name, &path, &existing);
    if (code != WlanError::Success && code != WlanError::NotFound)
        return code;
    const bool exists = code == WlanError::Success;
    if (exists && !overwrite)
        return WlanError::AlreadyExists;

    // An overwrite keeps the connection's identity, so NetworkManager sees
    // the same profile changed rather than a second one.
    const QString uuid = exists ? existing.value(QStringLiteral("connection"))
                                      .toMap()
                                      .value(QStringLiteral("uuid"))
                                      .toString()
                                : QUuid::createUuid().toString(QUuid::WithoutBraces);
    GVariant* settings =
        g_variant_new("(@a{sa{sv}})", connectionSettings(*profile, uuid, device.interfaceName));
    if (exists)
        return call.nm(path, kConnectionIface, QStringLiteral("Update"), settings);
    return call.nm(kSettingsPath, kSettingsIface, QStringLiteral("AddConnection"), settings);
}

WlanCode NmWlanApi::WlanConnect(WlanHandle clientHandle, const QUuid& interfaceGuid,
                                const WLAN_CONNECTION_PARAMETERS& parameters) {
    const std::optional<QDeadlineTimer> deadline = deadlineOf(clientHandle);
    if (!deadline)
        return WlanError::InvalidHandle;
    if (parameters.strProfile.isEmpty())
        return WlanError::InvalidParameter;
    // Connecting by stored profile is all this client does.
    if (parameters.wlanConnectionMode != wlan_connection_mode_profile || parameters.pDot11Ssid ||
        parameters.pDesiredBssidList || parameters.dot11BssType == dot11_BSS_type_independent)
        return WlanError::NotSupported;

    Call call(*deadline);
    NmDevice device;
    WlanCode code = call.deviceFor(interfaceGuid, &device);
    if (code != WlanError::Success)
        return code;
    QString path;
    NmSettings settings;
    code = call.connectionById(parameters.strProfile, &path, &settings);
    if (code != WlanError::Success)
        return code;
    return call.nm(
        kNmPath, kNmIface, QStringLiteral("ActivateConnection"),
        g_variant_new("(ooo)", path.toUtf8().constData(), device.path.toUtf8().constData(), "/"));
}

WlanCode NmWlanApi::WlanDisconnect(WlanHandle clientHandle, const QUuid& interfaceGuid) {
    const std::optional<QDeadlineTimer> deadline = deadlineOf(clientHandle);
    if (!deadline)
        return WlanError::InvalidHandle;
    Call call(*deadline);
    NmDevice device;
    const WlanCode code = call.deviceFor(interfaceGuid, &device);
    if (code != WlanError::Success)
        return code;
    return call.nm(device.path, kDeviceIface, QStringLiteral("Disconnect"));
}

WlanCode NmWlanApi::WlanCloseHandle(WlanHandle clientHandle) {
    // The connection stays: it is the process's, shared by every handle.
    return handles_.erase(clientHandle) == 1 ? WlanError::Success : WlanError::InvalidHandle;
}

void NmWlanApi::WlanFreeMemory(WlanMemory* memory) {
    delete memory;
}

} // namespace korvan
