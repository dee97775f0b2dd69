#include "platform/linux/NmOperation.h"

#include "core/InterfaceGuid.h"
#include "platform/linux/NmErrors.h"

#include <QStringList>

namespace korvan {

Q_LOGGING_CATEGORY(lcNm, "korvan.wlan.nm", QtWarningMsg)

using namespace nmdbus;

bool nmdbus::vanished(const QString& errorName) {
    return errorName == QLatin1String("org.freedesktop.DBus.Error.UnknownObject") ||
           errorName == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod");
}

namespace {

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

WlanCode NmOperation::invoke(const QString& service, const QString& path, const QString& iface,
                             const QString& method, GVariant* args, Variant* out,
                             QString* errorName) {
    GError* error = nullptr;
    Variant reply(SharedBus::System().Call(service, path, iface, method, args, deadline_, &error));
    if (reply) {
        if (out)
            *out = std::move(reply);
        return WlanError::Success;
    }
    const WlanCode code = codeFor(error, errorName);
    qCDebug(lcNm) << iface << method << path << "->" << DBusErrorName(error) << GErrorText(error);
    g_clear_error(&error);
    return code;
}

WlanCode NmOperation::nm(const QString& path, const QString& iface, const QString& method,
                         GVariant* args, Variant* out, QString* errorName) {
    return invoke(kNmService, path, iface, method, args, out, errorName);
}

WlanCode NmOperation::properties(const QString& path, const QString& iface, QVariantMap* out,
                                 QString* errorName) {
    Variant reply;
    const WlanCode code = nm(path, kPropertiesIface, QStringLiteral("GetAll"),
                             g_variant_new("(s)", iface.toUtf8().constData()), &reply, errorName);
    if (code == WlanError::Success)
        *out = firstOf(reply).toMap();
    return code;
}

WlanCode NmOperation::nmOnBus(bool* present) {
    Variant reply;
    const WlanCode code = invoke(kBusService, kBusPath, kBusService, QStringLiteral("NameHasOwner"),
                                 g_variant_new("(s)", kNmService.toUtf8().constData()), &reply);
    *present = code == WlanError::Success && firstOf(reply).toBool();
    return code;
}

WlanCode NmOperation::wifiDevices(std::vector<NmDevice>* devices) {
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

WlanCode NmOperation::deviceFor(const QUuid& guid, NmDevice* device) {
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

WlanCode NmOperation::connectionById(const QString& id, QString* path, NmSettings* settings) {
    Variant reply;
    WlanCode code =
        nm(kSettingsPath, kSettingsIface, QStringLiteral("ListConnections"), nullptr, &reply);
    if (code != WlanError::Success)
        return code;
    for (const QString& candidate : firstOf(reply).toStringList()) {
        Variant got;
        QString error;
        code =
            nm(candidate, kConnectionIface, QStringLiteral("GetSettings"), nullptr, &got, &error);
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

} // namespace korvan
