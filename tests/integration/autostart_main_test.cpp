// The start-at-login switch on the settings panel against real XDG autostart
// files in a temporary configuration folder.
#include "core/Clock.h"
#include "core/Endpoints.h"
#include "platform/Platform.h"
#include "platform/linux/XdgAutoStart.h"
#include "support/Fakes.h"
#include "support/TestSupport.h"
#include "ui/MainForm.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <functional>
#include <glib.h>
#include <gtest/gtest.h>

using namespace korvan;

namespace {

QString readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

class AutoStartSwitch : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(config.isValid());
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
        LayPictures();
        platform.autoStart = std::make_unique<XdgAutoStart>();
        form = std::make_unique<TMainForm>(endpoints, platform, clock, notifier, 0);
    }
    void TearDown() override { qunsetenv("XDG_CONFIG_HOME"); }
    static void LayPictures() {
        QDir().mkpath(QStringLiteral("images"));
        QImage dot(4, 4, QImage::Format_ARGB32);
        dot.fill(Qt::blue);
        for (const char* name : {"checked.png", "checknull.png"})
            ASSERT_TRUE(dot.save(QStringLiteral("images/") + QLatin1String(name)));
    }
    void click() { emit form->ImageAutoRun->clicked(); }
    QString entry() const { return config.path() + QStringLiteral("/autostart/Korvan.desktop"); }

    test::ScopedWorkingDir cwd;
    QTemporaryDir config;
    Platform platform;
    const Endpoints endpoints{Endpoints::buildDefaults()};
    SystemClock clock;
    test::FakeNotifier notifier;
    std::unique_ptr<TMainForm> form;
};

} // namespace

TEST_F(AutoStartSwitch, BoxShowsTheEntryAtStartAndAfterEveryClick) {
    // A first start: no entry, so the box shows off (the design's window
    // starts with it on).
    form->LoadUserData();
    EXPECT_EQ(form->ImageAutoRun->Tag, 0);
    EXPECT_EQ(form->ImageAutoRun->PictureFile(), QStringLiteral("checknull.png"));

    click(); // on: the folder does not exist yet and is created
    EXPECT_EQ(form->ImageAutoRun->Tag, 1);
    EXPECT_EQ(form->ImageAutoRun->PictureFile(), QStringLiteral("checked.png"));
    const QString text = readAll(entry());
    EXPECT_TRUE(text.startsWith(QStringLiteral("[Desktop Entry]\n"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\nExec=\"") +
                              QCoreApplication::applicationFilePath() + QStringLiteral("\"\n")))
        << text.toStdString();
    // The login's start runs where this run works.
    EXPECT_TRUE(text.contains(QStringLiteral("\nPath=") + QDir::currentPath() + "\n"))
        << text.toStdString();
    EXPECT_TRUE(platform.autoStart->Exists());

    click(); // off
    EXPECT_FALSE(QFile::exists(entry()));
    EXPECT_EQ(form->ImageAutoRun->Tag, 0);
    click(); // on again
    EXPECT_TRUE(QFile::exists(entry()));
    EXPECT_TRUE(notifier.errors.isEmpty());

    // The next start finds the entry and shows it, with or without User.dat.
    TMainForm next(endpoints, platform, clock, notifier, 0);
    next.ImageAutoRun->Tag = 0;
    next.LoadUserData();
    EXPECT_EQ(next.ImageAutoRun->Tag, 1);
    EXPECT_EQ(next.ImageAutoRun->PictureFile(), QStringLiteral("checked.png"));
}

// Whatever fails on the way, the box ends showing what is there: an entry
// that could not be written is not shown as on, and the user is told.
TEST_F(AutoStartSwitch, FailedClicksLeaveTheBoxShowingTheEntryAsItIs) {
    const QString folder = config.path() + QStringLiteral("/autostart");
    struct Case {
        const char* name;
        std::function<void()> breakIt;
    } cases[] = {
        // Nothing can be created there, whoever runs the test.
        {"a plain file where the autostart folder should be",
         [&] {
             QFile blocker(folder);
             ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
         }},
        {"the check picture missing: the entry is never touched",
         [] { QFile::remove(QStringLiteral("images/checked.png")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(folder);
        LayPictures();
        c.breakIt();
        form->LoadUserData();
        ASSERT_EQ(form->ImageAutoRun->Tag, 0);
        click();
        EXPECT_EQ(form->ImageAutoRun->Tag, 0);
        EXPECT_EQ(form->ImageAutoRun->PictureFile(), QStringLiteral("checknull.png"));
        EXPECT_FALSE(QFile::exists(entry()));
        ASSERT_EQ(notifier.errors.size(), 1);
        notifier.errors.clear();
    }
}

TEST_F(AutoStartSwitch, PathOfTheWorkingFolderIsADesktopString) {
    const QString odd = QStringLiteral("a\\b\nc\td");
    ASSERT_TRUE(QDir().mkdir(odd));
    ASSERT_TRUE(QDir::setCurrent(odd));
    platform.autoStart->Write(QStringLiteral("/opt/k/Korvan"));
    QDir::setCurrent(cwd.path());
    EXPECT_TRUE(readAll(entry()).contains(QStringLiteral("\nPath=") + cwd.path() +
                                          QStringLiteral("/a\\\\b\\nc\\td\n")))
        << readAll(entry()).toStdString();
}

TEST(XdgAutoStartExec, QuotesAndEscapesThePath) {
    EXPECT_EQ(XdgAutoStart::ExecValue(QStringLiteral("/opt/Korvan/Korvan")),
              QStringLiteral("\"/opt/Korvan/Korvan\""));
    // In the file: a quoted argument whose ", $ and \ are escaped, then the
    // string escaping of the backslashes; % doubled for field codes.
    EXPECT_EQ(XdgAutoStart::ExecValue(QStringLiteral("/a b/1$\"%\\x")),
              QStringLiteral("\"/a b/1\\\\$\\\\\"%%\\\\\\\\x\""));
}

namespace {

// The program a desktop would start from the entry: the Exec value as GLib's
// key-file parser reads it, its field codes expanded ("%%" is a "%"), split
// into arguments by GLib's shell rules, as GDesktopAppInfo does. Also the
// entry's groups and keys, which no path may add to.
struct ReadBack {
    QStringList argv;
    QStringList groups;
    QStringList keys;
    QString error;
};

ReadBack readWithGLib(const QString& file) {
    ReadBack r;
    GKeyFile* kf = g_key_file_new();
    GError* err = nullptr;
    if (!g_key_file_load_from_file(kf, QFile::encodeName(file).constData(), G_KEY_FILE_NONE,
                                   &err)) {
        r.error = QString::fromUtf8(err->message);
        g_error_free(err);
        g_key_file_free(kf);
        return r;
    }
    gchar** groups = g_key_file_get_groups(kf, nullptr);
    for (gchar** g = groups; *g; ++g)
        r.groups << QString::fromUtf8(*g);
    g_strfreev(groups);
    gchar** keys = g_key_file_get_keys(kf, "Desktop Entry", nullptr, nullptr);
    for (gchar** k = keys; k && *k; ++k)
        r.keys << QString::fromUtf8(*k);
    g_strfreev(keys);
    gchar* exec = g_key_file_get_string(kf, "Desktop Entry", "Exec", &err);
    if (!exec) {
        r.error = QString::fromUtf8(err->message);
        g_error_free(err);
        g_key_file_free(kf);
        return r;
    }
    QByteArray expanded;
    for (const char* p = exec; *p; ++p) {
        if (p[0] == '%' && p[1] == '%')
            ++p;
        expanded += *p;
    }
    g_free(exec);
    gint argc = 0;
    gchar** argv = nullptr;
    if (g_shell_parse_argv(expanded.constData(), &argc, &argv, &err)) {
        for (gint i = 0; i < argc; ++i)
            r.argv << QString::fromUtf8(argv[i]);
        g_strfreev(argv);
    } else {
        r.error = QString::fromUtf8(err->message);
        g_error_free(err);
    }
    g_key_file_free(kf);
    return r;
}

} // namespace

TEST(XdgAutoStartExec, EveryPathReadsBackAsItselfAndAddsNoKey) {
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    const QString paths[] = {
        QStringLiteral("/opt/Korvan/Korvan"),
        QStringLiteral("/home/李雷/无线 宽带/Korvan"),
        QStringLiteral("/a b/1$\"`%%%u\\x;&|*?#()<>~'"),
        // A desktop would run /opt/evil if the newlines went in as they are.
        QStringLiteral("/opt/x\nExec=/opt/evil\n#/Korvan"),
        QStringLiteral("/opt/x\r\nExec=/opt/evil\r\n[Desktop Entry]\nExec=/opt/evil"),
        QStringLiteral("/opt/tab\there/\\n/Korvan"),
    };
    XdgAutoStart entry;
    for (const QString& path : paths) {
        SCOPED_TRACE(path.toStdString());
        ASSERT_NO_THROW(entry.Write(path));
        const ReadBack r = readWithGLib(XdgAutoStart::FilePath());
        EXPECT_EQ(r.error, QString());
        EXPECT_EQ(r.argv, QStringList{path});
        EXPECT_EQ(r.groups, QStringList{QStringLiteral("Desktop Entry")});
        EXPECT_EQ(r.keys, (QStringList{"Type", "Name", "Comment", "Icon", "Exec", "Path",
                                       "Terminal", "X-GNOME-Autostart-enabled"}));
    }
    // Named and drawn as the menu entry: the session settings show it so.
    {
        QFile f(XdgAutoStart::FilePath());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray text = f.readAll();
        EXPECT_TRUE(text.contains("\nName=Tessaly\n") && text.contains("\nIcon=korvan\n"))
            << text.toStdString();
    }

    // The format cannot hold the other control characters: refused with a
    // message, and the entry written before stays as it was.
    const QByteArray before = [] {
        QFile f(XdgAutoStart::FilePath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    for (const char16_t c : {u'\x01', u'\x1b', u'\x7f'}) {
        try {
            entry.Write(QStringLiteral("/opt/x") + QChar(c) + QStringLiteral("y/Korvan"));
            ADD_FAILURE() << "control character " << int(c) << " was written";
        } catch (const KorvanError& e) {
            EXPECT_TRUE(e.message().contains(QStringLiteral("开机启动"))) << e.what();
        }
    }
    QFile f(XdgAutoStart::FilePath());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
    qunsetenv("XDG_CONFIG_HOME");
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
