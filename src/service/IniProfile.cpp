#include "service/IniProfile.h"

#include "core/AnsiCodec.h"
#include "core/Errors.h"

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSaveFile>
#include <QStringDecoder>

namespace korvan {

namespace {

enum class Encoding { Utf8, Gbk };

// One line of the file as it is on disk: its bytes without the line end, and
// the line end itself ("\r\n", "\n", or nothing on a last unterminated line).
struct RawLine {
    QByteArray content;
    QByteArray eol;
};

// What a line means to the profile functions.
struct LineMeaning {
    enum Kind { Other, Section, Key } kind = Other;
    QString name; // section or key name, blanks trimmed
    QString value;
};

struct IniFile {
    QList<RawLine> lines;
    Encoding encoding = Encoding::Utf8;
};

Encoding detectEncoding(const QByteArray& bytes) {
    // Stateless: a sequence left unfinished at the end of the file is an
    // error too, not bytes kept back for a next chunk that never comes.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)QString(utf8(bytes));
    return utf8.hasError() ? Encoding::Gbk : Encoding::Utf8;
}

IniFile parseBytes(const QByteArray& bytes) {
    IniFile f;
    f.encoding = detectEncoding(bytes);
    qsizetype start = 0;
    while (start < bytes.size()) {
        const qsizetype lf = bytes.indexOf('\n', start);
        RawLine line;
        if (lf < 0) {
            line.content = bytes.mid(start);
            start = bytes.size();
        } else {
            line.content = bytes.mid(start, lf - start);
            line.eol = QByteArrayLiteral("\n");
            if (line.content.endsWith('\r')) {
                line.content.chop(1);
                line.eol = QByteArrayLiteral("\r\n");
            }
            start = lf + 1;
        }
        f.lines << line;
    }
    return f;
}

QString decode(const QByteArray& bytes, Encoding e) {
    return e == Encoding::Utf8 ? QString::fromUtf8(bytes) : AnsiCodec::toUnicode(bytes);
}

LineMeaning meaningOf(const IniFile& f, qsizetype index) {
    QString text = decode(f.lines[index].content, f.encoding);
    // A byte-order mark some editors put in front of the first line is no
    // part of its section header.
    if (index == 0 && text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    LineMeaning m;
    const QString trimmed = text.trimmed();
    const qsizetype close = trimmed.lastIndexOf(QLatin1Char(']'));
    if (trimmed.startsWith(QLatin1Char('[')) && close > 0) {
        m.kind = LineMeaning::Section;
        m.name = trimmed.mid(1, close - 1).trimmed();
        return m;
    }
    const qsizetype eq = text.indexOf(QLatin1Char('='));
    if (eq >= 0) {
        m.kind = LineMeaning::Key;
        m.name = text.left(eq).trimmed();
        m.value = text.mid(eq + 1).trimmed();
    }
    return m;
}

bool sameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Where a key lives: the first section of the name, and the key's line in it.
struct Location {
    qsizetype section = -1; // header line, -1 when there is no such section
    qsizetype end = -1;     // first line after the section
    qsizetype key = -1;     // the key's line, -1 when the section lacks it
};

Location locate(const IniFile& f, const QString& section, const QString& key) {
    Location loc;
    for (qsizetype i = 0; i < f.lines.size(); ++i) {
        const LineMeaning m = meaningOf(f, i);
        if (loc.section < 0) {
            if (m.kind == LineMeaning::Section && sameName(m.name, section))
                loc.section = i;
            continue;
        }
        if (m.kind == LineMeaning::Section) {
            loc.end = i;
            return loc;
        }
        if (loc.key < 0 && m.kind == LineMeaning::Key && sameName(m.name, key))
            loc.key = i;
    }
    loc.end = f.lines.size();
    return loc;
}

QString unquote(const QString& value) {
    if (value.size() >= 2 && value.front() == value.back() &&
        (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\'')))
        return value.mid(1, value.size() - 2);
    return value;
}

bool readAll(const QString& path, QByteArray* bytes) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    *bytes = file.readAll();
    return file.error() == QFileDevice::NoError;
}

[[noreturn]] void writeFailed(const QString& path) {
    throw KorvanError(QStringLiteral("Unable to write to ") + path);
}

QByteArray encode(const QString& text, Encoding e, const QString& path) {
    if (e == Encoding::Utf8)
        return text.toUtf8();
    // A GBK file keeps its encoding; what GBK cannot hold is refused rather
    // than written as "?".
    const QByteArray bytes = AnsiCodec::fromUnicode(text);
    if (AnsiCodec::toUnicode(bytes) != text)
        writeFailed(path);
    return bytes;
}

// Windows calls a file read-only by its attribute, which the owner may not
// override; the write bits stand in for it here (access() alone would let
// root through).
bool readOnly(const QFileInfo& info) {
    const auto writeBits =
        QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther;
    return !info.isWritable() || !(info.permissions() & writeBits);
}

} // namespace

QString ReadProfileString(const QString& path, const QString& section, const QString& key,
                          const QString& defaultValue) {
    QByteArray bytes;
    if (!readAll(path, &bytes))
        return defaultValue;
    const IniFile f = parseBytes(bytes);
    const Location loc = locate(f, section, key);
    if (loc.key < 0)
        return defaultValue;
    return unquote(meaningOf(f, loc.key).value);
}

void WriteProfileString(const QString& path, const QString& section, const QString& key,
                        const QString& value) {
    // A line break would split the entry; "=" or "]" in a name would make it
    // read back as something else.
    const auto breaks = [](const QString& s) {
        return s.contains(QLatin1Char('\n')) || s.contains(QLatin1Char('\r'));
    };
    if (breaks(section) || breaks(key) || breaks(value) || key.trimmed().isEmpty() ||
        key.contains(QLatin1Char('=')) || section.contains(QLatin1Char(']')))
        writeFailed(path);

    const QFileInfo info(path);
    IniFile f;
    if (info.exists()) {
        QByteArray bytes;
        if (readOnly(info) || !readAll(path, &bytes))
            writeFailed(path);
        f = parseBytes(bytes);
    }

    QByteArray eol = QByteArrayLiteral("\r\n");
    for (const RawLine& l : f.lines) {
        if (!l.eol.isEmpty()) {
            eol = l.eol;
            break;
        }
    }
    const auto terminate = [&](qsizetype i) {
        if (i >= 0 && f.lines[i].eol.isEmpty())
            f.lines[i].eol = eol;
    };

    const Location loc = locate(f, section, key);
    if (loc.key >= 0) {
        QByteArray& content = f.lines[loc.key].content;
        content = content.left(content.indexOf('=') + 1) + encode(value, f.encoding, path);
    } else if (loc.section >= 0) {
        // After the section's last non-blank line, so that a blank line
        // separating it from the next section stays where it is.
        qsizetype last = loc.section;
        for (qsizetype i = loc.section + 1; i < loc.end; ++i)
            if (!decode(f.lines[i].content, f.encoding).trimmed().isEmpty())
                last = i;
        terminate(last);
        f.lines.insert(last + 1,
                       RawLine{encode(key + QLatin1Char('=') + value, f.encoding, path), eol});
    } else {
        terminate(f.lines.size() - 1);
        f.lines << RawLine{encode(QLatin1Char('[') + section + QLatin1Char(']'), f.encoding, path),
                           eol};
        f.lines << RawLine{encode(key + QLatin1Char('=') + value, f.encoding, path), eol};
    }

    QByteArray out;
    for (const RawLine& l : f.lines)
        out += l.content + l.eol;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(out) != out.size() || !file.commit())
        writeFailed(path);
}

} // namespace korvan
