#pragma once

#include <QString>

namespace korvan {

// Leading and trailing blanks and control characters (everything up to
// U+0020) removed: numbers are typed by hand and pasted from messages, and a
// feedback of blanks and line breaks counts as nothing typed.
inline QString TrimBlanks(const QString& text) {
    qsizetype b = 0, e = text.size();
    while (b < e && text[b].unicode() <= 0x20)
        ++b;
    while (e > b && text[e - 1].unicode() <= 0x20)
        --e;
    return text.mid(b, e - b);
}

// The text with every control character (C0, DEL, C1) and every
// bidirectional override shown as an escape ("\x1B", "\u202E"): text from
// outside the process, printed on a terminal, can then neither move the
// cursor, recolour or retitle the terminal, nor reorder what follows it.
inline QString PrintableText(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool bidi = (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
        if (c.category() == QChar::Other_Control || bidi)
            out += QString::asprintf(u < 0x100 ? "\\x%02X" : "\\u%04X", unsigned{u});
        else
            out += c;
    }
    return out;
}

// Every line break as CR LF, the way a multi-line edit of the platform the
// maker's services were written for reports its text: a lone LF or CR
// becomes CR LF, a CR LF stays one.
inline QString CrLfLineBreaks(const QString& text) {
    QString out;
    out.reserve(text.size() + text.count(QLatin1Char('\n')));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            out += QLatin1String("\r\n");
            if (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
                ++i;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace korvan
