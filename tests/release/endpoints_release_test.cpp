// The endpoints reader as a release build compiles it (KORVAN_TEST_OVERRIDES
// off), whatever this build's own setting: an override file cannot replace
// the update host or the key updates are checked with, says so, and still
// sets everything else.

#include "core/Endpoints.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace korvan;

TEST(ReleaseEndpoints, TheUpdateHostAndKeyStayTheBuilds) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("endpoints.ini"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[endpoints]\n"
            "UpdateHost=evil.example:8083\n"
            "UpdatePublicKey=AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=\n"
            "ContentHost=content.example\n");
    f.close();
    ASSERT_TRUE(qputenv("KORVAN_ENDPOINTS", QFile::encodeName(path)));

    const Endpoints::Settings built = Endpoints::buildDefaults();
    QStringList errors;
    const Endpoints e(Endpoints::fromEnvironment(&errors));
    EXPECT_EQ(e.UpdateHost(), built.UpdateHost);
    EXPECT_EQ(e.UpdatePublicKey(), built.UpdatePublicKey);
    EXPECT_EQ(e.ContentHost(), QStringLiteral("content.example"));
    ASSERT_EQ(errors.size(), 2) << errors.join('\n').toStdString();
    EXPECT_EQ(errors[0], path + QStringLiteral(":2: UpdateHost is ignored: a release build keeps "
                                               "its own (only builds for tests and the demo "
                                               "take it from here)"));
    EXPECT_TRUE(errors[1].startsWith(path + QStringLiteral(":3: UpdatePublicKey is ignored: a "
                                                           "release build keeps its own")))
        << errors[1].toStdString();
}
