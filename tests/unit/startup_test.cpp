#include "core/Startup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace korvan;

namespace {

class RecordingSteps final : public StartupSteps {
public:
    bool handOver = false;
    std::vector<std::string> calls;

    void SetWindowWidth(int width) override { calls.push_back("width " + std::to_string(width)); }
    void ResetButtonStatus() override { calls.push_back("ResetButtonStatus"); }
    bool UpdateAtStartup() override {
        calls.push_back("UpdateAtStartup");
        return handOver;
    }
    void LogStart() override { calls.push_back("WriteLog start"); }
    void RecordWlanInterfaceName() override { calls.push_back("WlanInterfaceName"); }
    void RecordWlanInterfaceGuid() override { calls.push_back("WlanInterfaceGuid"); }
    void ShowTrayIcon() override { calls.push_back("ShowTrayIcon"); }
    void LoadUserData() override { calls.push_back("LoadUserData"); }
    void SelectNetTab() override { calls.push_back("ImageNetClick"); }
    void UpdateSignal() override { calls.push_back("UpdateSignal"); }
};

} // namespace

TEST(Startup, RunsTheTenStepsInOrder) {
    RecordingSteps steps;
    EXPECT_TRUE(RunStartupSequence(steps, 0));
    const std::vector<std::string> expected = {
        "width 336",      "ResetButtonStatus", "UpdateAtStartup", "WriteLog start",
        "WlanInterfaceName", "WlanInterfaceGuid", "ShowTrayIcon", "LoadUserData",
        "ImageNetClick",  "UpdateSignal"};
    EXPECT_EQ(steps.calls, expected);
}

TEST(Startup, UpdateHandOverEndsBeforeAnythingElse) {
    RecordingSteps steps;
    steps.handOver = true;
    EXPECT_FALSE(RunStartupSequence(steps, 1));
    const std::vector<std::string> expected = {"width 336", "ResetButtonStatus", "UpdateAtStartup"};
    EXPECT_EQ(steps.calls, expected);
}

TEST(Startup, WindowWidthByArgumentCount) {
    EXPECT_EQ(WindowWidthFor(0), 336);
    EXPECT_EQ(WindowWidthFor(1), 336);
    EXPECT_EQ(WindowWidthFor(2), 785);
    EXPECT_EQ(WindowWidthFor(5), 785);
}
