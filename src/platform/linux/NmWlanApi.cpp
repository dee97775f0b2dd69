// GLib's headers use "signals" as a name, which Qt defines as a macro: they
// come before any Qt header.
// clang-format off
#include "platform/linux/NmOperation.h"
// clang-format on

#include "platform/linux/NmWlanApi.h"

#include "platform/linux/WlanProfile.h"

#include <atomic>

namespace korvan {

using namespace nmdbus;

namespace {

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

} // namespace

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
    NmOperation call(deadline);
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
    NmOperation call(*deadline);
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
    NmOperation call(*deadline);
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

    NmOperation call(*deadline);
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

    NmOperation call(*deadline);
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
    NmOperation call(*deadline);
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
