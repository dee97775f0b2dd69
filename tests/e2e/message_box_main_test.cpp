// The client's message boxes on a real X server, as the user and the window
// manager see them: the title of the X window is exactly the caption (Qt
// adds nothing to it), and Qt's own button text is Chinese.

#include "support/TestSupport.h"
#include "support/X11Tools.h"
#include "ui/QtNotifier.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace korvan;

namespace {

struct SeenBox {
    QString widgetTitle;
    QString buttonText;
    QString xTitle;
};

// Shows one box through the notifier and reads it while it waits for the
// user, then answers it the way the user would (its one button).
SeenBox Show(void (QtNotifier::*show)(const QString&)) {
    SeenBox seen;
    QTimer::singleShot(0, [&] {
        QMessageBox* box = nullptr;
        const bool shown = test::WaitFor(
            [&] {
                QApplication::processEvents();
                box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                return box && !test::windowsOfPid(getpid()).empty();
            },
            10000);
        if (!shown) {
            ADD_FAILURE() << "no message box appeared";
            if (box)
                box->reject();
            return;
        }
        seen.widgetTitle = box->windowTitle();
        if (QAbstractButton* ok = box->button(QMessageBox::Ok))
            seen.buttonText = ok->text();
        for (const test::WindowInfo& w : test::windowsOfPid(getpid()))
            if (w.mapped)
                seen.xTitle = w.title;
        box->button(QMessageBox::Ok)->click();
    });
    QtNotifier notifier;
    (notifier.*show)(QStringLiteral("请填写反馈内容！"));
    return seen;
}

} // namespace

TEST(MessageBoxes, CarryTheirCaptionExactlyAndAChineseButton) {
    const struct {
        const char* name;
        void (QtNotifier::*show)(const QString&);
        QString title;
    } cases[] = {
        {"notice", &QtNotifier::warn, QStringLiteral("提示")},
        {"plain message", &QtNotifier::showMessage, QStringLiteral("Tessaly")},
        {"standard error box", &QtNotifier::showError, QStringLiteral("Tessaly")},
    };
    for (const auto& c : cases) {
        const SeenBox seen = Show(c.show);
        EXPECT_EQ(seen.widgetTitle, c.title) << c.name;
        EXPECT_EQ(seen.xTitle, c.title) << c.name;
        EXPECT_EQ(seen.buttonText, QStringLiteral("确定")) << c.name;
    }
}

int main(int argc, char** argv) {
    // No locale of the test's: the client's own fallback, Chinese, applies.
    qunsetenv("LC_ALL");
    qunsetenv("LC_MESSAGES");
    qputenv("LANG", "C.UTF-8");
    QApplication app(argc, argv);
    // Set as the client sets it: a display name would end every title.
    QApplication::setApplicationName(QStringLiteral("Korvan"));
    InstallQtTranslations();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
