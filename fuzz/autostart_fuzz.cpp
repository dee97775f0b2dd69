// The start-at-login entry, read back the way a desktop reads it: GLib's
// key-file parser takes the file, the launcher expands the field codes of
// Exec ("%%" is a percent sign) and splits the result like a shell
// (g_shell_parse_argv). For any program path the result is exactly that
// path as the one argument, and the file holds the one group with its eight
// keys, Path being the working folder, so nothing in a path can add a
// command or a key. A path may be refused instead (an error, no file
// written), but only one holding a control character.

#include "FuzzSupport.h"
#include "core/Errors.h"
#include "platform/linux/XdgAutoStart.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <glib.h>

using namespace korvan;
using namespace korvan::fuzz;

namespace {

QString expandFieldCodes(const QString& exec, bool* ok) {
    QString out;
    *ok = true;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        if (exec[i] != u'%') {
            out += exec[i];
        } else if (i + 1 < exec.size() && exec[i + 1] == u'%') {
            out += u'%';
            ++i;
        } else {
            *ok = false; // a field code the launcher would replace
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    const QString path = QString::fromUtf8(Bytes(data, size));
    // A program path is a file name: no NUL, and no text that UTF-8 cannot hold.
    if (path.contains(QChar(0)) || path.toUtf8() != Bytes(data, size))
        return 0;
    QFile::remove(XdgAutoStart::FilePath());

    XdgAutoStart entry;
    try {
        entry.Write(path);
    } catch (const KorvanError&) {
        const bool control = std::any_of(
            path.begin(), path.end(), [](QChar c) { return c.unicode() < 0x20 || c == u'\x7f'; });
        FUZZ_CHECK(control && !entry.Exists(), "refused " + Show(path));
        return 0;
    }

    QFile file(XdgAutoStart::FilePath());
    FUZZ_CHECK(file.open(QIODevice::ReadOnly), Show(path));
    const QByteArray text = file.readAll();
    const QByteArray detail = Show(path) + " wrote " + Show(text);

    GKeyFile* keys = g_key_file_new();
    GError* error = nullptr;
    const bool loaded = g_key_file_load_from_data(
        keys, text.constData(), static_cast<gsize>(text.size()), G_KEY_FILE_NONE, &error);
    g_clear_error(&error);
    FUZZ_CHECK(loaded, detail);
    gsize groups = 0, count = 0;
    g_strfreev(g_key_file_get_groups(keys, &groups));
    g_strfreev(g_key_file_get_keys(keys, "Desktop Entry", &count, nullptr));
    FUZZ_CHECK(groups == 1 && count == 8, detail);
    gchar* folder = g_key_file_get_string(keys, "Desktop Entry", "Path", nullptr);
    const bool here = folder != nullptr && QString::fromUtf8(folder) == QDir::currentPath();
    g_free(folder);
    FUZZ_CHECK(here, detail);
    gchar* exec = g_key_file_get_string(keys, "Desktop Entry", "Exec", nullptr);
    g_key_file_free(keys);
    FUZZ_CHECK(exec != nullptr, detail);
    bool ok = false;
    const QString command = expandFieldCodes(QString::fromUtf8(exec), &ok);
    g_free(exec);
    FUZZ_CHECK(ok, detail);

    gint argc = 0;
    gchar** argv = nullptr;
    const bool split =
        g_shell_parse_argv(command.toUtf8().constData(), &argc, &argv, &error) != FALSE;
    g_clear_error(&error);
    const bool exact = split && argc == 1 && QString::fromUtf8(argv[0]) == path;
    g_strfreev(argv);
    FUZZ_CHECK(exact, detail);
    return 0;
}
