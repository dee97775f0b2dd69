// The service posts' form encoding, checked against a reference decoder of
// application/x-www-form-urlencoded bodies as servers read them (pairs split
// at "&", name and value at the first "=", "+" a blank, %XX a byte, the bytes
// UTF-8). Every value survives the trip exactly, whatever UTF-16 it holds
// (a lone half of a surrogate pair arrives as U+FFFD, as UTF-8 carries it);
// the encoded value is ASCII without blanks or controls (DEL stays, as the
// service expects), with "%" only in front of two upper-case hex digits.
//
// Input: UTF-16 code units; U+0000 separates the values of one body.

#include "FuzzSupport.h"
#include "service/UsageReport.h"

#include <QList>
#include <QPair>

using namespace korvan;
using namespace korvan::fuzz;

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

QString formDecode(const QByteArray& text) {
    QByteArray bytes;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            bytes += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 &&
                   hexDigit(text[i + 2]) >= 0) {
            bytes += static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]));
            i += 2;
        } else {
            bytes += text[i];
        }
    }
    return QString::fromUtf8(bytes);
}

QList<QPair<QString, QString>> decodeBody(const QByteArray& body) {
    QList<QPair<QString, QString>> pairs;
    for (const QByteArray& pair : body.split('&')) {
        const qsizetype eq = pair.indexOf('=');
        pairs << qMakePair(formDecode(eq < 0 ? pair : pair.left(eq)),
                           eq < 0 ? QString() : formDecode(pair.mid(eq + 1)));
    }
    return pairs;
}

void checkValue(const QString& value) {
    const QString encoded = EncodeParamValue(value);
    const QByteArray detail = Show(value) + " as " + Show(encoded);
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        const char16_t c = encoded[i].unicode();
        FUZZ_CHECK(c > 0x20 && c <= 0x7F, detail);
        if (c == u'%')
            FUZZ_CHECK(i + 2 < encoded.size() &&
                           QByteArray("0123456789ABCDEF")
                               .contains(static_cast<char>(encoded[i + 1].unicode())) &&
                           QByteArray("0123456789ABCDEF")
                               .contains(static_cast<char>(encoded[i + 2].unicode())),
                       detail);
    }
    const QString arrives = QString::fromUtf8(value.toUtf8());
    FUZZ_CHECK(formDecode(encoded.toLatin1()) == arrives, detail);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QString text;
    for (size_t i = 0; i + 1 < size; i += 2)
        text += QChar(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    const QStringList values = text.split(QChar(0));

    QStringList lines;
    QList<QPair<QString, QString>> expected;
    for (qsizetype i = 0; i < values.size(); ++i) {
        checkValue(values[i]);
        const QString name = QStringLiteral("f%1").arg(i);
        lines << name + u'=' + values[i];
        expected << qMakePair(name, QString::fromUtf8(values[i].toUtf8()));
    }
    const QByteArray body = EncodeFormBody(lines);
    QByteArray detail;
    for (const QString& v : values)
        detail += Show(v) + " | ";
    FUZZ_CHECK(decodeBody(body) == expected, detail + "as " + Show(body));
    return 0;
}
