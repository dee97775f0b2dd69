// ./run with one of the testbed's ports already taken: it stops at once,
// before it builds or starts anything, naming the port and the process that
// holds it.

#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <gtest/gtest.h>

using namespace korvan::test;

TEST(DemoRun, ATakenPortStopsItAtOnceNamingTheHolder) {
    for (const quint16 port : {quint16(8080), quint16(8443)}) {
        SCOPED_TRACE(port);
        QTcpServer holder;
        ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, port)) << "port already in use";
        QElapsedTimer t;
        t.start();
        const ProgramRun run = RunProgram(sourceDir() + QStringLiteral("/run"), {},
                                          QProcessEnvironment::systemEnvironment(), 30000);
        EXPECT_LT(t.elapsed(), 5000) << run.output.toStdString();
        EXPECT_EQ(run.code, 1) << run.output.toStdString();
        const QString said = QStringLiteral("run: port %1 is taken by ").arg(port);
        EXPECT_TRUE(run.output.contains(said)) << run.output.toStdString();
        EXPECT_TRUE(
            run.output.contains(QStringLiteral("(pid %1)").arg(QCoreApplication::applicationPid())))
            << run.output.toStdString();
        // Nothing was built or started.
        EXPECT_FALSE(run.output.contains(QStringLiteral("building"))) << run.output.toStdString();
    }
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
