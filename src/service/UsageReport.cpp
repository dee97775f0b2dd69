#include "service/UsageReport.h"

#include "core/Errors.h"
#include "core/LogManagement.h"
#include "core/Text.h"
#include "platform/HttpClient.h"
#include "service/IniProfile.h"
#include "service/ServiceText.h"

namespace korvan {

namespace {

const QString kInfo = QStringLiteral("info");

bool keptAsIs(char32_t cp) {
    if (cp < 0x21 || cp > 0x7F)
        return false;
    switch (cp) {
    // "&" and "+" too: a form decoder reads them as the end of a value and
    // as a blank, and the escaped markup of the documents is full of "&".
    case '&':
    case '+':
    case '*':
    case '#':
    case '%':
    case '<':
    case '>':
    case '[':
    case ']':
        return false;
    default:
        return true;
    }
}

} // namespace

InstallIdentity LoadInstallIdentity(const QString& iniPath, const QDate& today,
                                    const GuidFactory& newGuid) {
    const QString zero = QStringLiteral("0");
    InstallIdentity id;
    id.ChannelId = ReadProfileString(iniPath, kInfo, QStringLiteral("channelid"), zero);
    id.UserId = ReadProfileString(iniPath, kInfo, QStringLiteral("userid"), zero);
    // Only a distributor's empty "userid=" asks for an identity; a missing
    // key or file must never create data.ini.
    if (id.UserId.isEmpty()) {
        id.UserId = newGuid().toString(QUuid::WithBraces).toUpper();
        WriteProfileString(iniPath, kInfo, QStringLiteral("userid"), id.UserId);
        WriteProfileString(iniPath, kInfo, QStringLiteral("startdate"),
                           today.toString(CurrentLogSettings().shortDateFormat));
    }
    id.StartDate = ReadProfileString(iniPath, kInfo, QStringLiteral("startdate"), zero);
    return id;
}

QString BuildUsageReportDocument(const InstallIdentity& identity, const QString& number) {
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?> <reqInfo><req><cid>") +
           XmlEscape(identity.UserId) + QStringLiteral("</cid><mobile>") + XmlEscape(number) +
           QStringLiteral("</mobile><password></password><pcNo></pcNo><channelNo>") +
           XmlEscape(identity.ChannelId) +
           QStringLiteral("</channelNo><osVersion></osVersion><clientVersion></clientVersion>"
                          "<ap></ap><ssid></ssid><beginTime>") +
           XmlEscape(identity.StartDate) +
           QStringLiteral("</beginTime><endTime></endTime><onLineTime></onLineTime>"
                          "</req></reqInfo>");
}

QString EncodeParamValue(const QString& text) {
    QString out;
    out.reserve(text.size() * 3);
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype len =
            text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate() ? 2
                                                                                             : 1;
        const char32_t cp =
            len == 2 ? QChar::surrogateToUcs4(text[i], text[i + 1]) : text[i].unicode();
        if (keptAsIs(cp)) {
            out += QChar(static_cast<char16_t>(cp));
        } else {
            for (const char byte : text.mid(i, len).toUtf8())
                out += QStringLiteral("%%1")
                           .arg(static_cast<uchar>(byte), 2, 16, QLatin1Char('0'))
                           .toUpper();
        }
        i += len;
    }
    return out;
}

QByteArray EncodeFormBody(const QStringList& lines) {
    if (lines.isEmpty())
        return {};
    QStringList encoded;
    for (const QString& line : lines) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        encoded << (eq < 0 ? line : line.left(eq + 1) + EncodeParamValue(line.mid(eq + 1)));
    }
    QString text = TrimBlanks(encoded.join(QStringLiteral("\r\n")));
    if (lines.size() > 1)
        text.replace(QStringLiteral("\r\n"), QStringLiteral("&"));
    QByteArray body;
    body.reserve(text.size());
    for (const QChar c : text)
        body += c.unicode() < 0x80 ? static_cast<char>(c.unicode()) : '?';
    return body;
}

void SendUsageReport(HttpClient& IdHTTPData, const QString& url, const QString& document) {
    IdHTTPData.settings().contentType = QByteArrayLiteral("application/x-www-form-urlencoded");
    try {
        (void)IdHTTPData.Post(url, EncodeFormBody({document}), kUsageReportAnswerCap);
    } catch (const std::exception& e) {
        WriteLog(errorText(e));
    }
}

} // namespace korvan
