#pragma once

// GLib's headers use "signals" as a name, which Qt defines as a macro: they
// come before any Qt header.
// clang-format off
#include "platform/linux/SharedBus.h"
#include "platform/linux/GVariantValues.h"
// clang-format on

#include "platform/WlanApi.h"

#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QString>
#include <QUuid>
#include <QVariantMap>
#include <vector>

namespace korvan {

// Off by default: the link polls every 20 s and logs its own failures; turn
// on with QT_LOGGING_RULES="korvan.wlan.nm.debug=true" to see D-Bus details.
Q_DECLARE_LOGGING_CATEGORY(lcNm)

// NetworkManager's names on the bus.
namespace nmdbus {
inline const QString kBusService = QStringLiteral("org.freedesktop.DBus");
inline const QString kBusPath = QStringLiteral("/org/freedesktop/DBus");
inline const QString kNmService = QStringLiteral("org.freedesktop.NetworkManager");
inline const QString kNmPath = QStringLiteral("/org/freedesktop/NetworkManager");
inline const QString kSettingsPath = QStringLiteral("/org/freedesktop/NetworkManager/Settings");
inline const QString kNmIface = QStringLiteral("org.freedesktop.NetworkManager");
inline const QString kDeviceIface = QStringLiteral("org.freedesktop.NetworkManager.Device");
inline const QString kWirelessIface =
    QStringLiteral("org.freedesktop.NetworkManager.Device.Wireless");
inline const QString kApIface = QStringLiteral("org.freedesktop.NetworkManager.AccessPoint");
inline const QString kSettingsIface = QStringLiteral("org.freedesktop.NetworkManager.Settings");
inline const QString kConnectionIface =
    QStringLiteral("org.freedesktop.NetworkManager.Settings.Connection");
inline const QString kPropertiesIface = QStringLiteral("org.freedesktop.DBus.Properties");
inline const QString kWifiType = QStringLiteral("802-11-wireless");
constexpr uint kDeviceTypeWifi = 2;

// Devices and access points come and go while we walk NetworkManager's
// lists; one that vanished in between is skipped, not an error.
bool vanished(const QString& errorName);
} // namespace nmdbus

using NmSettings = QVariantMap; // group -> its settings (a QVariantMap each)

// A WiFi device as the WLAN service presents it.
struct NmDevice {
    QString path;
    QString interfaceName;
    QString description;
    QUuid guid;
};

// One operation's calls: every D-Bus call made on a handle draws on the
// deadline that started when the handle was opened. A failed call answers
// its D-Bus error by NmErrors, the time limit as 1460, a connection that is
// gone as the service not running.
class NmOperation {
public:
    explicit NmOperation(const QDeadlineTimer& deadline) : deadline_(deadline) {}

    // `args` may be floating; it is consumed.
    WlanCode invoke(const QString& service, const QString& path, const QString& iface,
                    const QString& method, GVariant* args, Variant* out,
                    QString* errorName = nullptr);
    // A method of NetworkManager's.
    WlanCode nm(const QString& path, const QString& iface, const QString& method,
                GVariant* args = nullptr, Variant* out = nullptr, QString* errorName = nullptr);
    // All properties of one interface of an object.
    WlanCode properties(const QString& path, const QString& iface, QVariantMap* out,
                        QString* errorName);
    // Whether NetworkManager owns its name on the bus.
    WlanCode nmOnBus(bool* present);
    // NetworkManager's WiFi devices, in its order.
    WlanCode wifiDevices(std::vector<NmDevice>* devices);
    // The WiFi device with that interface GUID (NotFound when none).
    WlanCode deviceFor(const QUuid& guid, NmDevice* device);
    // The stored WiFi connection with that id (NotFound when none).
    WlanCode connectionById(const QString& id, QString* path, NmSettings* settings);

private:
    QDeadlineTimer deadline_;
};

} // namespace korvan
