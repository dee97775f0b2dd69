#include "core/AnsiCodec.h"

#include <QList>

#include <cerrno>
#include <iconv.h>

namespace korvan::AnsiCodec {

namespace {

// iconv descriptors are stateful and not thread-safe; the client only
// converts on its UI thread, but tests and the testbed may not, so each call
// opens its own (cheap compared with the file I/O around every conversion).
class Iconv {
public:
    Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Iconv() {
        if (ok())
            iconv_close(cd_);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts one unit of input; returns false when the input is not
    // representable (or not valid) in the target encoding.
    bool convert(const char* in, size_t inLen, QByteArray& out) {
        char buf[16];
        char* inPtr = const_cast<char*>(in);
        char* outPtr = buf;
        size_t outLeft = sizeof buf;
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd_, &inPtr, &inLen, &outPtr, &outLeft) == static_cast<size_t>(-1) || inLen != 0)
            return false;
        out.append(buf, static_cast<qsizetype>(sizeof buf - outLeft));
        return true;
    }

private:
    iconv_t cd_;
};

// Converts code point by code point so that each unmappable character becomes
// exactly one "?" and the byte length of every character is known.
QByteArray encode(const QString& text, int maxBytes) {
    QByteArray out;
    Iconv cv("GBK", "UTF-32LE");
    const QList<uint> ucs4 = text.toUcs4();
    for (uint cp : ucs4) {
        QByteArray one;
        if (cp < 0x80) {
            one.append(static_cast<char>(cp));
        } else {
            const char in[4] = {static_cast<char>(cp & 0xFF), static_cast<char>((cp >> 8) & 0xFF),
                                static_cast<char>((cp >> 16) & 0xFF),
                                static_cast<char>((cp >> 24) & 0xFF)};
            if (!cv.ok() || !cv.convert(in, 4, one))
                one = QByteArrayLiteral("?");
        }
        if (maxBytes >= 0 && out.size() + one.size() > maxBytes)
            break;
        out.append(one);
    }
    return out;
}

} // namespace

QByteArray fromUnicode(const QString& text) { return encode(text, -1); }

QByteArray fromUnicodeBounded(const QString& text, int maxBytes) { return encode(text, maxBytes); }

QString toUnicode(const QByteArray& bytes) {
    QString out;
    Iconv cv("UTF-32LE", "GBK");
    qsizetype i = 0;
    while (i < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            out.append(QChar(b));
            ++i;
            continue;
        }
        // A GBK lead byte takes one trail byte; 0x80 and 0xFF are not lead bytes.
        QByteArray u;
        if (i + 1 < bytes.size() && cv.ok() && cv.convert(bytes.constData() + i, 2, u) &&
            u.size() == 4) {
            const char32_t cp = static_cast<unsigned char>(u[0]) |
                                (static_cast<unsigned char>(u[1]) << 8) |
                                (static_cast<unsigned char>(u[2]) << 16);
            out.append(QString::fromUcs4(&cp, 1));
            i += 2;
        } else {
            out.append(QLatin1Char('?'));
            ++i;
        }
    }
    return out;
}

} // namespace korvan::AnsiCodec
