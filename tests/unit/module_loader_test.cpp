// The checks the module loader makes from the file alone, before anything
// of a module runs: who could have put it there, and the interface it was
// built for.

#include "ModuleInterfaces.h"
#include "core/Errors.h"
#include "core/ModuleLoader.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace korvan;

namespace {

QByteArray path(const QString& p) {
    return QFile::encodeName(p);
}

} // namespace

// A file counts as the user's when it and every folder from its own up to
// the one holding the program folder are this user's or root's and no one
// else may write to them; a sticky folder (as /tmp) lets no one else
// replace what lies in it.
TEST(ModuleLoader, OnlyFilesNoOtherUserCouldHavePutInPlace) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give files to another user";
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const uid_t other = nobody->pw_uid;
    // top/bin holds the program; modules lie in top/bin and top/lib/korvan.
    struct Case {
        const char* name;
        std::function<void(const QString& top)> setUp;
        QString file;     // relative to top
        const char* says; // empty: trusted
    } cases[] = {
        {"beside the program", {}, "bin/m.so", ""},
        {"under lib", {}, "lib/korvan/m.so", ""},
        {"not there yet", {}, "lib/korvan/none.so", ""},
        {"file of another user",
         [&](const QString& t) { ::chown(path(t + "/lib/korvan/m.so"), other, 0); },
         "lib/korvan/m.so", "文件属于其他用户"},
        {"file writable by the group",
         [](const QString& t) { ::chmod(path(t + "/bin/m.so"), 0664); }, "bin/m.so",
         "文件可被其他用户写入"},
        {"folder of another user",
         [&](const QString& t) { ::chown(path(t + "/lib/korvan"), other, 0); }, "lib/korvan/m.so",
         "/lib/korvan 属于其他用户"},
        {"a folder higher up writable by all",
         [](const QString& t) { ::chmod(path(t + "/lib"), 0777); }, "lib/korvan/none.so",
         "/lib 可被其他用户写入"},
        {"the common folder writable by all, sticky",
         [](const QString& t) { ::chmod(path(t), 01777); }, "lib/korvan/m.so", ""},
        {"the common folder writable by all", [](const QString& t) { ::chmod(path(t), 0777); },
         "lib/korvan/m.so", "可被其他用户写入"},
        {"a link another user made",
         [&](const QString& t) {
             ::symlink(path(t + "/bin/m.so"), path(t + "/lib/korvan/link.so"));
             ::lchown(path(t + "/lib/korvan/link.so"), other, 0);
         },
         "lib/korvan/link.so", "链接属于其他用户"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString top = dir.path();
        ASSERT_TRUE(QDir().mkpath(top + "/bin") && QDir().mkpath(top + "/lib/korvan"));
        for (const char* f : {"/bin/m.so", "/lib/korvan/m.so"}) {
            QFile file(top + f);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        ::chmod(path(top + "/lib"), 0755);
        if (c.setUp)
            c.setUp(top);
        const QString why = UntrustedReason(top + "/" + c.file, top + "/bin");
        if (*c.says == 0)
            EXPECT_TRUE(why.isEmpty()) << why.toStdString();
        else
            EXPECT_TRUE(why.contains(QString::fromUtf8(c.says))) << why.toStdString();
    }
}

// The identity is read from the file's program headers: what the dynamic
// loader itself goes by, and what stripping keeps.
TEST(ModuleLoader, InterfaceIsReadFromTheFileStrippedOrNot) {
    const QString build = QStringLiteral(KORVAN_BUILD_DIR);
    EXPECT_EQ(ModuleInterfaceOf(build + "/korvan-services.so"), KORVAN_SERVICES_INTERFACE);
    EXPECT_EQ(ModuleInterfaceOf(build + "/korvan-webengine.so"), KORVAN_ENGINE_INTERFACE);
    EXPECT_NE(ModuleInterfaceOf(build + "/tests/foreign_engine_module.so"),
              KORVAN_ENGINE_INTERFACE);
    EXPECT_EQ(QByteArray(KORVAN_ENGINE_INTERFACE).size(), 64);
    EXPECT_NE(QByteArray(KORVAN_ENGINE_INTERFACE), QByteArray(KORVAN_SERVICES_INTERFACE));

    QTemporaryDir dir;
    const QString stripped = dir.filePath("stripped.so");
    ASSERT_EQ(QProcess::execute("strip", {"--strip-all", "--remove-section=.comment", "-o",
                                          stripped, build + "/tests/planted_engine_module.so"}),
              0);
    EXPECT_EQ(ModuleInterfaceOf(stripped), KORVAN_ENGINE_INTERFACE);

    // A position-independent file without the note (this test) has no
    // identity; a file that is not a library is an error that names it.
    EXPECT_EQ(ModuleInterfaceOf(QStringLiteral("/proc/self/exe")), QByteArray());
    const QString text = dir.filePath("text.so");
    QFile f(text);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not an ELF file");
    f.close();
    try {
        ModuleInterfaceOf(text);
        ADD_FAILURE() << "no error";
    } catch (const KorvanError& e) {
        EXPECT_TRUE(e.message().contains(text)) << e.message().toStdString();
    }
}
