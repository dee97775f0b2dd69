#include "platform/linux/NmErrors.h"

#include <QHash>

namespace korvan {

namespace {

// D-Bus error name -> the Native WiFi code for the same condition. The link
// logs these numbers; keep them stable, add names rather than renumber.
//
// | D-Bus error name                                         | code |
// |----------------------------------------------------------|------|
// | org.freedesktop.DBus.Error.ServiceUnknown                | 1062 | NetworkManager not on the bus
// | org.freedesktop.DBus.Error.NameHasNoOwner                | 1062 |
// | org.freedesktop.DBus.Error.NoServer                      | 1062 | no bus at all
// | org.freedesktop.DBus.Error.Disconnected                  | 1062 |
// | org.freedesktop.DBus.Error.NoReply                       | 1460 | time limit passed
// | org.freedesktop.DBus.Error.Timeout / TimedOut            | 1460 |
// | org.freedesktop.DBus.Error.AccessDenied / AuthFailed     |    5 |
// | org.freedesktop.DBus.Error.InteractiveAuthorizationRequired | 5 |
// | org.freedesktop.NetworkManager.PermissionDenied          |    5 | polkit said no
// | org.freedesktop.NetworkManager.Settings.PermissionDenied |    5 |
// | org.freedesktop.NetworkManager.Settings.ReadOnlyConnection | 5 |
// | org.freedesktop.NetworkManager.Device.NotAllowed         |    5 |
// | org.freedesktop.DBus.Error.NoMemory                      |    8 |
// | org.freedesktop.DBus.Error.Failed                        |   31 |
// | org.freedesktop.NetworkManager.Failed                    |   31 |
// | org.freedesktop.NetworkManager.Device.Failed             |   31 |
// | org.freedesktop.NetworkManager.Settings.Failed           |   31 |
// | org.freedesktop.NetworkManager.Settings.Connection.Failed |  31 |
// | org.freedesktop.DBus.Error.UnknownMethod                 |   50 | NetworkManager too old or too new
// | org.freedesktop.DBus.Error.UnknownInterface              |   50 |
// | org.freedesktop.DBus.Error.UnknownProperty               |   50 |
// | org.freedesktop.DBus.Error.NotSupported                  |   50 |
// | org.freedesktop.NetworkManager.Settings.NotSupported     |   50 |
// | org.freedesktop.NetworkManager.Settings.NotSupportedByPlugin | 50 |
// | org.freedesktop.DBus.Error.InvalidArgs                   |   87 |
// | org.freedesktop.DBus.Error.InvalidSignature              |   87 |
// | org.freedesktop.NetworkManager.InvalidArguments          |   87 |
// | org.freedesktop.NetworkManager.Settings.InvalidArguments |   87 |
// | org.freedesktop.NetworkManager.Device.InvalidArgument    |   87 |
// | org.freedesktop.NetworkManager.Settings.UuidExists       |  183 |
// | org.freedesktop.DBus.Error.UnknownObject                 | 1168 | device or connection gone
// | org.freedesktop.NetworkManager.UnknownConnection         | 1168 | includes "not available on device"
// | org.freedesktop.NetworkManager.UnknownDevice             | 1168 |
// | org.freedesktop.NetworkManager.Device.SpecificObjectNotFound | 1168 |
// | org.freedesktop.NetworkManager.Settings.InvalidConnection | 1206 | profile refused
// | org.freedesktop.NetworkManager.Settings.Connection.*     | 1206 | MissingSetting, InvalidSetting,
// |                                                          |      | MissingProperty, InvalidProperty,
// |                                                          |      | SettingNotFound, PropertyNotFound
// | org.freedesktop.NetworkManager.Device.InvalidConnection  | 1206 |
// | org.freedesktop.NetworkManager.Device.IncompatibleConnection | 1206 |
// | org.freedesktop.NetworkManager.ConnectionNotAvailable    | 5023 | wrong state for the request
// | org.freedesktop.NetworkManager.ConnectionNotActive       | 5023 |
// | org.freedesktop.NetworkManager.ConnectionAlreadyActive   | 5023 |
// | org.freedesktop.NetworkManager.DependencyFailed          | 5023 |
// | org.freedesktop.NetworkManager.Device.NotActive          | 5023 | disconnect with nothing connected
// | any other name                                           | 0x20000000 + (FNV-1a 32 of the name's
// |                                                          |      | UTF-8 bytes, low 24 bits)
const QHash<QString, WlanCode>& knownErrors() {
    using namespace WlanError;
    const QString bus = QStringLiteral("org.freedesktop.DBus.Error.");
    const QString nm = QStringLiteral("org.freedesktop.NetworkManager.");
    static const QHash<QString, WlanCode> table = {
        {bus + "ServiceUnknown", ServiceNotActive},
        {bus + "NameHasNoOwner", ServiceNotActive},
        {bus + "NoServer", ServiceNotActive},
        {bus + "Disconnected", ServiceNotActive},
        {bus + "NoReply", Timeout},
        {bus + "Timeout", Timeout},
        {bus + "TimedOut", Timeout},
        {bus + "AccessDenied", AccessDenied},
        {bus + "AuthFailed", AccessDenied},
        {bus + "InteractiveAuthorizationRequired", AccessDenied},
        {nm + "PermissionDenied", AccessDenied},
        {nm + "Settings.PermissionDenied", AccessDenied},
        {nm + "Settings.ReadOnlyConnection", AccessDenied},
        {nm + "Device.NotAllowed", AccessDenied},
        {bus + "NoMemory", NotEnoughMemory},
        {bus + "Failed", GenFailure},
        {nm + "Failed", GenFailure},
        {nm + "Device.Failed", GenFailure},
        {nm + "Settings.Failed", GenFailure},
        {nm + "Settings.Connection.Failed", GenFailure},
        {bus + "UnknownMethod", NotSupported},
        {bus + "UnknownInterface", NotSupported},
        {bus + "UnknownProperty", NotSupported},
        {bus + "NotSupported", NotSupported},
        {nm + "Settings.NotSupported", NotSupported},
        {nm + "Settings.NotSupportedByPlugin", NotSupported},
        {bus + "InvalidArgs", InvalidParameter},
        {bus + "InvalidSignature", InvalidParameter},
        {nm + "InvalidArguments", InvalidParameter},
        {nm + "Settings.InvalidArguments", InvalidParameter},
        {nm + "Device.InvalidArgument", InvalidParameter},
        {nm + "Settings.UuidExists", AlreadyExists},
        {bus + "UnknownObject", NotFound},
        {nm + "UnknownConnection", NotFound},
        {nm + "UnknownDevice", NotFound},
        {nm + "Device.SpecificObjectNotFound", NotFound},
        {nm + "Settings.InvalidConnection", BadProfile},
        {nm + "Settings.Connection.MissingSetting", BadProfile},
        {nm + "Settings.Connection.InvalidSetting", BadProfile},
        {nm + "Settings.Connection.MissingProperty", BadProfile},
        {nm + "Settings.Connection.InvalidProperty", BadProfile},
        {nm + "Settings.Connection.SettingNotFound", BadProfile},
        {nm + "Settings.Connection.PropertyNotFound", BadProfile},
        {nm + "Device.InvalidConnection", BadProfile},
        {nm + "Device.IncompatibleConnection", BadProfile},
        {nm + "ConnectionNotAvailable", InvalidState},
        {nm + "ConnectionNotActive", InvalidState},
        {nm + "ConnectionAlreadyActive", InvalidState},
        {nm + "DependencyFailed", InvalidState},
        {nm + "Device.NotActive", InvalidState},
    };
    return table;
}

constexpr WlanCode kApplicationDefined = 0x20000000;

} // namespace

WlanCode wlanCodeForDBusError(const QString& errorName) {
    const auto& table = knownErrors();
    const auto it = table.constFind(errorName);
    if (it != table.constEnd())
        return it.value();
    std::uint32_t hash = 2166136261u;
    for (const char byte : errorName.toUtf8()) {
        hash ^= static_cast<std::uint8_t>(byte);
        hash *= 16777619u;
    }
    return kApplicationDefined | (hash & 0x00FFFFFF);
}

} // namespace korvan
