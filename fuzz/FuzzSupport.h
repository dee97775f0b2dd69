#pragma once

// What the fuzz targets share: splitting one input into several fields, and
// a property check that stops the run with the case that broke it.

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace korvan::fuzz {

inline QByteArray Bytes(const uint8_t* data, size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

// The input cut at its first count - 1 NUL bytes into count fields (missing
// ones are empty); the last field keeps any further NULs. Seeds write their
// fields the same way, so a seed file reads as its fields joined by NUL.
inline QList<QByteArray> Fields(const uint8_t* data, size_t size, int count) {
    const QByteArray all = Bytes(data, size);
    QList<QByteArray> out;
    qsizetype from = 0;
    while (out.size() < count - 1) {
        const qsizetype nul = all.indexOf('\0', from);
        if (nul < 0)
            break;
        out << all.mid(from, nul - from);
        from = nul + 1;
    }
    out << (from <= all.size() ? all.mid(from) : QByteArray());
    while (out.size() < count)
        out << QByteArray();
    return out;
}

// A text readable in a report: control characters and everything outside
// ASCII as escapes.
inline QByteArray Show(const QByteArray& bytes) {
    QByteArray out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7F && b != '\\')
            out += c;
        else
            out += "\\x" + QByteArray::number(b, 16).rightJustified(2, '0');
    }
    return out;
}
inline QByteArray Show(const QString& text) {
    QByteArray out;
    for (const QChar c : text) {
        if (c.unicode() >= 0x20 && c.unicode() < 0x7F && c != u'\\')
            out += static_cast<char>(c.unicode());
        else
            out += "\\u" + QByteArray::number(c.unicode(), 16).rightJustified(4, '0');
    }
    return out;
}

[[noreturn]] inline void Failed(const char* property, const QByteArray& detail) {
    std::fprintf(stderr, "property does not hold: %s\n  %s\n", property, detail.constData());
    std::abort();
}

} // namespace korvan::fuzz

// Checks a property of what the reader made of the input; the fuzzer keeps
// the input that breaks it like any crash.
#define FUZZ_CHECK(condition, detail)                                                              \
    do {                                                                                           \
        if (!(condition))                                                                          \
            ::korvan::fuzz::Failed(#condition, (detail));                                          \
    } while (false)
