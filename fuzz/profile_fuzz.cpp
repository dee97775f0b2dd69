// data.ini, read and written like the Windows profile functions. The file's
// bytes are anything a distributor or an editor left there; the section,
// key and value are what a caller passes (names without blanks around them,
// brackets or "="; a value on one line). Reading never fails. A write either
// is refused and leaves the file's bytes as they were, or changes only the
// key's own line (or adds it, with its section when there is none): every
// other line keeps its bytes and place, every other key reads as before,
// and the key reads back as the value, as the profile functions give it
// (blanks around it removed, one pair of enclosing quotes dropped).

#include "FuzzSupport.h"
#include "core/Errors.h"
#include "service/IniProfile.h"

#include <QFile>
#include <QPair>
#include <QTemporaryDir>

using namespace korvan;
using namespace korvan::fuzz;

namespace {

const QString kAbsent = QStringLiteral("\u0001absent");

QString iniFile() {
    static QTemporaryDir dir;
    return dir.filePath(QStringLiteral("data.ini"));
}

QByteArray readBytes() {
    QFile f(iniFile());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("\0unreadable", 11);
}

bool isName(const QString& s) {
    if (s.isEmpty() || s.trimmed() != s)
        return false;
    return std::none_of(s.begin(), s.end(), [](QChar c) {
        return c.unicode() < 0x20 || c == u'=' || c == u'[' || c == u']';
    });
}

QString profileValue(const QString& written) {
    const QString v = written.trimmed();
    if (v.size() >= 2 && v.front() == v.back() && (v.front() == u'"' || v.front() == u'\''))
        return v.mid(1, v.size() - 2);
    return v;
}

struct Line {
    QByteArray content, eol;
    bool operator==(const Line&) const = default;
};

QList<Line> lines(const QByteArray& bytes) {
    QList<Line> out;
    for (qsizetype from = 0; from < bytes.size();) {
        qsizetype lf = bytes.indexOf('\n', from);
        Line l;
        l.content = bytes.mid(from, lf < 0 ? -1 : lf - from);
        if (lf >= 0) {
            l.eol = "\n";
            if (l.content.endsWith('\r')) {
                l.content.chop(1);
                l.eol = "\r\n";
            }
        }
        out << l;
        from = lf < 0 ? bytes.size() : lf + 1;
    }
    return out;
}

// The (section, key) pairs a rough scan finds in the file, as probes for
// "every other key reads as before".
QList<QPair<QString, QString>> keysIn(const QByteArray& bytes) {
    QList<QPair<QString, QString>> out;
    QString section;
    for (const Line& l : lines(bytes)) {
        const QString text = QString::fromUtf8(l.content).trimmed();
        if (text.startsWith(u'[') && text.contains(u']'))
            section = text.mid(1, text.lastIndexOf(u']') - 1).trimmed();
        else if (text.contains(u'='))
            out << qMakePair(section, text.left(text.indexOf(u'=')).trimmed());
        if (out.size() == 16)
            break;
    }
    return out;
}

// Only the key's line changed, or one or two lines were added (a line that
// ended the file without a line end may have got one).
bool onlyKeyLineTouched(const QList<Line>& before, const QList<Line>& after) {
    qsizetype p = 0;
    while (p < before.size() && p < after.size() && before[p] == after[p])
        ++p;
    // (A CR that ended such a line becomes part of the CR LF it gets.)
    const auto bytes = [](const Line& l) { return l.content + l.eol; };
    const bool terminated = p < before.size() && p < after.size() && before[p].eol.isEmpty() &&
                            (bytes(after[p]) == before[p].content + "\n" ||
                             bytes(after[p]) == before[p].content + "\r\n");
    if (terminated)
        ++p;
    qsizetype s = 0;
    while (s < before.size() - p && s < after.size() - p &&
           before[before.size() - 1 - s] == after[after.size() - 1 - s])
        ++s;
    const qsizetype removed = before.size() - p - s;
    const qsizetype added = after.size() - p - s;
    return (removed == 0 && added == 0) || (removed == 0 && (added == 1 || added == 2)) ||
           (removed == 1 && added == 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QList<QByteArray> f = Fields(data, size, 4);
    const QByteArray original = f[0];
    const QString section = QString::fromUtf8(f[1]);
    const QString key = QString::fromUtf8(f[2]);
    const QString value = QString::fromUtf8(f[3]);
    if (!isName(section) || !isName(key) || value.contains(u'\n') || value.contains(u'\r'))
        return 0;
    {
        QFile out(iniFile());
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            out.write(original) != original.size())
            std::abort();
    }
    const QByteArray detail =
        "[" + Show(section) + "] " + Show(key) + "=" + Show(value) + " into " + Show(original);

    QList<QPair<QPair<QString, QString>, QString>> others;
    for (const auto& k : keysIn(original)) {
        if (k.first.compare(section, Qt::CaseInsensitive) != 0 ||
            k.second.compare(key, Qt::CaseInsensitive) != 0)
            others << qMakePair(k, ReadProfileString(iniFile(), k.first, k.second, kAbsent));
    }

    try {
        WriteProfileString(iniFile(), section, key, value);
    } catch (const KorvanError&) {
        FUZZ_CHECK(readBytes() == original, "refused but changed: " + detail);
        return 0;
    }
    const QByteArray written = readBytes();
    const QByteArray result = detail + " gave " + Show(written);
    FUZZ_CHECK(ReadProfileString(iniFile(), section, key, kAbsent) == profileValue(value), result);
    FUZZ_CHECK(onlyKeyLineTouched(lines(original), lines(written)), result);
    for (const auto& o : others)
        FUZZ_CHECK(ReadProfileString(iniFile(), o.first.first, o.first.second, kAbsent) == o.second,
                   "[" + Show(o.first.first) + "] " + Show(o.first.second) + " changed: " + result);
    return 0;
}
