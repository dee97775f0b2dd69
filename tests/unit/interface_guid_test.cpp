// The interface GUID rule both sides share: one GUID per interface, the same
// in every run.
#include "core/InterfaceGuid.h"

#include <gtest/gtest.h>

using namespace korvan;

TEST(InterfaceGuid, OnePerInterfaceAndTheSameInEveryRun) {
    const QUuid wifi =
        interfaceGuidFor(QStringLiteral("02:00:00:00:00:02"), QStringLiteral("wlp9s0"));
    EXPECT_EQ(interfaceGuidFor(QStringLiteral(" 02:00:00:00:00:02 "), QStringLiteral("wlp9s0")),
              wifi);
    EXPECT_EQ(interfaceGuidFor(QStringLiteral("02:00:00:00:00:0A"), QStringLiteral("wlp9s0")),
              interfaceGuidFor(QStringLiteral("02:00:00:00:00:0a"), QStringLiteral("wlp9s0")))
        << "upper and lower case are one address";
    // A second interface of the same radio shows the same permanent address.
    EXPECT_NE(interfaceGuidFor(QStringLiteral("02:00:00:00:00:02"), QStringLiteral("wlp9s0v1")),
              wifi);
    // The same name on another adapter (another run, another card).
    EXPECT_NE(interfaceGuidFor(QStringLiteral("02:00:00:00:00:03"), QStringLiteral("wlp9s0")),
              wifi);

    // No permanent address: the name alone, whatever stands in for it.
    const QUuid lo = interfaceGuidFor(QString(), QStringLiteral("lo"));
    for (const char* none : {"", "00:00:00:00:00:00", "ff:ff:ff:ff:ff:ff", "FF:FF:FF:FF:FF:FF"})
        EXPECT_EQ(interfaceGuidFor(QString::fromLatin1(none), QStringLiteral("lo")), lo) << none;
    EXPECT_NE(interfaceGuidFor(QString(), QStringLiteral("lo0")), lo);

    EXPECT_EQ(guidText(lo).size(), 38);
    EXPECT_EQ(guidText(lo), guidText(lo).toUpper());
    EXPECT_TRUE(guidText(lo).startsWith(QLatin1Char('{')));
}
