// The operation log's line builder and the bounded GBK encoder under it.
// For any message and limit: the encoder never goes past its byte limit,
// never cuts a double-byte character in half (what it gives is a prefix of
// the whole encoding, made of whole characters, and stops only where the
// next character would not fit), and a log line is the time, ",", at most
// 255 bytes of the first 255 UTF-16 units of the message with its control
// characters escaped, and CR LF.

#include "FuzzSupport.h"
#include "core/AnsiCodec.h"
#include "core/LogManagement.h"
#include "core/Text.h"

#include <QList>

using namespace korvan;
using namespace korvan::fuzz;

namespace {

// The encoding of each character (a surrogate pair is one) on its own.
QList<QByteArray> characters(const QString& text) {
    QList<QByteArray> out;
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype n =
            text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate() ? 2
                                                                                             : 1;
        out << AnsiCodec::fromUnicode(text.mid(i, n));
        i += n;
    }
    return out;
}

void checkBounded(const QString& text, int limit) {
    const QByteArray bounded = AnsiCodec::fromUnicodeBounded(text, limit);
    const QByteArray detail =
        Show(text) + " limit " + QByteArray::number(limit) + " gave " + Show(bounded);
    FUZZ_CHECK(bounded.size() <= limit, detail);
    QByteArray whole;
    for (const QByteArray& c : characters(text)) {
        FUZZ_CHECK(!c.isEmpty() && c.size() <= 2, detail);
        if (whole.size() + c.size() > limit)
            break;
        whole += c;
    }
    FUZZ_CHECK(bounded == whole, detail + " instead of " + Show(whole));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const int limit = data[0];
    QString text;
    for (size_t i = 1; i + 1 < size; i += 2)
        text += QChar(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    checkBounded(text, limit);

    const LogSettings settings;
    const QDateTime moment(QDate(2013, 4, 18), QTime(9, 5, 7));
    const QByteArray line = LogLineBytes(settings, moment, text);
    // Control characters and direction overrides are written as escapes
    // before the cuts, so none reaches the file: the line ends only once.
    const QByteArray message = AnsiCodec::fromUnicodeBounded(PrintableText(text).left(255), 255);
    FUZZ_CHECK(line == "9:05:07," + message + "\r\n", Show(text) + " gave " + Show(line));
    for (const char c : message)
        FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F,
                   Show(text) + " gave " + Show(line));
    return 0;
}
