// The real Korvan window under Xvfb driven with the keyboard alone: the
// window is given the keyboard focus as a window manager gives it, and from
// then on only keys are pressed. Where the focus is comes from the AT-SPI
// bus, as a screen reader hears it.

#include "support/AtSpi.h"
#include "support/E2eClient.h"
#include "support/PortalTestbed.h"

#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>

using namespace korvan;
using namespace korvan::test;

namespace {

const QString kPassword = QStringLiteral("a\"b'c\\</script>");

struct World : E2eWorld {
    World() : E2eWorld(PortalAccounts(kPassword)) {
        client.setEnv(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    }
    void start() {
        ASSERT_TRUE(client.start({"log"}));
        client.focusWindow();
        // On the bus with the focus in the number field.
        ASSERT_TRUE(WaitUntil([&] { return focused() == "text 手机号"; }, 30000))
            << focused().toStdString();
    }
    // "role name" of the object with the focus.
    QString focused() const {
        const auto f = FocusedObject(client.pid());
        return f ? f->role + QLatin1Char(' ') + f->name : QStringLiteral("none");
    }
    int signOns() const { return client.log().filter(QStringLiteral("登录成功")).size(); }
    int posts() const { return testbed->count("POST /login.do"); }
    // The page tabs marked selected.
    QStringList selectedTabs() const {
        QStringList out;
        for (const AccessibleObject& o : AccessibleTree(client.pid()))
            if (o.role == "page tab" && o.is("selected"))
                out << o.name;
        return out;
    }
    bool showing(const QString& role, const QString& name) const {
        return FindShowing(AccessibleTree(client.pid()), role, name).has_value();
    }
};

} // namespace

TEST(KeyboardE2E, NumberTabPasswordEnterSignsOnAndEnterOnLogoffSignsOff) {
    World w;
    w.start();
    w.client.typeText(kPortalNumberA);
    w.client.key("Tab");
    w.client.typeText(kPassword);
    w.client.key("Return");
    ASSERT_TRUE(WaitUntil([&] { return w.client.log().filter("A类用户登录成功").size() == 1; }))
        << w.client.log().join('\n').toStdString();
    const QByteArray post = w.testbed->rawRequest("POST /login.do");
    const QByteArray body = post.mid(post.indexOf("\r\n\r\n") + 4);
    EXPECT_EQ(FormField(body, "username"), kPortalNumberA);
    EXPECT_EQ(FormField(body, "password"), kPassword);

    // Signed on, the keyboard waits on 下线, the online panel's first control.
    EXPECT_TRUE(WaitUntil([&] { return w.focused() == "push button 下线"; }, 10000))
        << w.focused().toStdString();
    w.client.key("Return");
    ASSERT_TRUE(WaitUntil([&] { return w.testbed->count("GET /logout.do") == 1; }));
    EXPECT_TRUE(w.client.notices().isEmpty()) << w.client.notices().join('\n').toStdString();
}

TEST(KeyboardE2E, TabVisitsThePanelThenTheTabsAndIconsAndEachTabOpensWithTheKeyboard) {
    World w;
    w.start();
    const QStringList order = {
        "text 手机号",          "password text 密码", "check box 记住密码", "push button 登录",
        "push button 申请",     "page tab 网络",      "page tab 自助",      "page tab 娱乐",
        "page tab 网址",        "page tab 微博",      "push button 设置",   "push button 手机助手",
        "push button 意见反馈", "push button 帮助",   "push button 关于",   "push button 广告",
        "push button 最小化",   "push button 关闭",   "text 手机号"};
    QStringList seen{w.focused()};
    for (qsizetype i = 1; i < order.size(); ++i) {
        w.client.key("Tab");
        seen << w.focused();
    }
    EXPECT_EQ(seen.join(" | ").toStdString(), order.join(" | ").toStdString());
    w.client.key("shift+Tab");
    EXPECT_EQ(w.focused(), "push button 关闭");

    // To 网络, then each tab in turn: the arrow moves, Enter opens.
    w.client.key("Tab Tab Tab Tab Tab Tab");
    ASSERT_EQ(w.focused(), "page tab 网络");
    for (const char* tab : {"网络", "自助", "娱乐", "网址"}) {
        SCOPED_TRACE(tab);
        ASSERT_EQ(w.focused(), QStringLiteral("page tab ") + QString::fromUtf8(tab));
        w.client.key("Return");
        EXPECT_TRUE(WaitUntil([&] { return w.selectedTabs() == QStringList{tab}; }, 10000))
            << w.selectedTabs().join(' ').toStdString();
        EXPECT_EQ(w.showing("text", "手机号"), QByteArray(tab) == "网络");
        w.client.key("Right");
    }
    ASSERT_EQ(w.focused(), "page tab 微博");
    w.client.key("space");
    EXPECT_TRUE(WaitUntil([&] { return w.client.openedUrls().size() == 1; }, 10000));
    // The arrows wrap around; Space opens as Enter does.
    w.client.key("Right");
    EXPECT_EQ(w.focused(), "page tab 网络");
    w.client.key("Left Left");
    EXPECT_EQ(w.focused(), "page tab 网址");
    w.client.key("Right Right space");
    EXPECT_TRUE(WaitUntil([&] { return w.selectedTabs() == QStringList{"网络"}; }, 10000));
    EXPECT_TRUE(w.showing("text", "手机号"));

    // A tool icon opens its panel, whose controls come first in the Tab order.
    w.client.key("Tab Return");
    EXPECT_TRUE(WaitUntil([&] { return w.showing("check box", "开机启动"); }, 10000));
    EXPECT_EQ(w.focused(), "push button 设置");
    w.client.key("shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab");
    EXPECT_EQ(w.focused(), "push button 检查更新");
    w.client.key("shift+Tab");
    EXPECT_EQ(w.focused(), "check box 开机启动");
    EXPECT_TRUE(w.client.notices().isEmpty()) << w.client.notices().join('\n').toStdString();
}

// Enter on an empty number or password answers as a click on 登录 does;
// Enter pressed fast and again, typing and Tab while a logon runs and its
// panel changes start no second logon and break nothing.
TEST(KeyboardE2E, BadInputAnswersAsAClickDoesAndStartsOneLogon) {
    World w;
    w.start();
    w.client.key("Return");
    EXPECT_EQ(w.client.nextNotice(), "warn\t请输入手机号码！");
    ASSERT_TRUE(w.client.dismissMessageBox());
    EXPECT_EQ(w.posts(), 0);

    // A number and no password: the logon runs and the portal refuses it.
    w.client.focusWindow();
    ASSERT_TRUE(WaitUntil([&] { return w.focused() == "text 手机号"; }, 10000))
        << w.focused().toStdString();
    w.client.typeText(kPortalNumberA);
    w.client.key("Return");
    ASSERT_TRUE(WaitUntil([&] {
        return w.client.log().endsWith(
            "webBrowserLogin.LocationURL=http://127.0.0.1:8001/showlogin.do?error=1");
    })) << w.client.log().join('\n').toStdString();
    EXPECT_EQ(w.posts(), 1);
    const QByteArray post = w.testbed->rawRequest("POST /login.do");
    EXPECT_EQ(FormField(post.mid(post.indexOf("\r\n\r\n") + 4), "password"), QString());
    EXPECT_EQ(w.signOns(), 0);
    // The keyboard is back in the field it was in.
    EXPECT_TRUE(WaitUntil([&] { return w.focused() == "text 手机号"; }, 10000))
        << w.focused().toStdString();

    // Enter five times in a row, then keys and Tab until signed on.
    w.client.key("Tab");
    w.client.typeText(kPassword);
    w.client.key("Return Return Return Return Return");
    QElapsedTimer t;
    t.start();
    while (w.signOns() == 0 && t.elapsed() < 60000) {
        w.client.typeText(QStringLiteral("7"));
        w.client.key("Tab");
    }
    ASSERT_EQ(w.signOns(), 1) << w.client.log().join('\n').toStdString();
    for (int i = 0; i < 10; ++i)
        w.client.key("Tab");
    QThread::msleep(2000);
    EXPECT_EQ(w.signOns(), 1);
    EXPECT_EQ(w.posts(), 2);
    EXPECT_TRUE(w.client.windowInfo().has_value());
    EXPECT_EQ(w.client.process().state(), QProcess::Running);
    EXPECT_EQ(w.client.notices(), QStringList{"warn\t请输入手机号码！"});
}

int main(int argc, char** argv) {
    return RunE2eTests(argc, argv);
}
