#include "core/InterfaceGuid.h"

namespace korvan {

namespace {
// Our own namespace for interface GUIDs; never change it, or every stored
// reference to an adapter would stop matching.
const QUuid kInterfaceNamespace(QStringLiteral("{6f1c3a52-8d0e-4b7a-9c2e-4a1d5b7e9f30}"));
} // namespace

QUuid interfaceGuidFor(const QString& permanentMac, const QString& interfaceName) {
    const QString mac = permanentMac.trimmed().toLower();
    const QString name = mac.isEmpty() || mac == QLatin1String("00:00:00:00:00:00")
                             ? interfaceName
                             : mac;
    return QUuid::createUuidV5(kInterfaceNamespace, name);
}

QString guidText(const QUuid& guid) { return guid.toString(QUuid::WithBraces).toUpper(); }

} // namespace korvan
