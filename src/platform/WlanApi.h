#pragma once

#include <QString>
#include <QUuid>
#include <cstdint>
#include <vector>

namespace korvan {

// The WLAN service as the wireless link drives it, in the shape of the
// Native WiFi API: a client handle opened and closed per operation, lists
// handed out by the service and given back with WlanFreeMemory, and a 32-bit
// result code from every call (0 on success). Keeping that shape keeps the
// link's logic, its log lines and its codes the same on every platform.
// Linux: NetworkManager over D-Bus (NmWlanApi).

using WlanCode = std::uint32_t;
using WlanHandle = std::uintptr_t;

// The codes our implementations report, with the numbers the Native WiFi
// service uses for the same condition, so that a log line reads the same
// whichever service stands behind the link.
namespace WlanError {
inline constexpr WlanCode Success = 0;
inline constexpr WlanCode AccessDenied = 5;        // ERROR_ACCESS_DENIED
inline constexpr WlanCode InvalidHandle = 6;       // ERROR_INVALID_HANDLE
inline constexpr WlanCode NotEnoughMemory = 8;     // ERROR_NOT_ENOUGH_MEMORY
inline constexpr WlanCode GenFailure = 31;         // ERROR_GEN_FAILURE
inline constexpr WlanCode NotSupported = 50;       // ERROR_NOT_SUPPORTED
inline constexpr WlanCode InvalidParameter = 87;   // ERROR_INVALID_PARAMETER
inline constexpr WlanCode AlreadyExists = 183;     // ERROR_ALREADY_EXISTS
inline constexpr WlanCode ServiceNotActive = 1062; // ERROR_SERVICE_NOT_ACTIVE
inline constexpr WlanCode NotFound = 1168;         // ERROR_NOT_FOUND
inline constexpr WlanCode BadProfile = 1206;       // ERROR_BAD_PROFILE
inline constexpr WlanCode Timeout = 1460;          // ERROR_TIMEOUT
inline constexpr WlanCode InvalidState = 5023;     // ERROR_INVALID_STATE
} // namespace WlanError

// Flag for WlanGetAvailableNetworkList: list ad hoc networks with profiles too.
inline constexpr std::uint32_t WLAN_AVAILABLE_NETWORK_INCLUDE_ALL_ADHOC_PROFILES = 0x00000001;

// Everything the service hands out derives from this, so that one
// WlanFreeMemory takes any of it back.
struct WlanMemory {
    virtual ~WlanMemory() = default;
};

struct WLAN_INTERFACE_INFO {
    QUuid InterfaceGuid;
    // Zero-terminated; a description that does not fit is cut at 255 units.
    char16_t strInterfaceDescription[256] = {};
};

struct WLAN_INTERFACE_INFO_LIST : WlanMemory {
    std::uint32_t dwNumberOfItems = 0;
    // The list's current item; the service sets 0.
    std::uint32_t dwIndex = 0;
    std::vector<WLAN_INTERFACE_INFO> InterfaceInfo;
};

struct DOT11_SSID {
    std::uint32_t uSSIDLength = 0; // 0..32
    std::uint8_t ucSSID[32] = {};
};

struct WLAN_AVAILABLE_NETWORK {
    DOT11_SSID dot11Ssid;
    std::uint32_t wlanSignalQuality = 0; // 0..100
};

struct WLAN_AVAILABLE_NETWORK_LIST : WlanMemory {
    std::uint32_t dwNumberOfItems = 0;
    std::vector<WLAN_AVAILABLE_NETWORK> Network;
};

enum WLAN_CONNECTION_MODE {
    wlan_connection_mode_profile = 0,
    wlan_connection_mode_temporary_profile,
    wlan_connection_mode_discovery_secure,
    wlan_connection_mode_discovery_unsecure,
    wlan_connection_mode_auto,
};

enum DOT11_BSS_TYPE {
    dot11_BSS_type_infrastructure = 1,
    dot11_BSS_type_independent = 2,
    dot11_BSS_type_any = 3,
};

struct WLAN_CONNECTION_PARAMETERS {
    WLAN_CONNECTION_MODE wlanConnectionMode = wlan_connection_mode_profile;
    QString strProfile;
    const DOT11_SSID* pDot11Ssid = nullptr;
    const void* pDesiredBssidList = nullptr;
    DOT11_BSS_TYPE dot11BssType = dot11_BSS_type_infrastructure;
    std::uint32_t dwFlags = 0;
};

class WlanApi {
public:
    virtual ~WlanApi() = default;

    virtual WlanCode WlanOpenHandle(std::uint32_t clientVersion, std::uint32_t* negotiatedVersion,
                                    WlanHandle* clientHandle) = 0;
    // On success *list is the service's list, to be given back with WlanFreeMemory.
    virtual WlanCode WlanEnumInterfaces(WlanHandle clientHandle,
                                        WLAN_INTERFACE_INFO_LIST** list) = 0;
    // The networks the service currently knows of on that interface; asks for no scan.
    virtual WlanCode WlanGetAvailableNetworkList(WlanHandle clientHandle,
                                                 const QUuid& interfaceGuid, std::uint32_t flags,
                                                 WLAN_AVAILABLE_NETWORK_LIST** list) = 0;
    // Stores an XML profile (all-user when flags is 0, default security);
    // with overwrite, a profile of the same name is replaced.
    virtual WlanCode WlanSetProfile(WlanHandle clientHandle, const QUuid& interfaceGuid,
                                    std::uint32_t flags, const QString& profileXml, bool overwrite,
                                    std::uint32_t* reasonCode) = 0;
    // Asks for the connection; it completes later, asynchronously.
    virtual WlanCode WlanConnect(WlanHandle clientHandle, const QUuid& interfaceGuid,
                                 const WLAN_CONNECTION_PARAMETERS& parameters) = 0;
    virtual WlanCode WlanDisconnect(WlanHandle clientHandle, const QUuid& interfaceGuid) = 0;
    virtual WlanCode WlanCloseHandle(WlanHandle clientHandle) = 0;
    virtual void WlanFreeMemory(WlanMemory* memory) = 0;
};

} // namespace korvan
