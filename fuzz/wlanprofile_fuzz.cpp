// The WLAN profile reader that stands in for the WLAN service's own. A
// profile it accepts must be one this client can honour, read from the v1
// profile schema alone: an SSID of 1 to 32 bytes, open authentication, no
// encryption. An independent walk over the same XML finds the v1 elements
// (every element on the way in the v1 namespace) and checks the reader's
// answer against them, so an element of another namespace that merely has
// the right name cannot choose the SSID or the security.

#include "FuzzSupport.h"
#include "platform/linux/WlanProfile.h"

#include <QMap>
#include <QStringList>
#include <QXmlStreamReader>

using namespace korvan;
using namespace korvan::fuzz;

namespace {

const QString kV1 = QStringLiteral("http://www.microsoft.com/networking/WLAN/profile/v1");
const QString kHex = QStringLiteral("WLANProfile/SSIDConfig/SSID/hex");
const QString kName = QStringLiteral("WLANProfile/SSIDConfig/SSID/name");
const QString kAuth = QStringLiteral("WLANProfile/MSM/security/authEncryption/authentication");
const QString kEnc = QStringLiteral("WLANProfile/MSM/security/authEncryption/encryption");

// The texts of the elements at each path whose every element is in the v1
// namespace, in document order. Leaves with child elements count as empty.
QMap<QString, QStringList> v1Texts(const QString& xml) {
    QMap<QString, QStringList> texts;
    QXmlStreamReader r(xml);
    QStringList path;
    QList<bool> v1;           // per open element: it and all above it are v1
    QList<QString> collected; // per open element: its character data
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement()) {
            const bool inV1 = (v1.isEmpty() || v1.back()) && r.namespaceUri() == kV1;
            path << r.name().toString();
            v1 << inV1;
            collected << QString();
        } else if (r.isCharacters() && !collected.isEmpty()) {
            collected.back() += r.text();
        } else if (r.isEndElement()) {
            if (v1.back())
                texts[path.join(u'/')] << collected.back().trimmed();
            path.removeLast();
            v1.removeLast();
            collected.removeLast();
        }
    }
    return texts;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString xml = QString::fromUtf8(Bytes(data, size));
    const std::optional<WlanProfile> profile = parseWlanProfile(xml);
    if (!profile)
        return 0;
    const QByteArray shown = Show(xml);
    FUZZ_CHECK(!profile->ssid.isEmpty() && profile->ssid.size() <= 32, shown);
    FUZZ_CHECK(!profile->name.isEmpty(), shown);

    const QMap<QString, QStringList> v1 = v1Texts(xml);
    const QStringList auth = v1.value(kAuth);
    const QStringList enc = v1.value(kEnc);
    FUZZ_CHECK(!auth.isEmpty() && auth.count(QStringLiteral("open")) == auth.size(), shown);
    FUZZ_CHECK(!enc.isEmpty() && enc.count(QStringLiteral("none")) == enc.size(), shown);

    // The SSID comes from a v1 element, in its hex or its name form.
    QList<QByteArray> candidates;
    for (const QString& h : v1.value(kHex))
        candidates << QByteArray::fromHex(h.toLatin1());
    for (const QString& n : v1.value(kName))
        candidates << n.toUtf8();
    FUZZ_CHECK(candidates.contains(profile->ssid), shown + " gave " + Show(profile->ssid));
    return 0;
}
