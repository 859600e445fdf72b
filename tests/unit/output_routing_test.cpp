// The program's output and how a window's redirector routes it.
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "output/output.h"
#include "output/redirect_text.h"

namespace lumaret {
namespace {

// Stands in for a window: records what the routing asks of it, in order.
class RecordingTarget final : public OutputTarget {
public:
    void appendConsole(int panel, std::string text) override {
        calls.push_back("console" + std::to_string(panel) + ":" + text);
    }
    void setGauge(int panel, int percent) override {
        calls.push_back("gauge" + std::to_string(panel) + ":" + std::to_string(percent));
    }
    void updateBurn(std::string_view, int panel) override {
        calls.push_back("burn" + std::to_string(panel));
    }
    void updateWrite(int panel) override { calls.push_back("write" + std::to_string(panel)); }
    std::vector<std::string> calls;
};

struct RouteCase {
    const char* name;
    const char* window;
    std::string text;
    std::vector<std::string> calls;
};

class RoutingTest : public ::testing::TestWithParam<RouteCase> {};

TEST_P(RoutingTest, RoutesByWindowName) {
    auto target = std::make_shared<RecordingTarget>();
    RedirectText redirect(GetParam().window, target);
    redirect.write(GetParam().text);
    EXPECT_EQ(target->calls, GetParam().calls);
}

const std::string kWriting = "Panel-2 Writing at 0x00010000... (37 %)";

INSTANTIATE_TEST_SUITE_P(
    Output, RoutingTest,
    ::testing::Values(
        RouteCase{"FactoryWritingAt", "ESPFactoryFrame", kWriting,
                  {"burn2", "console2:" + kWriting, "write2", "gauge2:37"}},
        RouteCase{"FactoryMac", "ESPFactoryFrame", "Panel-3 MAC: 24:0a:c4:12:34:56",
                  {"burn3", "console3:Panel-3 MAC: 24:0a:c4:12:34:56", "write3"}},
        RouteCase{"FactoryTwoTagsFirstInOrderWins", "ESPFactoryFrame", "Panel-3 and Panel-1",
                  {"burn1", "console1:Panel-3 and Panel-1"}},
        RouteCase{"FactoryPanelZeroDropped", "ESPFactoryFrame", "Panel-0Command: --port COM3", {}},
        RouteCase{"FactoryUntaggedDropped", "ESPFactoryFrame", "Running --port COM3...", {}},
        RouteCase{"FactoryLineEndDropped", "ESPFactoryFrame", "\n", {}},
        RouteCase{"FactoryWritingAtWithoutNumber", "ESPFactoryFrame", "Panel-4 Writing at (x %)",
                  {"burn4", "console4:Panel-4 Writing at (x %)", "write4"}},
        RouteCase{"FactoryPercentWithBlanks", "ESPFactoryFrame", "Panel-1 Writing at ( 100 %)",
                  {"burn1", "console1:Panel-1 Writing at ( 100 %)", "write1", "gauge1:100"}},
        RouteCase{"FactoryPercentBelowZeroHeldAtZero", "ESPFactoryFrame", "Panel-2 Writing at (-5 %)",
                  {"burn2", "console2:Panel-2 Writing at (-5 %)", "write2", "gauge2:0"}},
        RouteCase{"FactoryPercentAboveHundredHeldAtHundred", "ESPFactoryFrame", "Panel-2 Writing at (999 %)",
                  {"burn2", "console2:Panel-2 Writing at (999 %)", "write2", "gauge2:100"}},
        RouteCase{"DownloadGetsEverything", "ESPFrame", "\n", {"console0:\n"}},
        RouteCase{"DownloadGetsTagged", "ESPFrame", kWriting, {"console0:" + kWriting}},
        RouteCase{"WiFiGetsEverything", "WiFiFrame", "ok\r\n", {"console0:ok\r\n"}},
        RouteCase{"LauncherDrops", "MainFrame", kWriting, {}},
        RouteCase{"LanguageDrops", "LanFrame", "x", {}},
        RouteCase{"AboutDrops", "AboutFrame", "open", {}},
        RouteCase{"NcToolDrops", "MyFrame", "OnRead-----------", {}},
        RouteCase{"ParametersDrop", "ParamConfigFrame", "x", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Output, EachWriteReachesTheCurrentSinkWhole) {
    auto capture = std::make_shared<CaptureSink>();
    auto previous = setOutput(capture);
    out("Panel-0Command: a b");
    outLine("Running a b...");
    setOutput(previous);
    out("after");  // goes to the restored sink, not the capture
    EXPECT_EQ(capture->writes(), (std::vector<std::string>{"Panel-0Command: a b", "Running a b...", "\n"}));
}

TEST(Output, ReplacingTheSinkWhileWritersRunLosesNothingAndNeverCrashes) {
    auto first = std::make_shared<CaptureSink>();
    auto second = std::make_shared<CaptureSink>();
    auto previous = setOutput(first);
    std::atomic<bool> go{true};
    std::vector<std::thread> writers;
    std::atomic<int> written{0};
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&] {
            while (go) {
                out("x");
                ++written;
            }
        });
    for (int i = 0; i < 200; ++i) setOutput(i % 2 ? first : second);
    go = false;
    for (auto& w : writers) w.join();
    setOutput(previous);
    EXPECT_EQ(first->writes().size() + second->writes().size(), static_cast<size_t>(written.load()));
}

}  // namespace
}  // namespace lumaret
