#include "platform/linux/NmWlanApi.h"

#include "core/InterfaceGuid.h"
#include "platform/linux/NmErrors.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <atomic>
#include <vector>

namespace korvan {

namespace {

// Off by default: the link polls every 20 s and logs its own failures; turn
// on with QT_LOGGING_RULES="korvan.wlan.nm.debug=true" to see D-Bus details.
Q_LOGGING_CATEGORY(lcNm, "korvan.wlan.nm", QtWarningMsg)

using NmSettings = QMap<QString, QVariantMap>;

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

template <typename T> T fromDBus(const QVariant& value) {
    if (value.userType() == qMetaTypeId<QDBusArgument>())
        return qdbus_cast<T>(value.value<QDBusArgument>());
    return value.value<T>();
}

QStringList objectPaths(const QVariant& value) {
    QStringList paths;
    for (const QDBusObjectPath& p : fromDBus<QList<QDBusObjectPath>>(value))
        paths << p.path();
    return paths;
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

NmSettings connectionSettings(const WlanProfile& profile, const QString& uuid,
                              const QString& interfaceName) {
    NmSettings s;
    s[QStringLiteral("connection")] = {
        {QStringLiteral("id"), profile.name},
        {QStringLiteral("uuid"), uuid},
        {QStringLiteral("type"), kWifiType},
        {QStringLiteral("autoconnect"), profile.autoConnect},
        // A WLAN profile belongs to one interface.
        {QStringLiteral("interface-name"), interfaceName},
    };
    s[kWifiType] = {
        {QStringLiteral("ssid"), profile.ssid},
        {QStringLiteral("mode"), QStringLiteral("infrastructure")},
        {QStringLiteral("hidden"), profile.hidden},
    };
    s[QStringLiteral("ipv4")] = {{QStringLiteral("method"), QStringLiteral("auto")}};
    s[QStringLiteral("ipv6")] = {{QStringLiteral("method"), QStringLiteral("auto")}};
    return s;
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

// One WlanApi call: the handle's bus connection and the deadline every D-Bus
// call made for it has to meet.
class NmWlanApi::Call {
public:
    Call(const QString& connectionName, std::chrono::milliseconds limit)
        : bus_(connectionName), deadline_(limit) {}

    WlanCode invoke(const QString& service, const QString& path, const QString& iface,
                    const QString& method, const QVariantList& args, QVariantList* out,
                    QString* errorName = nullptr) {
        const qint64 remaining = deadline_.remainingTime();
        if (remaining == 0)
            return WlanError::Timeout;
        QDBusMessage message = QDBusMessage::createMethodCall(service, path, iface, method);
        message.setArguments(args);
        const QDBusMessage reply = bus_.call(message, QDBus::Block, static_cast<int>(remaining));
        if (reply.type() == QDBusMessage::ReplyMessage) {
            if (out)
                *out = reply.arguments();
            return WlanError::Success;
        }
        qCDebug(lcNm) << iface << method << path << "->" << reply.errorName()
                      << reply.errorMessage();
        if (errorName)
            *errorName = reply.errorName();
        return reply.errorName().isEmpty() ? WlanError::GenFailure
                                           : wlanCodeForDBusError(reply.errorName());
    }

    WlanCode nm(const QString& path, const QString& iface, const QString& method,
                const QVariantList& args, QVariantList* out = nullptr,
                QString* errorName = nullptr) {
        return invoke(kNmService, path, iface, method, args, out, errorName);
    }

    WlanCode properties(const QString& path, const QString& iface, QVariantMap* out,
                        QString* errorName) {
        QVariantList reply;
        const WlanCode code =
            nm(path, kPropertiesIface, QStringLiteral("GetAll"), {iface}, &reply, errorName);
        if (code == WlanError::Success)
            *out = fromDBus<QVariantMap>(reply.value(0));
        return code;
    }

    WlanCode nmOnBus(bool* present) {
        QVariantList reply;
        const WlanCode code = invoke(kBusService, kBusPath, kBusService,
                                     QStringLiteral("NameHasOwner"), {kNmService}, &reply);
        *present = code == WlanError::Success && reply.value(0).toBool();
        return code;
    }

    WlanCode wifiDevices(std::vector<NmDevice>* devices) {
        QVariantList reply;
        WlanCode code = nm(kNmPath, kNmIface, QStringLiteral("GetDevices"), {}, &reply);
        if (code != WlanError::Success)
            return code;
        for (const QString& path : objectPaths(reply.value(0))) {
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
        QVariantList reply;
        WlanCode code =
            nm(kSettingsPath, kSettingsIface, QStringLiteral("ListConnections"), {}, &reply);
        if (code != WlanError::Success)
            return code;
        for (const QString& candidate : objectPaths(reply.value(0))) {
            QVariantList got;
            QString error;
            code = nm(candidate, kConnectionIface, QStringLiteral("GetSettings"), {}, &got, &error);
            if (code != WlanError::Success) {
                if (vanished(error))
                    continue;
                return code;
            }
            const NmSettings s = fromDBus<NmSettings>(got.value(0));
            const QVariantMap connection = s.value(QStringLiteral("connection"));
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
    QDBusConnection bus_;
    QDeadlineTimer deadline_;
};

NmWlanApi::NmWlanApi(std::chrono::milliseconds callLimit) : callLimit_(callLimit) {
    qDBusRegisterMetaType<NmSettings>();
}

NmWlanApi::~NmWlanApi() {
    for (const auto& [handle, name] : handles_)
        QDBusConnection::disconnectFromBus(name);
}

QString NmWlanApi::connectionFor(WlanHandle handle) const {
    const auto it = handles_.find(handle);
    return it == handles_.end() ? QString() : it->second;
}

WlanCode NmWlanApi::WlanOpenHandle(std::uint32_t clientVersion, std::uint32_t* negotiatedVersion,
                                   WlanHandle* clientHandle) {
    if ((clientVersion != 1 && clientVersion != 2) || !negotiatedVersion || !clientHandle)
        return WlanError::InvalidParameter;
    static std::atomic<WlanHandle> lastHandle{0};
    const WlanHandle handle = ++lastHandle;
    const QString name = QStringLiteral("korvan-wlan-%1").arg(handle);

    // No system bus at all, or a bus without NetworkManager: the service is
    // not running, as far as this client is concerned.
    // The address is read at every open rather than once per process (as
    // the bus library would), so a system bus that moved is found again.
    const QString address = qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS");
    const QDBusConnection bus =
        address.isEmpty() ? QDBusConnection::connectToBus(QDBusConnection::SystemBus, name)
                          : QDBusConnection::connectToBus(address, name);
    if (!bus.isConnected()) {
        qCDebug(lcNm) << "system bus:" << bus.lastError().message();
        QDBusConnection::disconnectFromBus(name);
        return WlanError::ServiceNotActive;
    }
    Call call(name, callLimit_);
    bool present = false;
    const WlanCode code = call.nmOnBus(&present);
    if (code != WlanError::Success || !present) {
        QDBusConnection::disconnectFromBus(name);
        return code != WlanError::Success ? code : WlanError::ServiceNotActive;
    }
    handles_[handle] = name;
    *negotiatedVersion = clientVersion;
    *clientHandle = handle;
    return WlanError::Success;
}

WlanCode NmWlanApi::WlanEnumInterfaces(WlanHandle clientHandle, WLAN_INTERFACE_INFO_LIST** list) {
    const QString name = connectionFor(clientHandle);
    if (name.isEmpty())
        return WlanError::InvalidHandle;
    if (!list)
        return WlanError::InvalidParameter;
    Call call(name, callLimit_);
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
    const QString name = connectionFor(clientHandle);
    if (name.isEmpty())
        return WlanError::InvalidHandle;
    if (!list)
        return WlanError::InvalidParameter;
    Call call(name, callLimit_);
    NmDevice device;
    WlanCode code = call.deviceFor(interfaceGuid, &device);
    if (code != WlanError::Success)
        return code;
    QVariantList reply;
    code = call.nm(device.path, kWirelessIface, QStringLiteral("GetAllAccessPoints"), {}, &reply);
    if (code != WlanError::Success)
        return code;

    std::vector<WLAN_AVAILABLE_NETWORK> networks;
    for (const QString& path : objectPaths(reply.value(0))) {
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
    const QString name = connectionFor(clientHandle);
    if (name.isEmpty())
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

    Call call(name, callLimit_);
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
    const QString uuid =
        exists
            ? existing.value(QStringLiteral("connection")).value(QStringLiteral("uuid")).toString()
            : QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QVariant settings =
        QVariant::fromValue(connectionSettings(*profile, uuid, device.interfaceName));
    if (exists)
        return call.nm(path, kConnectionIface, QStringLiteral("Update"), {settings});
    return call.nm(kSettingsPath, kSettingsIface, QStringLiteral("AddConnection"), {settings});
}

WlanCode NmWlanApi::WlanConnect(WlanHandle clientHandle, const QUuid& interfaceGuid,
                                const WLAN_CONNECTION_PARAMETERS& parameters) {
    const QString name = connectionFor(clientHandle);
    if (name.isEmpty())
        return WlanError::InvalidHandle;
    if (parameters.strProfile.isEmpty())
        return WlanError::InvalidParameter;
    // Connecting by stored profile is all this client does.
    if (parameters.wlanConnectionMode != wlan_connection_mode_profile || parameters.pDot11Ssid ||
        parameters.pDesiredBssidList || parameters.dot11BssType == dot11_BSS_type_independent)
        return WlanError::NotSupported;

    Call call(name, callLimit_);
    NmDevice device;
    WlanCode code = call.deviceFor(interfaceGuid, &device);
    if (code != WlanError::Success)
        return code;
    QString path;
    NmSettings settings;
    code = call.connectionById(parameters.strProfile, &path, &settings);
    if (code != WlanError::Success)
        return code;
    return call.nm(kNmPath, kNmIface, QStringLiteral("ActivateConnection"),
                   {QVariant::fromValue(QDBusObjectPath(path)),
                    QVariant::fromValue(QDBusObjectPath(device.path)),
                    QVariant::fromValue(QDBusObjectPath(QStringLiteral("/")))});
}

WlanCode NmWlanApi::WlanDisconnect(WlanHandle clientHandle, const QUuid& interfaceGuid) {
    const QString name = connectionFor(clientHandle);
    if (name.isEmpty())
        return WlanError::InvalidHandle;
    Call call(name, callLimit_);
    NmDevice device;
    const WlanCode code = call.deviceFor(interfaceGuid, &device);
    if (code != WlanError::Success)
        return code;
    return call.nm(device.path, kDeviceIface, QStringLiteral("Disconnect"), {});
}

WlanCode NmWlanApi::WlanCloseHandle(WlanHandle clientHandle) {
    const auto it = handles_.find(clientHandle);
    if (it == handles_.end())
        return WlanError::InvalidHandle;
    QDBusConnection::disconnectFromBus(it->second);
    handles_.erase(it);
    return WlanError::Success;
}

void NmWlanApi::WlanFreeMemory(WlanMemory* memory) {
    delete memory;
}

} // namespace korvan
