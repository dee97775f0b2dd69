#include "platform/linux/NmErrors.h"

#include <QHash>

namespace korvan {

namespace {

// D-Bus error name -> the Native WiFi code for the same condition; "bus."
// stands for org.freedesktop.DBus.Error., "nm." for
// org.freedesktop.NetworkManager. The link logs these numbers: keep them
// stable, add names rather than renumber. Any other name gets
// 0x20000000 | (FNV-1a 32 of its UTF-8 bytes & 0xFFFFFF), see below.
const QHash<QString, WlanCode>& knownErrors() {
    using namespace WlanError;
    const QString bus = QStringLiteral("org.freedesktop.DBus.Error.");
    const QString nm = QStringLiteral("org.freedesktop.NetworkManager.");
    static const QHash<QString, WlanCode> table = {
        // 1062: NetworkManager not on the bus, or no bus at all.
        {bus + "ServiceUnknown", ServiceNotActive},
        {bus + "NameHasNoOwner", ServiceNotActive},
        {bus + "NoServer", ServiceNotActive},
        {bus + "Disconnected", ServiceNotActive},
        // 1460: no answer within the time limit.
        {bus + "NoReply", Timeout},
        {bus + "Timeout", Timeout},
        {bus + "TimedOut", Timeout},
        // 5: the bus or polkit said no.
        {bus + "AccessDenied", AccessDenied},
        {bus + "AuthFailed", AccessDenied},
        {bus + "InteractiveAuthorizationRequired", AccessDenied},
        {nm + "PermissionDenied", AccessDenied},
        {nm + "Settings.PermissionDenied", AccessDenied},
        {nm + "Settings.ReadOnlyConnection", AccessDenied},
        {nm + "Device.NotAllowed", AccessDenied},
        // 8
        {bus + "NoMemory", NotEnoughMemory},
        // 31: failed without saying why.
        {bus + "Failed", GenFailure},
        {nm + "Failed", GenFailure},
        {nm + "Device.Failed", GenFailure},
        {nm + "Settings.Failed", GenFailure},
        {nm + "Settings.Connection.Failed", GenFailure},
        // 50: a NetworkManager without the method or property we use.
        {bus + "UnknownMethod", NotSupported},
        {bus + "UnknownInterface", NotSupported},
        {bus + "UnknownProperty", NotSupported},
        {bus + "NotSupported", NotSupported},
        {nm + "Settings.NotSupported", NotSupported},
        {nm + "Settings.NotSupportedByPlugin", NotSupported},
        // 87
        {bus + "InvalidArgs", InvalidParameter},
        {bus + "InvalidSignature", InvalidParameter},
        {nm + "InvalidArguments", InvalidParameter},
        {nm + "Settings.InvalidArguments", InvalidParameter},
        {nm + "Device.InvalidArgument", InvalidParameter},
        // 183
        {nm + "Settings.UuidExists", AlreadyExists},
        // 1168: the device, connection or access point is not (or no longer)
        // there; NetworkManager also says UnknownConnection when the network
        // is not in reach of the device.
        {bus + "UnknownObject", NotFound},
        {nm + "UnknownConnection", NotFound},
        {nm + "UnknownDevice", NotFound},
        {nm + "Device.SpecificObjectNotFound", NotFound},
        // 1206: the profile was refused.
        {nm + "Settings.InvalidConnection", BadProfile},
        {nm + "Settings.Connection.MissingSetting", BadProfile},
        {nm + "Settings.Connection.InvalidSetting", BadProfile},
        {nm + "Settings.Connection.MissingProperty", BadProfile},
        {nm + "Settings.Connection.InvalidProperty", BadProfile},
        {nm + "Settings.Connection.SettingNotFound", BadProfile},
        {nm + "Settings.Connection.PropertyNotFound", BadProfile},
        {nm + "Device.InvalidConnection", BadProfile},
        {nm + "Device.IncompatibleConnection", BadProfile},
        // 5023: not possible in the current state, e.g. a disconnect with
        // nothing connected.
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
