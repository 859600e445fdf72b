// The flash job worker with fake flasher entries: argument vectors, lines to the byte,
// state fields and refreshes.
#include "flashjob/flash_job.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "output/output.h"
#include "flasher/flasher_tools.h"
#include "serial/serial_error.h"

using namespace std::chrono_literals;

namespace lumaret {
namespace {

enum class Outcome { Ok, Fatal, Serial, Other };

struct ToolCall {
    std::string tool;
    std::vector<std::string> argv;
    std::optional<int> num;
};

// Fake entries that record their calls and end as told; the first call may differ
// from later ones (the eFuse tool's second run).
struct FakeTools {
    Outcome first = Outcome::Ok;
    Outcome later = Outcome::Ok;
    std::function<void()> during;  // runs inside the first call
    std::vector<ToolCall> calls;

    void act() {
        Outcome o = calls.size() == 1 ? first : later;
        if (calls.size() == 1 && during) during();
        out("Panel-tool output\n");
        switch (o) {
            case Outcome::Ok: return;
            case Outcome::Fatal: throw FatalError("Failed to connect to ESP32: No serial data received.");
            case Outcome::Serial:
                throw SerialError("could not open port COM9: No such file or directory", 2, "No such file or directory");
            case Outcome::Other: throw std::logic_error("something else broke");
        }
    }
    FlasherTools tools() {
        FlasherTools t;
        t.esptool = [this](const std::vector<std::string>& argv, int num) {
            calls.push_back({"esptool", argv, num});
            act();
        };
        t.espefuse = [this](const std::vector<std::string>& argv, std::optional<int> num) {
            calls.push_back({"espefuse", argv, num});
            act();
        };
        return t;
    }
};

constexpr int kUntouched = 99;  // a value no code has: shows a field was left alone

class FlashJobTest : public ::testing::Test {
protected:
    std::shared_ptr<CaptureSink> capture = std::make_shared<CaptureSink>();
    std::shared_ptr<OutputSink> previous;
    std::shared_ptr<FlashStates> states = std::make_shared<FlashStates>();
    FakeTools fake;
    int refreshes = 0;

    void SetUp() override {
        previous = setOutput(capture);
        resetStates();
    }
    void resetStates() {
        states->ESP_FDL_STATE = ESP_DL_DOWNLOADING;
        for (int n = 1; n <= 4; ++n) states->panel(n)->store(kUntouched);
    }
    void TearDown() override { setOutput(previous); }

    std::shared_ptr<FlashingThread> runJob(const FlashConfig& config) {
        auto worker = std::make_shared<FlashingThread>(states, [this] { ++refreshes; }, config, fake.tools());
        worker->run();
        return worker;
    }
    std::vector<int> panelStates() {
        std::vector<int> v;
        for (int n = 1; n <= 4; ++n) v.push_back(states->panel(n)->load());
        return v;
    }
};

FlashConfig writeJob(int num) {
    FlashConfig c = FlashConfig::loadConfig();
    c.num = num;
    c.port = "COM3";
    c.baud = "921600";
    c.flashSize = "4MB";
    c.mode = "dout";
    c.firmware = "C:\\fw\\a.bin";
    return c;
}
FlashConfig eraseJob(int num) {
    FlashConfig c = FlashConfig::loadConfig();
    c.isUpload = false;
    c.num = num;
    c.port = "COM3";
    return c;
}
FlashConfig efuseJob(int num) {
    FlashConfig c = eraseJob(num);
    c.isBurn = true;
    return c;
}

TEST(FlashConfigTest, DefaultsAndStateCodes) {
    FlashConfig c = FlashConfig::loadConfig();
    EXPECT_TRUE(c.isUpload);
    EXPECT_FALSE(c.isBurn);
    EXPECT_EQ(c.num, 0);
    EXPECT_TRUE(c.port.empty() && c.baud.empty() && c.mode.empty() && c.flashSize.empty() && c.firmware.empty());

    const int codes[] = {ESP_DL_OK, ESP_DL_IDLE, ESP_DL_CONNECT_ERROR, ESP_DL_SYNC, ESP_DL_SYNC_ERROR,
                         ESP_DL_ERASE, ESP_DL_ERASE_ERROR, ESP_DL_DOWNLOADING, ESP_DL_DOWNLOAD_ERROR,
                         ESP_DL_FAIL, ESP_DL_FINISH, ESP_DL_STOP, ESP_BURN_FINISH, ESP_BURN_FAIL,
                         ESP_BURN_READY, ESP_BURN_CHECKING, ESP_BURN_CHECK_FINISH, ESP_BURN_CHECK_UNFINISH,
                         ESP_BURN_CHECK_FAIL, ESP_BURN_BURNED};
    const int values[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 16, 17, 18, 19, 20};
    for (std::size_t i = 0; i < std::size(codes); ++i) EXPECT_EQ(codes[i], values[i]) << i;

    FlashStates s;
    EXPECT_EQ(s.panel(0), nullptr);
    EXPECT_EQ(s.panel(5), nullptr);
    EXPECT_EQ(s.panel(3), &s.ESP_FDL_STATE3);
}

TEST(FlashArgumentsTest, VectorsPerJobKind) {
    EXPECT_EQ(flashArguments(writeJob(0)),
              (std::vector<std::string>{"--port", "COM3", "--baud", "921600", "--after", "no_reset", "write_flash",
                                        "--flash_size", "4MB", "--flash_mode", "dout", "0x00", "C:\\fw\\a.bin"}));
    EXPECT_EQ(flashArguments(eraseJob(0)), (std::vector<std::string>{"--port", "COM3", "erase_flash"}));
    EXPECT_EQ(flashArguments(efuseJob(2)), (std::vector<std::string>{"set_flash_voltage", "3.3V", "--port", "COM3"}));
    // isBurn only matters when isUpload is off.
    FlashConfig both = writeJob(0);
    both.isBurn = true;
    EXPECT_EQ(flashArguments(both).at(6), "write_flash");
    // Empty fields pass through as they are.
    FlashConfig empty = FlashConfig::loadConfig();
    empty.isUpload = false;
    EXPECT_EQ(flashArguments(empty), (std::vector<std::string>{"--port", "", "erase_flash"}));
}

TEST_F(FlashJobTest, WriteJobLinesToTheByte) {
    auto worker = runJob(writeJob(0));
    const std::string args =
        "--port COM3 --baud 921600 --after no_reset write_flash --flash_size 4MB --flash_mode dout 0x00 C:\\fw\\a.bin";
    std::vector<std::string> expected = {
        "\nPanel-0Command: " + args + "\n",
        "\n",
        "Running " + args + "...",
        "\n",
        "Panel-tool output\n",
        "\nPanel-0Firmware successfully flashed. Unplug/replug or reset device \nto switch back to normal boot mode.",
        "\n",
    };
    EXPECT_EQ(capture->writes(), expected);
    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls[0].tool, "esptool");
    EXPECT_EQ(fake.calls[0].num, 0);
    EXPECT_EQ(fake.calls[0].argv, flashArguments(writeJob(0)));
    EXPECT_EQ(states->ESP_FDL_STATE, ESP_DL_FINISH);
    EXPECT_EQ(panelStates(), std::vector<int>(4, kUntouched));
    EXPECT_EQ(refreshes, 1);
    EXPECT_TRUE(worker->timeToQuit());
    EXPECT_LE(worker->retrytime, 0);
}

TEST_F(FlashJobTest, SerialErrorLinesToTheByte) {
    fake.first = Outcome::Serial;
    auto worker = runJob(writeJob(1));
    const std::string args =
        "--port COM3 --baud 921600 --after no_reset write_flash --flash_size 4MB --flash_mode dout 0x00 C:\\fw\\a.bin";
    std::vector<std::string> expected = {
        "\nPanel-1Command: " + args + "\n", "\n",
        "Running " + args + "...", "\n",
        "Panel-tool output\n",
        "Panel-1------SerialException-------\n", "\n",
        "Panel-1could not open port COM9: No such file or directory", "\n",
        "Panel-12", "\n",
        "No such file or directory", "\n",
        "The system cannot find the file specified.", "\n",
    };
    EXPECT_EQ(capture->writes(), expected);
    EXPECT_EQ(states->ESP_FDL_STATE1, ESP_DL_FAIL);
    EXPECT_EQ(states->ESP_FDL_STATE, ESP_DL_FAIL);
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(fake.calls.size(), 1u);
    // Ends at once: no attempt counted, no quit signal.
    EXPECT_EQ(worker->retrytime, 1);
    EXPECT_FALSE(worker->timeToQuit());
}

TEST_F(FlashJobTest, FatalErrorLinesOfAnEFuseJob) {
    fake.first = Outcome::Fatal;
    auto worker = runJob(efuseJob(2));
    std::vector<std::string> expected = {
        "\nPanel-2Command: set_flash_voltage 3.3V --port COM3\n", "\n",
        "Panel-tool output\n",
        "Panel-2----------FatalError------------", "\n",
        "Failed to connect to ESP32: No serial data received.", "\n",
        "Panel-tool output\n",  // the second run
    };
    EXPECT_EQ(capture->writes(), expected);
    ASSERT_EQ(fake.calls.size(), 2u);
    EXPECT_EQ(fake.calls[0].num, std::optional<int>(2));
    EXPECT_EQ(fake.calls[1].num, std::nullopt);
    EXPECT_EQ(fake.calls[1].argv, flashArguments(efuseJob(2)));
    EXPECT_EQ(states->ESP_FDL_STATE2, ESP_BURN_CHECK_FAIL);
    EXPECT_EQ(states->ESP_FDL_STATE, ESP_DL_FAIL);
    EXPECT_TRUE(worker->timeToQuit());
    EXPECT_EQ(worker->retrytime, 0);
}

struct OutcomeCase {
    const char* name;
    FlashConfig config;
    Outcome first;
    Outcome later;
    std::vector<int> panels;  // ESP_FDL_STATE1..4 afterwards
    int windowState;
    std::vector<std::string> tools;  // tools called, in order
    int refreshes;
};

TEST_F(FlashJobTest, OutcomesSetTheRightStates) {
    const int U = kUntouched;
    const std::vector<OutcomeCase> cases = {
        {"erase panel 0 ok", eraseJob(0), Outcome::Ok, Outcome::Ok, {U, U, U, U}, ESP_DL_FINISH, {"esptool"}, 1},
        {"erase panel 0 fatal", eraseJob(0), Outcome::Fatal, Outcome::Ok, {U, U, U, U}, ESP_DL_FAIL, {"esptool"}, 1},
        {"write panel 4 ok", writeJob(4), Outcome::Ok, Outcome::Ok, {U, U, U, ESP_DL_FINISH}, ESP_DL_FINISH, {"esptool"}, 1},
        {"write panel 1 serial", writeJob(1), Outcome::Serial, Outcome::Ok, {ESP_DL_FAIL, U, U, U}, ESP_DL_FAIL, {"esptool"}, 1},
        {"efuse panel 3 ok", efuseJob(3), Outcome::Ok, Outcome::Ok, {U, U, ESP_BURN_CHECK_FINISH, U}, ESP_DL_FINISH, {"espefuse"}, 1},
        {"efuse panel 2 fatal", efuseJob(2), Outcome::Fatal, Outcome::Ok, {U, ESP_BURN_CHECK_FAIL, U, U}, ESP_DL_FAIL, {"espefuse", "espefuse"}, 1},
        {"efuse panel 1 serial", efuseJob(1), Outcome::Serial, Outcome::Serial, {ESP_BURN_CHECK_FAIL, U, U, U}, ESP_DL_FAIL, {"espefuse", "espefuse"}, 1},
        {"efuse panel 0 fatal", efuseJob(0), Outcome::Fatal, Outcome::Fatal, {U, U, U, U}, ESP_DL_FAIL, {"espefuse", "espefuse"}, 1},
        // Failures of another kind end like fatal errors instead of leaving the job unfinished.
        {"write panel 2 other", writeJob(2), Outcome::Other, Outcome::Ok, {U, ESP_DL_FAIL, U, U}, ESP_DL_FAIL, {"esptool"}, 1},
        {"efuse panel 4 other twice", efuseJob(4), Outcome::Other, Outcome::Other, {U, U, U, ESP_BURN_CHECK_FAIL}, ESP_DL_FAIL, {"espefuse", "espefuse"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetStates();
        fake = FakeTools{};
        refreshes = 0;
        fake.first = c.first;
        fake.later = c.later;
        runJob(c.config);
        EXPECT_EQ(panelStates(), c.panels);
        EXPECT_EQ(states->ESP_FDL_STATE, c.windowState);
        std::vector<std::string> tools;
        for (auto& call : fake.calls) tools.push_back(call.tool);
        EXPECT_EQ(tools, c.tools);
        EXPECT_EQ(refreshes, c.refreshes);
    }
}

// The end hook runs once, after the states and the refresh of the ending, and says how
// the job ended (a retried job only once, for its last attempt).
TEST_F(FlashJobTest, EndHookTellsHowTheJobEnded) {
    struct Case {
        const char* name;
        FlashConfig config;
        Outcome first, later;
        int attempts;
        JobEnd::Kind kind;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"write ok", writeJob(1), Outcome::Ok, Outcome::Ok, 1, JobEnd::Kind::Finished, ""},
        {"efuse fatal", efuseJob(2), Outcome::Fatal, Outcome::Ok, 1, JobEnd::Kind::FatalError,
         "Failed to connect to ESP32: No serial data received."},
        {"write serial", writeJob(3), Outcome::Serial, Outcome::Ok, 1, JobEnd::Kind::SerialError,
         "could not open port COM9: No such file or directory"},
        {"erase other", eraseJob(0), Outcome::Other, Outcome::Other, 1, JobEnd::Kind::FatalError, "something else broke"},
        {"fatal then ok", eraseJob(0), Outcome::Fatal, Outcome::Ok, 3, JobEnd::Kind::Finished, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetStates();
        fake = FakeTools{};
        fake.first = c.first;
        fake.later = c.later;
        refreshes = 0;
        std::vector<JobEnd> ends;
        int refreshesSeen = -1;
        auto worker = std::make_shared<FlashingThread>(states, [this] { ++refreshes; }, c.config, fake.tools());
        worker->retrytime = c.attempts;
        worker->setEndHook([&](const JobEnd& end) {
            ends.push_back(end);
            refreshesSeen = refreshes;
        });
        worker->run();
        ASSERT_EQ(ends.size(), 1u);
        EXPECT_EQ(ends[0].kind, c.kind);
        EXPECT_EQ(ends[0].message, c.message);
        EXPECT_EQ(ends[0].ok(), c.kind == JobEnd::Kind::Finished);
        EXPECT_EQ(refreshesSeen, refreshes) << "the hook comes after the last refresh";
    }
}

TEST_F(FlashJobTest, EFuseResultOverwritesWhatTheWindowSetMeanwhile) {
    fake.during = [this] { states->ESP_FDL_STATE3 = ESP_BURN_BURNED; };
    runJob(efuseJob(3));
    EXPECT_EQ(states->ESP_FDL_STATE3, ESP_BURN_CHECK_FINISH);
    EXPECT_EQ(states->ESP_FDL_STATE, ESP_DL_FINISH);
}

TEST_F(FlashJobTest, SecondEFuseRunFailingIsReportedAndThePanelStillFails) {
    fake.first = Outcome::Fatal;
    fake.later = Outcome::Serial;
    runJob(efuseJob(2));
    auto writes = capture->writes();
    EXPECT_NE(std::find(writes.begin(), writes.end(),
                        "Panel-2eFuse check failed again: could not open port COM9: No such file or directory"),
              writes.end());
    EXPECT_EQ(states->ESP_FDL_STATE2, ESP_BURN_CHECK_FAIL);
}

TEST_F(FlashJobTest, MoreAttemptsRepeatAfterFatalErrors) {
    fake.first = Outcome::Fatal;
    fake.later = Outcome::Ok;
    auto worker = std::make_shared<FlashingThread>(states, [this] { ++refreshes; }, eraseJob(0), fake.tools());
    worker->retrytime = 3;
    worker->run();
    EXPECT_EQ(fake.calls.size(), 2u);
    EXPECT_EQ(states->ESP_FDL_STATE, ESP_DL_FINISH);
    EXPECT_EQ(refreshes, 2);
}

TEST_F(FlashJobTest, StartedWorkerOutlivesItsWindow) {
    std::promise<void> release;
    auto released = release.get_future().share();
    std::promise<void> finished;
    FlasherTools tools;
    tools.esptool = [released, &finished](const std::vector<std::string>&, int) {
        released.wait_for(10s);
        finished.set_value();
    };
    std::weak_ptr<FlashingThread> watch;
    std::weak_ptr<FlashStates> watchStates = states;
    {
        auto worker = std::make_shared<FlashingThread>(states, [] {}, eraseJob(1), tools);
        watch = worker;
        worker->start();
    }
    states.reset();  // the window closes: it drops its states and refresh
    ASSERT_FALSE(watch.expired()) << "the running thread keeps its worker";
    ASSERT_FALSE(watchStates.expired()) << "the running thread keeps the states it writes";
    release.set_value();
    auto done = finished.get_future();
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
    // The worker counts as gone before its destructor has dropped the states: wait for both.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while ((!watch.expired() || !watchStates.expired()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(watch.expired());
    EXPECT_TRUE(watchStates.expired());
}

}  // namespace
}  // namespace lumaret
