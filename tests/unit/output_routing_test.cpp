// The program's output and how a window's redirector hands it on.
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

class RecordingTarget final : public OutputTarget {
public:
    void show(std::string text) override { shown.push_back(std::move(text)); }
    std::vector<std::string> shown;
};

// Every write reaches the window's target as it is, whatever it holds: nothing in a
// text (a panel tag, "MAC:", a percentage) steers where it goes.
TEST(Output, TheWindowsTargetGetsEveryWriteAsItIs) {
    const std::vector<std::string> texts = {
        "\n", "Panel-2 Writing at 0x00010000... (37 %)", "Panel-3 MAC: 24:0a:c4:12:34:56", "ok\r\n", "OnRead-----------",
        "",
    };
    auto target = std::make_shared<RecordingTarget>();
    RedirectText redirect(target);
    for (const auto& t : texts) redirect.write(t);
    EXPECT_EQ(target->shown, texts);

    RedirectText none(nullptr);  // a window without a target drops it
    none.write("dropped");
}

TEST(Output, EachWriteReachesTheCurrentSinkWhole) {
    auto capture = std::make_shared<CaptureSink>();
    auto previous = setOutput(capture);
    out("Panel-0Command: a b");
    outLine("Running a b...");
    setOutput(previous);
    out("after");  // goes to the restored sink, not the capture
    EXPECT_EQ(capture->writes(), (std::vector<std::string>{"Panel-0Command: a b", "Running a b...\n"}));
}

// A line and its end go out as one write: a reader waiting for the line, or another
// thread writing its own, must never find the text without its end.
TEST(Output, ALineFromManyThreadsArrivesWithItsEnd) {
    auto capture = std::make_shared<CaptureSink>();
    auto previous = setOutput(capture);
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < 500; ++i) outLine("worker " + std::to_string(t));
        });
    for (auto& w : writers) w.join();
    setOutput(previous);
    const auto writes = capture->writes();
    ASSERT_EQ(writes.size(), 2000u);
    for (const auto& w : writes) {
        ASSERT_EQ(w.size(), 9u) << w;
        EXPECT_EQ(w.back(), '\n') << w;
    }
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
