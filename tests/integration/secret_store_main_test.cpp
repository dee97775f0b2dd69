// The remembered password in a real Secret Service (gnome-keyring on the
// test's own session bus), and the clear failures when there is none, when
// its bus is stopped and when the keyring is locked: each within the call's
// limit, and nothing ever prompts.

#include "core/Clock.h"
#include "core/Endpoints.h"
#include "core/Errors.h"
#include "platform/Platform.h"
#include "services/LibsecretStore.h"
#include "support/BusDaemon.h"
#include "support/Fakes.h"
#include "support/Keyring.h"
#include "support/TestSupport.h"
#include "ui/MainForm.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace korvan;
using ::testing::Contains;

namespace {

const qint64 kLimit = LibsecretStore::kCallLimit.count();

// The message of the KorvanError that f raises, or "(none)".
QString failureOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const KorvanError& e) {
        return e.message();
    }
    return QStringLiteral("(none)");
}

// The store, lookup and remove of one key, each expected to fail with its
// operation's prefix and `reason` within the call's limit.
void expectEachCallFails(LibsecretStore& store, const QString& reason,
                         const QString& removeReason) {
    const QString key = QStringLiteral("/home/u/a/User.dat");
    struct Case {
        const char* call;
        std::function<void()> run;
        QString message;
    };
    const Case cases[] = {
        {"Store", [&] { store.Store(key, QStringLiteral("pw")); },
         QStringLiteral("保存密码失败：") + reason},
        {"Lookup", [&] { store.Lookup(key); }, QStringLiteral("读取密码失败：") + reason},
        {"Remove", [&] { store.Remove(key); }, QStringLiteral("删除密码失败：") + removeReason},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        QElapsedTimer t;
        t.start();
        EXPECT_EQ(failureOf(c.run), c.message);
        EXPECT_LT(t.elapsed(), kLimit + 2000);
    }
}

// The window's start-up, in the current folder, with a User.dat that asks
// for the kept password: it completes within the store's limit and logs why
// the password is empty.
void expectStartupCompletes(const QString& reason) {
    QFile userDat(QStringLiteral("User.dat"));
    ASSERT_TRUE(userDat.open(QIODevice::WriteOnly));
    QByteArray record(43, '\0');
    record[0] = 3;
    record.replace(1, 3, "138");
    record[42] = 1;
    userDat.write(record);
    userDat.close();

    test::LogCapture log;
    Platform platform;
    platform.secretStore = std::make_unique<LibsecretStore>();
    test::FakeNotifier notifier;
    const Endpoints endpoints{Endpoints::buildDefaults()};
    SystemClock clock;
    TMainForm form(endpoints, platform, clock, notifier, 1);
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(form.FormCreate());
    EXPECT_LT(t.elapsed(), kLimit + 2000);
    EXPECT_EQ(form.EditNumber->text(), QStringLiteral("138"));
    EXPECT_EQ(form.EditPassword->text(), QString());
    EXPECT_THAT(log.lines(),
                Contains(QStringLiteral("读取密码,exception:读取密码失败：") + reason));
    EXPECT_TRUE(notifier.warnings.isEmpty() && notifier.errors.isEmpty());
}

// Keeps the session bus address and puts it back.
struct SessionBusAddress {
    QByteArray saved = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    ~SessionBusAddress() { qputenv("DBUS_SESSION_BUS_ADDRESS", saved); }
};

struct KeyringHome {
    KeyringHome() {
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_DATA_HOME", (home.path() + "/.local/share").toUtf8());
    }
    QTemporaryDir home;
};

} // namespace

// Runs first, before anything in this process has reached the session bus.
TEST(SecretStore, NoSecretServiceIsAFailureNotAnEmptyPassword) {
    SessionBusAddress keep;
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/korvan-test-bus");
    LibsecretStore store;
    EXPECT_THROW(store.Store("/tmp/User.dat", "pw"), KorvanError);
    EXPECT_THROW(store.Lookup("/tmp/User.dat"), KorvanError);
    EXPECT_THROW(store.Remove("/tmp/User.dat"), KorvanError);
}

// A session bus that takes the connection and never answers held every call,
// and with it the window's start-up, for good.
TEST(SecretStore, AStoppedSessionBusFailsEachCallWithinTheLimit) {
    test::BusDaemon bus;
    QString error;
    ASSERT_TRUE(bus.start(&error)) << error.toStdString();
    ASSERT_TRUE(bus.pause());
    SessionBusAddress keep;
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
    LibsecretStore store;
    expectEachCallFails(store, LibsecretStore::kNoAnswer, LibsecretStore::kNoAnswer);
    test::ScopedWorkingDir cwd;
    expectStartupCompletes(LibsecretStore::kNoAnswer);
}

// One keyring daemon for the tests below: a second one in the same session
// would not get the service's name.
class Keyring : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        home = new KeyringHome;
        keyring = new test::KeyringDaemon;
        started = keyring->start(&error);
    }
    static void TearDownTestSuite() {
        delete keyring;
        delete home;
    }
    void SetUp() override { ASSERT_TRUE(started) << error.toStdString(); }

    static inline KeyringHome* home = nullptr;
    static inline test::KeyringDaemon* keyring = nullptr;
    static inline bool started = false;
    static inline QString error;
};

TEST_F(Keyring, RoundTripPerUserDatPath) {
    LibsecretStore store;
    const QString a = "/home/u/a/User.dat", b = "/home/u/b/User.dat";
    const QString odd = QStringLiteral(" p\"w'\\</script>密码 ");
    EXPECT_EQ(store.Lookup(a), std::nullopt);
    store.Store(a, odd);
    store.Store(b, "other");
    EXPECT_EQ(store.Lookup(a), odd);
    EXPECT_EQ(store.Lookup(b), QStringLiteral("other"));
    store.Store(a, "replaced");
    EXPECT_EQ(store.Lookup(a), QStringLiteral("replaced"));
    store.Remove(a);
    EXPECT_EQ(store.Lookup(a), std::nullopt);
    EXPECT_NO_THROW(store.Remove(a)); // nothing there is not an error
    EXPECT_EQ(store.Lookup(b), QStringLiteral("other"));
    store.Remove(b);
}

// Locked (as when the session's screen locks): libsecret's password calls
// would raise an unlock dialog and wait on it, and its clear would skip the
// locked item and report success. Here each call fails saying the keyring is
// locked, asks nothing, and the password asked to be removed is still there
// (so saying it was not removed is true). Last: it leaves the keyring locked.
TEST_F(Keyring, ALockedKeyringIsAFailureThatSaysSoAndNeverPrompts) {
    test::ScopedWorkingDir cwd;
    LibsecretStore store;
    const QString key = QStringLiteral("/home/u/a/User.dat");
    store.Store(key, QStringLiteral("kept"));
    store.Store(QDir::current().absoluteFilePath(QStringLiteral("User.dat")),
                QStringLiteral("kept"));

    test::PromptWatch prompts;
    ASSERT_TRUE(keyring->lock());
    expectEachCallFails(store, LibsecretStore::kLocked,
                        LibsecretStore::kLocked + QStringLiteral("，已保存的密码未能删除"));
    expectStartupCompletes(LibsecretStore::kLocked);
    EXPECT_EQ(prompts.calls(), QString());
    EXPECT_EQ(keyring->items(key), (std::pair{0, 1})) << "unlocked, locked";
}

int main(int argc, char** argv) {
    test::RunOnOwnSessionBus(argc, argv);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
