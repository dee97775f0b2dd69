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
        QDir().mkpath(QStringLiteral("images"));
        QImage dot(4, 4, QImage::Format_ARGB32);
        dot.fill(Qt::blue);
        for (const char* name : {"checked.png", "checknull.png"})
            ASSERT_TRUE(dot.save(QStringLiteral("images/") + QLatin1String(name)));
        platform.autoStart = std::make_unique<XdgAutoStart>();
        form = std::make_unique<TMainForm>(endpoints, platform, clock, notifier, 0);
    }
    void TearDown() override { qunsetenv("XDG_CONFIG_HOME"); }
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

TEST_F(AutoStartSwitch, OffOnOffOnWritesAndRemovesTheEntry) {
    // The design shows the box on while no entry exists: the first click
    // switches it off and removes nothing, harmlessly.
    ASSERT_EQ(form->ImageAutoRun->Tag, 1);
    click();
    EXPECT_EQ(form->ImageAutoRun->Tag, 0);
    EXPECT_EQ(form->ImageAutoRun->PictureFile(), QStringLiteral("checknull.png"));
    EXPECT_FALSE(QFile::exists(entry()));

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
    click(); // on again
    EXPECT_TRUE(QFile::exists(entry()));
    EXPECT_TRUE(notifier.errors.isEmpty());
}

TEST_F(AutoStartSwitch, UnwritableFolderIsReportedAfterTheBoxChanged) {
    // A plain file where the autostart folder should be: nothing can be
    // created there, whoever runs the test.
    QFile blocker(config.path() + QStringLiteral("/autostart"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    form->ImageAutoRun->Tag = 0;
    click();
    EXPECT_EQ(form->ImageAutoRun->Tag, 1);
    EXPECT_EQ(form->ImageAutoRun->PictureFile(), QStringLiteral("checked.png"));
    ASSERT_EQ(notifier.errors.size(), 1);
    EXPECT_TRUE(notifier.errors[0].contains(QStringLiteral("开机启动")));
}

TEST_F(AutoStartSwitch, MissingCheckPictureStopsBeforeTheEntryIsTouched) {
    QFile::remove(QStringLiteral("images/checked.png"));
    form->ImageAutoRun->Tag = 0;
    click();
    EXPECT_EQ(form->ImageAutoRun->Tag, 1);
    EXPECT_EQ(notifier.errors.size(), 1);
    EXPECT_FALSE(QFile::exists(entry()));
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

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
