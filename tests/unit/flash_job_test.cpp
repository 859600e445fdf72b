// The flash job worker with fake flasher entries: argument vectors, lines to the byte,
// state fields and refreshes.
#include "flashjob/flash_job.h"

#include <gtest/gtest.h>

#include <optional>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <future>
#include <thread>

#include "flash_event_capture.h"
#include "flasher/flasher_tools.h"
#include "serial/serial_error.h"

using namespace std::chrono_literals;

namespace lumaret {
namespace {

enum class Outcome { Ok, Fatal, Serial, Other };

struct ToolCall {
    std::string tool;
    FlashRequest request;
    std::optional<int> num;
};

// Fake entries that record their calls and end as told; the first call may differ
// from later ones (the eFuse tool's second run).
struct FakeTools {
    Outcome first = Outcome::Ok;
    int serialCode = 2;  // ENOENT: the device does not exist
    std::optional<PortOpenFailure> openFailure;  // why the port did not open, when known
    Outcome later = Outcome::Ok;
    std::function<void()> during;  // runs inside the first call
    std::vector<ToolCall> calls;

    void act() {
        Outcome o = calls.size() == 1 ? first : later;
        if (calls.size() == 1 && during) during();
        events->report(FlashEvent{calls.back().num, ToolLine{"tool output"}});
        switch (o) {
            case Outcome::Ok: return;
            case Outcome::Fatal:
                throw FatalError("Failed to connect to ESP32: No serial data received.", FatalCause::NoAnswer);
            case Outcome::Serial: {
                SerialError error("could not open port COM9: No such file or directory", serialCode,
                                  "No such file or directory");
                if (openFailure) error.withOpenFailure(*openFailure);
                throw error;
            }
            case Outcome::Other: throw std::logic_error("something else broke");
        }
    }
    FlashEventSink* events = nullptr;
    FlasherTools tools() {
        FlasherTools t;
        t.run = [this](const FlashRequest& request, FlashEventSink& sink) {
            events = &sink;
            calls.push_back({request.action == FlashAction::SetFlashVoltage ? "espefuse" : "esptool", request,
                             request.panel});
            act();
        };
        return t;
    }
};

constexpr int kUntouched = 99;  // a value no code has: shows a field was left alone

class FlashJobTest : public ::testing::Test {
protected:
    std::shared_ptr<EventCapture> capture = std::make_shared<EventCapture>();
    std::shared_ptr<FlashStates> states = std::make_shared<FlashStates>();
    FakeTools fake;
    int refreshes = 0;

    void SetUp() override { resetStates(); }
    void resetStates() {
        states->ESP_FDL_STATE = ESP_DL_DOWNLOADING;
        for (int n = 1; n <= 4; ++n) states->panel(n)->store(kUntouched);
    }

    std::shared_ptr<FlashingThread> runJob(const FlashConfig& config) {
        auto worker = std::make_shared<FlashingThread>(states, [this] { ++refreshes; }, config, capture, fake.tools());
        worker->run();
        return worker;
    }
    std::vector<int> panelStates() {
        std::vector<int> v;
        for (int n = 1; n <= 4; ++n) v.push_back(states->panel(n)->load());
        return v;
    }
};

FlashConfig writeJob(int num) { return FlashConfig::writeJob("COM3", "921600", "4MB", "C:\\fw\\a.bin", num); }
FlashConfig eraseJob(int num) { return FlashConfig::eraseJob("COM3", num); }
FlashConfig efuseJob(int num) { return FlashConfig::efuseJob("COM3", num); }

TEST(FlashConfigTest, DefaultsAndStateCodes) {
    FlashConfig c = FlashConfig::loadConfig();
    EXPECT_EQ(c.kind, FlashJobKind::Write);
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
    EXPECT_EQ(s.panel(3), &s.panels[2]);
}

TEST(FlashArgumentsTest, VectorsPerJobKind) {
    EXPECT_EQ(flashArguments(writeJob(0)),
              (std::vector<std::string>{"--port", "COM3", "--baud", "921600", "--after", "no_reset", "write_flash",
                                        "--flash_size", "4MB", "--flash_mode", "dout", "0x00", "C:\\fw\\a.bin"}));
    EXPECT_EQ(flashArguments(eraseJob(0)), (std::vector<std::string>{"--port", "COM3", "erase_flash"}));
    EXPECT_EQ(flashArguments(efuseJob(2)), (std::vector<std::string>{"set_flash_voltage", "3.3V", "--port", "COM3"}));
    // The named shapes: a write is "dout" at 0 without reset; the panel goes with it.
    const FlashConfig w = writeJob(3);
    EXPECT_EQ(w.kind, FlashJobKind::Write);
    EXPECT_EQ(w.mode, "dout");
    EXPECT_EQ(w.num, 3);
    EXPECT_EQ(efuseJob(2).kind, FlashJobKind::Efuse);
    EXPECT_EQ(eraseJob(0).kind, FlashJobKind::Erase);
    // Empty fields pass through as they are.
    EXPECT_EQ(flashArguments(FlashConfig::eraseJob("")), (std::vector<std::string>{"--port", "", "erase_flash"}));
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
        "Panel-0 tool output\n",
        "\nPanel-0Firmware successfully flashed. Unplug/replug or reset device \nto switch back to normal boot mode.",
        "\n",
    };
    EXPECT_EQ(capture->writes(), expected);
    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls[0].tool, "esptool");
    EXPECT_EQ(fake.calls[0].num, 0);
    // The request says what the vector says.
    EXPECT_EQ(fake.calls[0].request, parseFlashArguments(flashArguments(writeJob(0)), 0));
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
        "Panel-1 tool output\n",
        "Panel-1------SerialException-------\n", "\n",
        "Panel-1could not open port COM9: No such file or directory", "\n",
        "Panel-12", "\n",
        "No such file or directory", "\n",
        "The system cannot find the file specified.", "\n",
    };
    EXPECT_EQ(capture->writes(), expected);
    EXPECT_EQ(states->panels[0], ESP_DL_FAIL);
    EXPECT_EQ(states->ESP_FDL_STATE, ESP_DL_FAIL);
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(fake.calls.size(), 1u);
    // Ends at once: no attempt counted, no quit signal.
    EXPECT_EQ(worker->retrytime, 1);
    EXPECT_FALSE(worker->timeToQuit());
}

// A port that did not open for a known cause: its reason and hint follow the error's
// lines (tagged, so a factory panel shows them too), and the job's end carries the cause
// for the window's message box.
TEST_F(FlashJobTest, APortThatDidNotOpenEndsWithWhyAndWhatToDo) {
    fake.first = Outcome::Serial;
    fake.serialCode = EBUSY;
    fake.openFailure = PortOpenFailure{PortOpenFailure::Cause::Busy, "COM9", "", {{"minicom", 42}}, {}};
    auto worker = std::make_shared<FlashingThread>(states, [this] { ++refreshes; }, writeJob(2), capture, fake.tools());
    std::optional<JobEnd> end;
    worker->setEndHook([&](const JobEnd& e) { end = e; });
    worker->run();
    const auto writes = capture->writes();
    ASSERT_GE(writes.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(writes.end() - 4, writes.end()),
              (std::vector<std::string>{"Panel-2The port COM9 is in use by minicom (PID 42)", "\n",
                                        "Panel-2Hint: close the program that has the port open (a laser sender, a "
                                        "serial monitor) and try again.",
                                        "\n"}));
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->kind, JobEnd::Kind::SerialError);
    ASSERT_NE(end->openFailure, nullptr);
    EXPECT_EQ(end->openFailure->holders.at(0).program, "minicom");

    // Without a known cause nothing more is said, and the end carries none.
    capture = std::make_shared<EventCapture>();
    fake = FakeTools{};
    fake.first = Outcome::Serial;
    fake.serialCode = EIO;
    worker = std::make_shared<FlashingThread>(states, [this] { ++refreshes; }, writeJob(2), capture, fake.tools());
    end.reset();
    worker->setEndHook([&](const JobEnd& e) { end = e; });
    worker->run();
    for (const auto& w : capture->writes()) EXPECT_EQ(w.find("Hint:"), std::string::npos) << w;
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->openFailure, nullptr);
}

// "The system cannot find the file specified." stands for a port whose device does not
// exist; a busy, refused or lost port is another cause and does not get that line.
TEST_F(FlashJobTest, FileNotFoundLineOnlyWhenThatIsTheCause) {
    const std::string kLine = "The system cannot find the file specified.";
    const struct {
        const char* name;
        int code;
        bool said;
    } cases[] = {
        {"no such device", ENOENT, true},
        {"busy", EBUSY, false},
        {"no permission", EACCES, false},
        {"I/O error", EIO, false},
        {"no number", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        capture = std::make_shared<EventCapture>();
        fake = FakeTools{};
        fake.first = Outcome::Serial;
        fake.serialCode = c.code;
        runJob(writeJob(1));
        const auto writes = capture->writes();
        EXPECT_EQ(std::count(writes.begin(), writes.end(), kLine), c.said ? 1 : 0);
        // The lines before it stay as they are.
        EXPECT_EQ(std::count(writes.begin(), writes.end(), "Panel-1------SerialException-------\n"), 1);
        EXPECT_EQ(std::count(writes.begin(), writes.end(),
                             c.code ? "Panel-1" + std::to_string(c.code) : std::string("Panel-1(no error number)")),
                  1);
    }
}

TEST_F(FlashJobTest, FatalErrorLinesOfAnEFuseJob) {
    fake.first = Outcome::Fatal;
    auto worker = runJob(efuseJob(2));
    std::vector<std::string> expected = {
        "\nPanel-2Command: set_flash_voltage 3.3V --port COM3\n", "\n",
        "Panel-2 tool output\n",
        "Panel-2----------FatalError------------", "\n",
        "Failed to connect to ESP32: No serial data received.", "\n",
        "Panel-2 tool output\n",  // the second run, tagged like the first: it may burn
    };
    EXPECT_EQ(capture->writes(), expected);
    ASSERT_EQ(fake.calls.size(), 2u);
    EXPECT_EQ(fake.calls[0].num, std::optional<int>(2));
    EXPECT_EQ(fake.calls[1].num, std::optional<int>(2));
    EXPECT_EQ(fake.calls[1].request, fake.calls[0].request);
    EXPECT_EQ(states->panels[1], ESP_BURN_CHECK_FAIL);
    EXPECT_EQ(states->ESP_FDL_STATE, ESP_DL_FAIL);
    EXPECT_TRUE(worker->timeToQuit());
    EXPECT_EQ(worker->retrytime, 0);
}

struct OutcomeCase {
    const char* name;
    FlashConfig config;
    Outcome first;
    Outcome later;
    std::vector<int> panels;  // the four panel states afterwards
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
        auto worker =
            std::make_shared<FlashingThread>(states, [this] { ++refreshes; }, c.config, capture, fake.tools());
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
    fake.during = [this] { states->panels[2] = ESP_BURN_BURNED; };
    runJob(efuseJob(3));
    EXPECT_EQ(states->panels[2], ESP_BURN_CHECK_FINISH);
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
    EXPECT_EQ(states->panels[1], ESP_BURN_CHECK_FAIL);
}

TEST_F(FlashJobTest, MoreAttemptsRepeatAfterFatalErrors) {
    fake.first = Outcome::Fatal;
    fake.later = Outcome::Ok;
    auto worker = std::make_shared<FlashingThread>(states, [this] { ++refreshes; }, eraseJob(0), capture, fake.tools());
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
    tools.run = [released, &finished](const FlashRequest&, FlashEventSink&) {
        released.wait_for(10s);
        finished.set_value();
    };
    std::weak_ptr<FlashingThread> watch;
    std::weak_ptr<FlashStates> watchStates = states;
    {
        auto worker = std::make_shared<FlashingThread>(states, [] {}, eraseJob(1), capture, tools);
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
