// The operator's addresses at configure time: a build left with the
// testbed's loopback addresses is warned about loudly (naming the -D
// settings and docs/DISTRIBUTING.md) and knows itself as a testbed build; a
// build given the operator's addresses hears none of it. The project's own
// settings file and build header, configured in a project of their own (no
// compiler needed), as the real configure does.

#include "BuildInfo.h"
#include "core/Version.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace korvan;
using namespace korvan::test;

namespace {

struct Configured {
    int code = -1;
    QString output;
    QByteArray header; // the generated BuildInfo.h
};

Configured configure(const QStringList& settings) {
    QTemporaryDir dir;
    QFile lists(dir.filePath(QStringLiteral("CMakeLists.txt")));
    EXPECT_TRUE(lists.open(QIODevice::WriteOnly));
    lists.write(QStringLiteral("cmake_minimum_required(VERSION 3.25)\n"
                               "project(settings VERSION 1.0.0 LANGUAGES NONE)\n"
                               "include(%1/cmake/Endpoints.cmake)\n"
                               "configure_file(%1/src/core/BuildInfo.h.in BuildInfo.h @ONLY)\n")
                    .arg(sourceDir())
                    .toUtf8());
    lists.close();
    const QString build = dir.filePath(QStringLiteral("build"));
    const ProgramRun run = RunProgram(
        QStringLiteral("cmake"),
        QStringList{QStringLiteral("-S"), dir.path(), QStringLiteral("-B"), build} + settings);
    Configured c{run.code, run.output, {}};
    QFile header(build + QStringLiteral("/BuildInfo.h"));
    if (header.open(QIODevice::ReadOnly))
        c.header = header.readAll();
    return c;
}

const QStringList kOperatorSettings = {
    QStringLiteral("-DKORVAN_PORTAL_HOST=10.1.2.3"),
    QStringLiteral("-DKORVAN_PROBE_URL=http://www.example.com"),
    QStringLiteral("-DKORVAN_CONTENT_HOST=content.example.com"),
    QStringLiteral("-DKORVAN_SERVICE_HOST=service.example.com:8082"),
    QStringLiteral("-DKORVAN_UPDATE_HOST=update.example.com"),
    QStringLiteral("-DKORVAN_OPERATOR_HOME_URL=http://wlan.example.com/"),
    QStringLiteral("-DKORVAN_DEFAULT_WEIBO_URL=http://weibo.example.com/korvan"),
};

} // namespace

TEST(BuildSettings, WithoutTheOperatorsAddressesConfigureWarnsAndTheBuildKnows) {
    struct Case {
        const char* what;
        QStringList settings;
        bool testbed;
        QStringList named; // the settings the warning names
    } cases[] = {
        {"no settings", {}, true, {"KORVAN_PORTAL_HOST", "KORVAN_DEFAULT_WEIBO_URL"}},
        {"all but the probe page, left at loopback",
         QStringList(kOperatorSettings)
             << QStringLiteral("-DKORVAN_PROBE_URL=http://127.0.0.1:8080"),
         true,
         {"KORVAN_PROBE_URL"}},
        {"the operator's addresses", kOperatorSettings, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Configured r = configure(c.settings);
        ASSERT_EQ(r.code, 0) << r.output.toStdString();
        EXPECT_EQ(r.output.contains(QStringLiteral("TESTBED BUILD")), c.testbed)
            << r.output.toStdString();
        EXPECT_EQ(r.output.contains(QStringLiteral("docs/DISTRIBUTING.md")), c.testbed);
        EXPECT_EQ(r.output.contains(QStringLiteral("-DKORVAN_PORTAL_HOST=")), c.testbed);
        for (const QString& setting : c.named)
            EXPECT_TRUE(r.output.contains(setting)) << setting.toStdString();
        if (c.named.size() == 1) {
            EXPECT_FALSE(r.output.contains(QStringLiteral("KORVAN_PORTAL_HOST ")));
        }
        EXPECT_TRUE(r.header.contains(c.testbed ? "TestbedBuild = true;" : "TestbedBuild = false;"))
            << r.header.toStdString();
    }
}

// Where a user looks: korvan-cli --version and the 关于 panel's line say
// "testbed build" exactly when the build is one (this test's own build
// decides which; ./test's builds are).
TEST(BuildSettings, TheVersionTextsSayWhetherItIsATestbedBuild) {
    const ProgramRun cli =
        RunProgram(buildDir() + QStringLiteral("/korvan-cli"), {QStringLiteral("--version")});
    EXPECT_EQ(cli.code, 0);
    EXPECT_TRUE(cli.output.startsWith(QStringLiteral("korvan-cli ") +
                                      QLatin1String(build::Version) + QLatin1Char('\n')))
        << cli.output.toStdString();
    EXPECT_EQ(cli.output.contains(QStringLiteral("testbed build")), build::TestbedBuild);
    EXPECT_EQ(AboutVersionLine().contains(QStringLiteral("测试台构建")), build::TestbedBuild);
    EXPECT_TRUE(
        AboutVersionLine().startsWith(QStringLiteral("版本 ") + QLatin1String(build::Version)));
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
