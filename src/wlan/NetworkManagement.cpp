#include "wlan/NetworkManagement.h"

#include "core/InterfaceGuid.h"
#include "core/LogManagement.h"
#include "platform/WlanApi.h"

#include <QStringList>
#include <algorithm>
#include <memory>

namespace korvan {

namespace {

constexpr std::uint32_t kClientVersion = 1;
const QString kKaruSsid = QStringLiteral("KARU");
const QString kProfileName = QStringLiteral("KARU");

// The client handle of one operation: closed when the operation leaves,
// whichever way it leaves, unless closed explicitly before.
class ClientHandle {
public:
    ClientHandle(WlanApi& api, WlanHandle handle) : api_(api), handle_(handle) {}
    ~ClientHandle() { close(); }
    ClientHandle(const ClientHandle&) = delete;
    ClientHandle& operator=(const ClientHandle&) = delete;

    WlanHandle get() const { return handle_; }
    void close() {
        if (open_) {
            open_ = false;
            api_.WlanCloseHandle(handle_);
        }
    }

private:
    WlanApi& api_;
    WlanHandle handle_;
    bool open_ = true;
};

// A list the service handed out, given back once read. Declared after the
// handle it came from, so it goes back before the handle is closed.
template <typename T> class ServiceList {
public:
    explicit ServiceList(WlanApi& api) : api_(api) {}
    ~ServiceList() {
        if (list_)
            api_.WlanFreeMemory(list_);
    }
    ServiceList(const ServiceList&) = delete;
    ServiceList& operator=(const ServiceList&) = delete;

    T** out() { return &list_; }
    T* operator->() const { return list_; }
    T& operator*() const { return *list_; }
    explicit operator bool() const { return list_ != nullptr; }

private:
    WlanApi& api_;
    T* list_ = nullptr;
};

QString codeText(WlanCode code) {
    return QString::number(code);
}

// Opens the operation's client handle; a refusal is logged as `failureText`
// followed directly by the code. *serviceMissing tells whether there was no
// service to open it with.
bool openClient(WlanApi& api, const QString& failureText, WlanHandle* handle,
                bool* serviceMissing) {
    std::uint32_t negotiated = 0;
    const WlanCode code = api.WlanOpenHandle(kClientVersion, &negotiated, handle);
    *serviceMissing = code == WlanError::ServiceNotActive;
    if (code != WlanError::Success) {
        WriteLog(failureText + codeText(code));
        return false;
    }
    return true;
}

// The element the list designates as its current one: position dwIndex,
// none when that position holds no element.
const WLAN_INTERFACE_INFO* designatedInterface(const WLAN_INTERFACE_INFO_LIST& list) {
    const std::size_t count =
        std::min<std::size_t>(list.dwNumberOfItems, list.InterfaceInfo.size());
    if (list.dwIndex >= count)
        return nullptr;
    return &list.InterfaceInfo[list.dwIndex];
}

const WLAN_INTERFACE_INFO* firstInterface(const WLAN_INTERFACE_INFO_LIST& list) {
    if (list.dwNumberOfItems == 0 || list.InterfaceInfo.empty())
        return nullptr;
    return &list.InterfaceInfo.front();
}

// One character per byte, the character's code being the byte's value: SSIDs
// are raw bytes and are compared as such, never decoded.
QString ssidText(const DOT11_SSID& ssid) {
    const std::uint32_t length = std::min<std::uint32_t>(ssid.uSSIDLength, sizeof ssid.ucSSID);
    QString text;
    text.reserve(static_cast<int>(length));
    for (std::uint32_t i = 0; i < length; ++i)
        text.append(QChar(static_cast<char16_t>(ssid.ucSSID[i])));
    return text;
}

QString descriptionText(const WLAN_INTERFACE_INFO& info) {
    const char16_t* units = info.strInterfaceDescription;
    const std::size_t capacity = std::size(info.strInterfaceDescription);
    const std::size_t length = std::find(units, units + capacity, u'\0') - units;
    return QString::fromUtf16(units, static_cast<qsizetype>(length));
}

QString ssidHex(const QString& ssid) {
    QString hex;
    for (QChar c : ssid)
        hex += QStringLiteral("%1").arg(c.unicode() & 0xFF, 2, 16, QLatin1Char('0')).toUpper();
    return hex;
}

// The profile handed to the service: an open, broadcast infrastructure
// network, joined automatically and kept rather than left for another one.
// One line per element, indented four blanks per level, lines joined by a
// single blank: the service reads it as one string.
QString karuProfileXml() {
    struct Line {
        int depth;
        QString text;
    };
    const Line lines[] = {
        {0, QStringLiteral("<?xml version=\"1.0\"?>")},
        {0, QStringLiteral(
                "<WLANProfile xmlns=\"http://www.microsoft.com/networking/WLAN/profile/v1\">")},
        {1, QStringLiteral("<name>") + kProfileName + QStringLiteral("</name>")},
        {1, QStringLiteral("<SSIDConfig>")},
        {2, QStringLiteral("<SSID>")},
        {3, QStringLiteral("<hex>") + ssidHex(kKaruSsid) + QStringLiteral("</hex>")},
        {3, QStringLiteral("<name>") + kKaruSsid + QStringLiteral("</name>")},
        {2, QStringLiteral("</SSID>")},
        {2, QStringLiteral("<nonBroadcast>false</nonBroadcast>")},
        {1, QStringLiteral("</SSIDConfig>")},
        {1, QStringLiteral("<connectionType>ESS</connectionType>")},
        {1, QStringLiteral("<connectionMode>auto</connectionMode>")},
        {1, QStringLiteral("<autoSwitch>false</autoSwitch>")},
        {1, QStringLiteral("<MSM>")},
        {2, QStringLiteral("<security>")},
        {3, QStringLiteral("<authEncryption>")},
        {4, QStringLiteral("<authentication>open</authentication>")},
        {4, QStringLiteral("<encryption>none</encryption>")},
        {4, QStringLiteral("<useOneX>false</useOneX>")},
        {3, QStringLiteral("</authEncryption>")},
        {2, QStringLiteral("</security>")},
        {1, QStringLiteral("</MSM>")},
        {0, QStringLiteral("</WLANProfile>")},
    };
    QStringList out;
    for (const Line& line : lines)
        out << QString(line.depth * 4, QLatin1Char(' ')) + line.text;
    return out.join(QLatin1Char(' '));
}

// Shared by the two start-up look-ups: the first listed interface, or null
// when the service fails (logged) or lists none.
template <typename Read> void withFirstInterface(WlanApi& api, bool* serviceMissing, Read read) {
    WlanHandle raw = 0;
    if (!openClient(api, QStringLiteral("GetSignal WlanOpenHandle Error"), &raw, serviceMissing))
        return;
    ClientHandle handle(api, raw);
    ServiceList<WLAN_INTERFACE_INFO_LIST> interfaces(api);
    WlanCode code = api.WlanEnumInterfaces(handle.get(), interfaces.out());
    if (code != WlanError::Success) {
        WriteLog(QStringLiteral("GetSignal WlanEnumInterfaces Error ") + codeText(code));
        return;
    }
    if (interfaces)
        if (const WLAN_INTERFACE_INFO* first = firstInterface(*interfaces))
            read(*first);
}

} // namespace

QString NetworkManagement::GetWlanInterfaceName() {
    QString name;
    withFirstInterface(api_, &serviceMissing_,
                       [&](const WLAN_INTERFACE_INFO& info) { name = descriptionText(info); });
    return name;
}

QUuid NetworkManagement::GetWlanInterfaceGuid() {
    QUuid guid;
    withFirstInterface(api_, &serviceMissing_,
                       [&](const WLAN_INTERFACE_INFO& info) { guid = info.InterfaceGuid; });
    return guid;
}

int NetworkManagement::GetSignal(const QString& ssid) {
    std::uint32_t best = 0;
    WlanHandle raw = 0;
    if (!openClient(api_, QStringLiteral("GetSignal WlanOpenHandle Error"), &raw, &serviceMissing_))
        return 0;
    ClientHandle handle(api_, raw);
    ServiceList<WLAN_INTERFACE_INFO_LIST> interfaces(api_);
    WlanCode code = api_.WlanEnumInterfaces(handle.get(), interfaces.out());
    if (code != WlanError::Success) {
        WriteLog(QStringLiteral("GetSignal WlanEnumInterfaces Error ") + codeText(code));
        return 0;
    }
    const WLAN_INTERFACE_INFO* examined = interfaces ? designatedInterface(*interfaces) : nullptr;
    if (!examined)
        return 0;

    ServiceList<WLAN_AVAILABLE_NETWORK_LIST> networks(api_);
    code = api_.WlanGetAvailableNetworkList(handle.get(), examined->InterfaceGuid,
                                            WLAN_AVAILABLE_NETWORK_INCLUDE_ALL_ADHOC_PROFILES,
                                            networks.out());
    if (code != WlanError::Success) {
        WriteLog(QStringLiteral("GetSignal WlanGetAvailableNetworkList Error ") + codeText(code));
        return 0;
    }
    if (networks) {
        const std::size_t count =
            std::min<std::size_t>(networks->dwNumberOfItems, networks->Network.size());
        for (std::size_t i = 0; i < count; ++i) {
            const WLAN_AVAILABLE_NETWORK& entry = networks->Network[i];
            if (ssidText(entry.dot11Ssid) == ssid && entry.wlanSignalQuality > best)
                best = entry.wlanSignalQuality;
        }
    }
    return static_cast<int>(std::min<std::uint32_t>(best, 100));
}

bool NetworkManagement::ConnectKaru() {
    WlanHandle raw = 0;
    if (!openClient(api_, QStringLiteral("ConnectKaru WlanOpenHandle Error:"), &raw,
                    &serviceMissing_))
        return false;
    ClientHandle handle(api_, raw);
    WlanCode code = WlanError::Success;
    {
        ServiceList<WLAN_INTERFACE_INFO_LIST> interfaces(api_);
        code = api_.WlanEnumInterfaces(handle.get(), interfaces.out());
        if (code != WlanError::Success) {
            WriteLog(QStringLiteral("ConnectKaru WlanEnumInterfaces Error:") + codeText(code));
            return false;
        }
        const WLAN_INTERFACE_INFO* examined =
            interfaces ? designatedInterface(*interfaces) : nullptr;
        if (examined) {
            ServiceList<WLAN_AVAILABLE_NETWORK_LIST> networks(api_);
            code = api_.WlanGetAvailableNetworkList(
                handle.get(), examined->InterfaceGuid,
                WLAN_AVAILABLE_NETWORK_INCLUDE_ALL_ADHOC_PROFILES, networks.out());
            if (code != WlanError::Success) {
                WriteLog(QStringLiteral("ConnectKaru WlanGetAvailableNetworkList Error ") +
                         codeText(code));
                return false;
            }
            std::uint32_t best = 0;
            const std::size_t count = networks ? std::min<std::size_t>(networks->dwNumberOfItems,
                                                                       networks->Network.size())
                                               : 0;
            for (std::size_t i = 0; i < count; ++i) {
                const WLAN_AVAILABLE_NETWORK& entry = networks->Network[i];
                if (ssidText(entry.dot11Ssid) == kKaruSsid && entry.wlanSignalQuality > best) {
                    best = entry.wlanSignalQuality;
                    connectInterfaceGuid_ = examined->InterfaceGuid;
                    WriteLog(QStringLiteral("max signal network:") +
                             guidText(connectInterfaceGuid_));
                }
            }
        }
        // The lists go back here, before the profile and connect steps.
    }

    // Stored even when no KARU network was adopted: on a fresh start the
    // GUID is then all zero and the service's refusal is the failure path.
    std::uint32_t reason = 0;
    code = api_.WlanSetProfile(handle.get(), connectInterfaceGuid_, 0, karuProfileXml(), true,
                               &reason);
    if (code != WlanError::Success) {
        WriteLog(QStringLiteral("ConnectKaru WlanSetProfile Error ") + codeText(code));
        return false;
    }

    WLAN_CONNECTION_PARAMETERS parameters;
    parameters.wlanConnectionMode = wlan_connection_mode_profile;
    parameters.strProfile = kProfileName;
    parameters.pDot11Ssid = nullptr;
    parameters.pDesiredBssidList = nullptr;
    parameters.dot11BssType = dot11_BSS_type_infrastructure;
    parameters.dwFlags = 0;
    code = api_.WlanConnect(handle.get(), connectInterfaceGuid_, parameters);
    handle.close();
    if (code != WlanError::Success) {
        WriteLog(QStringLiteral("ConnectKaru WlanConnect Error ") + codeText(code));
        return false;
    }
    return true;
}

bool NetworkManagement::DisConnect() {
    WriteLog(QStringLiteral("断开连接"));
    WlanHandle raw = 0;
    if (!openClient(api_, QStringLiteral("DisConnect WlanOpenHandle Error:"), &raw,
                    &serviceMissing_))
        return false;
    ClientHandle handle(api_, raw);
    const WlanCode code = api_.WlanDisconnect(handle.get(), connectInterfaceGuid_);
    handle.close();
    if (code != WlanError::Success) {
        WriteLog(QStringLiteral("DisConnect WlanDisconnect Error:") + codeText(code));
        return false;
    }
    return true;
}

} // namespace korvan
