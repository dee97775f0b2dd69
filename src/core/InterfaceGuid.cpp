#include "core/InterfaceGuid.h"

#include <QRegularExpression>

namespace korvan {

namespace {
// Our own namespace for interface GUIDs; never change it, or every stored
// reference to an adapter would stop matching.
const QUuid kInterfaceNamespace(QStringLiteral("{6f1c3a52-8d0e-4b7a-9c2e-4a1d5b7e9f30}"));
} // namespace

QUuid interfaceGuidFor(const QString& permanentMac, const QString& interfaceName) {
    static const QRegularExpression noAddress(QStringLiteral("^(0{1,2}(:0{1,2})*|ff(:ff)*)?$"));
    const QString mac = permanentMac.trimmed().toLower();
    // Interface names never hold a '/', so the two parts cannot run together.
    const QString name =
        noAddress.match(mac).hasMatch() ? interfaceName : mac + QLatin1Char('/') + interfaceName;
    return QUuid::createUuidV5(kInterfaceNamespace, name);
}

QString guidText(const QUuid& guid) { return guid.toString(QUuid::WithBraces).toUpper(); }

} // namespace korvan
