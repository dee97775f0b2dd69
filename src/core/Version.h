#pragma once

#include "BuildInfo.h"

#include <QString>

namespace korvan {

// What the programs say about their build where a user looks for it
// (korvan-cli --version, the 关于 panel): the version, and for a testbed
// build (the operator's addresses not given at build time) that it cannot
// sign on at a real hotspot.
inline QString VersionText() {
    return QString::fromLatin1(build::Version);
}

// The 关于 panel's version line.
inline QString AboutVersionLine() {
    QString line = QStringLiteral("版本 ") + VersionText();
    if (build::TestbedBuild)
        line += QStringLiteral("（测试台构建：未设置运营商地址，不能在真实的热点登录）");
    return line;
}

// korvan-cli --version.
inline QString CliVersionText() {
    QString text = QStringLiteral("korvan-cli ") + VersionText() + QLatin1Char('\n');
    if (build::TestbedBuild)
        text += QStringLiteral("testbed build: the operator's addresses were not given when it "
                               "was built, so it\ncannot sign on at a real KARU hotspot "
                               "(see docs/DISTRIBUTING.md)\n");
    return text;
}

} // namespace korvan
