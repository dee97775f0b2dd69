#include "platform/linux/WlanProfile.h"

#include <QMap>
#include <QRegularExpression>
#include <QStringList>
#include <QXmlStreamReader>

namespace korvan {

namespace {

const QString kProfileNamespace =
    QStringLiteral("http://www.microsoft.com/networking/WLAN/profile/v1");

std::optional<bool> xmlBoolean(const QString& text, bool absent) {
    if (text.isEmpty())
        return absent;
    if (text == QLatin1String("true") || text == QLatin1String("1"))
        return true;
    if (text == QLatin1String("false") || text == QLatin1String("0"))
        return false;
    return std::nullopt;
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

} // namespace korvan
