// The real Korvan window as a screen reader sees it: its accessibility tree
// and events read over the real AT-SPI bus with pyatspi's library, while the
// window is worked with the keyboard alone.

#include "support/AtSpi.h"
#include "support/E2eClient.h"
#include "support/PortalTestbed.h"

#include <QDir>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace korvan;
using namespace korvan::test;

namespace {

const QString kPassword = QStringLiteral("secret-7");

struct World : E2eWorld {
    World() : E2eWorld(PortalAccounts(kPassword)) {
        client.setEnv(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    }
    QList<AccessibleObject> tree() const { return AccessibleTree(client.pid()); }
    QString focused() const {
        const auto f = FocusedObject(client.pid());
        return f ? f->role + QLatin1Char(' ') + f->name : QStringLiteral("none");
    }
    // Presses Tab until the focus is on `target` ("role name").
    bool tabTo(const QString& target) {
        for (int i = 0; i < 40; ++i) {
            if (focused() == target)
                return true;
            client.key("Tab");
        }
        return false;
    }
    bool heard(const QStringList& events, const QString& pattern) const {
        return !events.filter(QRegularExpression(pattern)).isEmpty();
    }
};

// Every listed control showing with its role and name; the failures name
// what is missing and print the tree.
void ExpectShowing(const QList<AccessibleObject>& tree,
                   const QList<std::pair<const char*, const char*>>& controls) {
    for (const auto& [role, name] : controls)
        EXPECT_TRUE(FindShowing(tree, QString::fromUtf8(role), QString::fromUtf8(name)))
            << role << " " << name << " in\n"
            << Describe(tree).toStdString();
}

} // namespace

TEST(ScreenReaderE2E, EveryControlReadsWithItsRoleNameAndState) {
    World w;
    ASSERT_TRUE(w.client.start({"log"}));
    w.client.focusWindow();
    ASSERT_TRUE(WaitUntil([&] { return w.focused() == "text 手机号"; }, 30000))
        << w.focused().toStdString();

    QList<AccessibleObject> tree = w.tree();
    ExpectShowing(tree, {{"push button", "登录"},
                         {"push button", "申请"},
                         {"page tab", "网络"},
                         {"page tab", "自助"},
                         {"page tab", "娱乐"},
                         {"page tab", "网址"},
                         {"page tab", "微博"},
                         {"push button", "设置"},
                         {"push button", "手机助手"},
                         {"push button", "意见反馈"},
                         {"push button", "帮助"},
                         {"push button", "关于"},
                         {"push button", "最小化"},
                         {"push button", "关闭"},
                         {"check box", "记住密码"},
                         {"text", "手机号"},
                         {"password text", "密码"}});
    EXPECT_TRUE(FindShowing(tree, "page tab", "网络")->is("selected"));
    EXPECT_FALSE(FindShowing(tree, "check box", "记住密码")->is("checked"));
    // The signal pictures read as the level the caption says (the radio of
    // the test is in reach).
    int levels = 0;
    for (const AccessibleObject& o : tree)
        levels += o.role == "image" && o.is("showing") &&
                  o.name.contains(QRegularExpression(QStringLiteral("^信号强度[:：][弱中好强]$")));
    EXPECT_EQ(levels, 2) << Describe(tree).toStdString();
    // Nothing that acts is left unnamed, and no decoration is read.
    const QStringList named = {"push button",   "page tab", "check box", "text",
                               "password text", "image",    "label"};
    for (const AccessibleObject& o : tree)
        EXPECT_FALSE(o.is("showing") && o.name.isEmpty() && named.contains(o.role))
            << o.describe().toStdString();

    // Space ticks 记住密码, and the screen reader hears it.
    {
        AtSpiListener listener(w.client.pid(), 60);
        w.client.key("Tab Tab");
        ASSERT_EQ(w.focused(), "check box 记住密码");
        w.client.key("space");
        EXPECT_TRUE(WaitUntil(
            [&] { return FindShowing(w.tree(), "check box", "记住密码")->is("checked"); }, 10000));
        EXPECT_TRUE(WaitUntil(
            [&] {
                return w.heard(
                    listener.events(),
                    QStringLiteral("^object:state-changed:checked\t1\tcheck box\t记住密码\t"));
            },
            10000))
            << listener.events().join('\n').toStdString();

        // A notice is announced: Enter on the empty number field.
        w.client.key("shift+Tab shift+Tab Return");
        EXPECT_EQ(w.client.nextNotice(), "warn\t请输入手机号码！");
        EXPECT_TRUE(WaitUntil(
            [&] {
                return w.heard(listener.events(),
                               QStringLiteral("^object:state-changed:showing\t1\talert\t"));
            },
            10000))
            << listener.events().join('\n').toStdString();
        tree = w.tree();
        EXPECT_TRUE(FindShowing(tree, "label", "请输入手机号码！")) << Describe(tree).toStdString();
        ASSERT_TRUE(w.client.dismissMessageBox());
    }

    // 开机启动 reads as the box shows it (no entry yet), and follows it.
    w.client.focusWindow();
    ASSERT_TRUE(w.tabTo("push button 设置")) << w.focused().toStdString();
    w.client.key("Return");
    ASSERT_TRUE(w.tabTo("check box 开机启动")) << w.focused().toStdString();
    ExpectShowing(w.tree(), {{"push button", "检查更新"}});
    EXPECT_FALSE(FindShowing(w.tree(), "check box", "开机启动")->is("checked"));
    w.client.key("space");
    EXPECT_TRUE(WaitUntil(
        [&] { return FindShowing(w.tree(), "check box", "开机启动")->is("checked"); }, 10000));
    EXPECT_TRUE(QDir(w.client.path("config/autostart")).exists());

    // The feedback panel's fields by their labels.
    ASSERT_TRUE(w.tabTo("push button 意见反馈"));
    w.client.key("Return");
    ExpectShowing(w.tree(), {{"text", "反馈内容"}, {"text", "联系方式"}, {"push button", "提交"}});

    // Signed on: 下线, the clock as one value and the gauge as its speed.
    ASSERT_TRUE(w.tabTo("page tab 网络"));
    w.client.key("Return");
    ASSERT_TRUE(w.tabTo("text 手机号"));
    w.client.typeText(kPortalNumberA);
    w.client.key("Tab");
    w.client.typeText(kPassword);
    w.client.key("Return");
    ASSERT_TRUE(WaitUntil([&] { return w.client.log().filter("登录成功").size() == 1; }))
        << w.client.log().join('\n').toStdString();
    QList<AccessibleObject> online;
    EXPECT_TRUE(WaitUntil(
        [&] {
            online = w.tree();
            bool clock = false, gauge = false;
            for (const AccessibleObject& o : online) {
                clock |= o.role == "label" && o.is("showing") &&
                         o.name.contains(
                             QRegularExpression(QStringLiteral("^在线时长 00:00:[0-5][0-9]$")));
                gauge |=
                    o.role == "image" && o.is("showing") &&
                    o.name.contains(QRegularExpression(QStringLiteral("^当前网速 \\d+ KB/S$")));
            }
            return clock && gauge && FindShowing(online, "push button", "下线");
        },
        20000))
        << Describe(online).toStdString();
    // The digits are not read one by one.
    for (const AccessibleObject& o : online)
        EXPECT_FALSE(o.is("showing") && o.role == "label" && o.name == "0")
            << o.describe().toStdString();
}

int main(int argc, char** argv) {
    return RunE2eTests(argc, argv);
}
