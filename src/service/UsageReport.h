#pragma once

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <functional>

namespace korvan {

class HttpClient;

// The installation as the statistics service knows it, from data.ini.
struct InstallIdentity {
    QString ChannelId;
    QString UserId;
    QString StartDate;
};

using GuidFactory = std::function<QUuid()>;

// Reads the identity from section "info" of the INI file at iniPath. Only a
// "userid" that is present and empty creates one: a GUID from newGuid in its
// braced upper-case form and today's date in the log's short date format are
// written. A missing key, section or file reads as "0" and writes nothing.
// Raises KorvanError when the file has to be written and cannot be.
InstallIdentity LoadInstallIdentity(const QString& iniPath, const QDate& today,
                                    const GuidFactory& newGuid);

// The usage report document for one logon; number is the phone number as
// the report should carry it (already trimmed).
QString BuildUsageReportDocument(const InstallIdentity& identity, const QString& number);

// The service's percent-encoding of one form value: U+0021 to U+007F stay
// except & + * # % < > [ ], a blank is %20, anything else goes as the %XX of
// its UTF-8 bytes (a surrogate pair is one character). So a form decoder
// gives the value back exactly.
QString EncodeParamValue(const QString& text);

// The body of a service post from its lines: the value after each line's
// first "=" encoded, lines joined with "&", the whole trimmed, one byte per
// character ("?" for what is not ASCII).
QByteArray EncodeFormBody(const QStringList& lines);

// The most the usage report's answer may hold; it is read and dropped.
inline constexpr qsizetype kUsageReportAnswerCap = 64 * 1024;

// Posts a report document on IdHTTPData and drops the answer. A failure is
// logged with its bare message and goes no further.
void SendUsageReport(HttpClient& IdHTTPData, const QString& url, const QString& document);

} // namespace korvan
