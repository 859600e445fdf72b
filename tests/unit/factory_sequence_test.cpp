// The factory line's panel sequence against a recording host: no threads, no time. A
// "worker" call here is a call made while the host says it is not the UI thread; its
// posted work runs when the test says so.
#include "factory/panel_sequence.h"
#include "factory/auto_station.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "flasher/md5.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace lumaret {
namespace {

using namespace std::chrono_literals;
using Ports = std::array<std::optional<std::string>, kFactoryPanels>;

struct Paint {
    int num;
    std::string label;
    std::string colour;
    bool operator==(const Paint&) const = default;
};

void PrintTo(const Paint& p, std::ostream* os) { *os << p.num << " " << p.label << " " << p.colour; }

class FakeHost final : public FactoryHost {
public:
    bool ui = true;
    std::vector<std::function<void()>> posted;
    std::vector<Paint> paints;
    std::vector<bool> enables;
    std::vector<std::pair<int, std::chrono::milliseconds>> scheduled;
    std::vector<FlashConfig> jobs;
    std::vector<FactoryLogLine> lines;
    std::function<void(const FlashConfig&)> onStartJob;  // e.g. a job that fails at once

    bool onUiThread() const override { return ui; }
    void postToUi(std::function<void()> work) override { posted.push_back(std::move(work)); }
    void scheduleWrite(int num, std::uint64_t check, std::chrono::milliseconds delay) override {
        scheduled.emplace_back(num, delay);
        checks[num] = check;
    }
    std::map<int, std::uint64_t> checks;  // the check of each panel's last scheduled write
    std::vector<std::pair<int, ConsoleWrite>> consoles;
    std::vector<std::pair<int, int>> gauges;
    void startJob(const FlashConfig& config, std::shared_ptr<FlashEventSink> events,
                  std::function<void(const JobEnd&)> ended) override {
        jobs.push_back(config);
        sinks[config.num].push_back(std::move(events));
        endHooks[config.num].push_back(std::move(ended));
        if (onStartJob) onStartJob(config);
    }
    // Ends panel num's oldest running job through its own end hook.
    void endOldestJob(int num, const JobEnd& end) {
        auto& hooks = endHooks[num];
        ASSERT_FALSE(hooks.empty()) << "panel " << num << " has no running job";
        auto hook = std::move(hooks.front());
        hooks.erase(hooks.begin());
        hook(end);
    }
    std::map<int, std::vector<std::function<void(const JobEnd&)>>> endHooks;
    std::map<int, std::vector<std::shared_ptr<FlashEventSink>>> sinks;
    void appendConsole(int num, const ConsoleWrite& write) override { consoles.emplace_back(num, write); }
    void setGauge(int num, int percent) override { gauges.emplace_back(num, percent); }
    void paintStatus(int num, PanelStatus status) override {
        const StatusLook look = panelLook(status);
        paints.push_back({num, std::string(look.label), std::string(look.colour)});
    }
    void enableActions(bool enabled) override { enables.push_back(enabled); }
    void paintReason(int num, std::string_view reason, const std::string& passedBefore) override {
        reasons.emplace_back(num, std::string(reason));
        if (!passedBefore.empty()) notes.emplace_back(num, passedBefore);
    }
    std::vector<std::pair<int, std::string>> notes;  // passed-before times shown
    std::vector<std::pair<int, std::string>> reasons;
    void boardDone(const FactoryLogLine& line) override { lines.push_back(line); }

    // Runs what was posted, in order, as the UI thread does.
    void runPosted() {
        const bool was = ui;
        ui = true;
        for (std::size_t i = 0; i < posted.size(); ++i) posted[i]();
        posted.clear();
        ui = was;
    }
    void forget() {
        paints.clear();
        enables.clear();
        scheduled.clear();
        jobs.clear();
        lines.clear();
    }
};

constexpr EfuseOutcome kAlreadySet = EfuseOutcome::AlreadySet;
constexpr EfuseOutcome kBurnedNow = EfuseOutcome::BurnedNow;
const std::string kGreen(kStatusGreen);
const std::string kRed(kStatusRed);

// A temporary firmware image (it starts with the image byte 0xE9) whose MD5 is known.
struct Firmware {
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("lumaret-factory-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                  "-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)) + ".bin");
    std::vector<std::uint8_t> bytes{0xE9, 'a', 'b', 'c'};
    Firmware() {
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), 4);
    }
    ~Firmware() { std::filesystem::remove(path); }
    Firmware(const Firmware&) = delete;
    Firmware& operator=(const Firmware&) = delete;
    std::string md5() const { return md5Hex(bytes); }
};

// One sequence with its host, and the worker's side of a job.
struct Rig {
    std::shared_ptr<Firmware> firmware = std::make_shared<Firmware>();
    std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
    std::shared_ptr<PanelSequence> seq = std::make_shared<PanelSequence>(host);
    FactoryWriteSettings settings{firmware->path.string(), "921600", "4MB"};

    static std::string port(int num) { return "/dev/ttyUSB" + std::to_string(num - 1); }
    static Ports portsOf(std::initializer_list<int> panels) {
        Ports ports;
        for (int n : panels) ports[n - 1] = port(n);
        return ports;
    }

    int state(int num) const { return seq->states()->panel(num)->load(); }
    // What start (or the eFuse button) hands the sequence: the settings and the file as
    // start checked it.
    FactoryRun run(bool writeAfter = true) const {
        FactoryRun r;
        r.writeAfter = writeAfter;
        r.settings = settings;
        if (writeAfter) r.firmware = checkFirmware(settings.firmware, settings.flashSize);
        return r;
    }
    bool start(std::initializer_list<int> panels = {1}, bool writeAfter = true) {
        return seq->startChecks(run(writeAfter), portsOf(panels));
    }
    // An event of the panel's job, from its worker, through the panel's sink.
    void event(int num, FlashEvent e) {
        host->ui = false;
        seq->panelEvents(num)->report(e);
        host->ui = true;
    }
    void outcome(int num, EfuseOutcome o) { event(num, FlashEvent{num, o}); }
    void untaggedOutcome(int num, EfuseOutcome o) { event(num, FlashEvent{std::nullopt, o}); }
    void line(int num, std::string text) { event(num, FlashEvent{num, ToolLine{std::move(text)}}); }
    void mac(int num, std::string mac) {
        event(num, FlashEvent{num, ChipConnected{port(num), "ESP32-D0WD-V3", "WiFi", 40, std::move(mac), true, "v3.1"}});
    }
    void writing(int num) {
        host->ui = false;
        seq->updateWrite(num);
        host->ui = true;
    }
    // What the worker does when a job ends: its state, the refresh, the end hook.
    void jobEnds(int num, int state, JobEnd end = {}) {
        host->ui = false;
        seq->states()->panel(num)->store(state);
        seq->jobRefresh(num);
        host->endOldestJob(num, end);
        host->ui = true;
    }
    // The owner's delayed write of the panel's last scheduled check.
    void write(int num, std::optional<std::string> portNow) { seq->delayedWrite(num, host->checks[num], portNow); }
    void write(int num) { write(num, port(num)); }

    // Panel 1 checked on its port, its result in, the worker returned: waiting for the write.
    void checked(EfuseOutcome result = kAlreadySet, bool writeAfter = true) {
        start({1}, writeAfter);
        outcome(1, result);
        jobEnds(1, ESP_BURN_CHECK_FINISH);
        host->runPosted();
    }

    std::vector<Paint> paintsOf(int num) const {
        std::vector<Paint> mine;
        for (const auto& p : host->paints)
            if (p.num == num) mine.push_back(p);
        return mine;
    }
};

const JobEnd kFatal{JobEnd::Kind::FatalError, "Failed to connect to ESP32: No serial data received.",
                    FatalCause::NoAnswer};

TEST(FactorySequence, EventTable) {
    struct Row {
        const char* name;
        std::function<void(Rig&)> before;
        std::function<void(Rig&)> event;
        int state;
        std::optional<Paint> paint;  // nullopt: the button stays as it was
    };
    const auto nothing = [](Rig&) {};
    const std::vector<Row> rows = {
        {"1 refresh", [](Rig& r) { r.start(); r.jobEnds(1, ESP_BURN_CHECK_FAIL, kFatal); },
         [](Rig& r) { r.seq->refresh(); }, ESP_DL_IDLE,
         Paint{1, "空闲中", kGreen}},
        {"2 check start with a port", nothing, [](Rig& r) { r.start(); }, ESP_BURN_CHECKING,
         Paint{1, "检测熔丝中", kGreen}},
        {"3 check start without a port", nothing, [](Rig& r) { r.start({2}); }, ESP_BURN_CHECK_FAIL, std::nullopt},
        {"4 nothing to burn", [](Rig& r) { r.start({1}, false); }, [](Rig& r) { r.outcome(1, kAlreadySet); },
         ESP_BURN_BURNED, Paint{1, "已熔丝", kGreen}},
        {"5 burn successful", [](Rig& r) { r.start({1}, false); },
         [](Rig& r) { r.outcome(1, kBurnedNow); }, ESP_BURN_FINISH, Paint{1, "熔丝完成", kGreen}},
        {"6 result with a write to follow", [](Rig& r) { r.start(); },
         [](Rig& r) { r.outcome(1, kBurnedNow); }, ESP_DL_DOWNLOADING, Paint{1, "熔丝完成", kGreen}},
        {"7 any other text", [](Rig& r) { r.start(); }, [](Rig& r) { r.line(1, "Chip is ESP32"); },
         ESP_BURN_CHECKING, std::nullopt},
        {"8 writing", [](Rig& r) { r.checked(); }, [](Rig& r) { r.writing(1); }, ESP_DL_DOWNLOADING,
         Paint{1, "下载中", kGreen}},
        {"9 eFuse job returns after its result", [](Rig& r) { r.start(); r.outcome(1, kAlreadySet); },
         [](Rig& r) { r.jobEnds(1, ESP_BURN_CHECK_FINISH); }, ESP_BURN_CHECK_FINISH, std::nullopt},
        {"9 eFuse job returns without a result", [](Rig& r) { r.start(); },
         [](Rig& r) { r.jobEnds(1, ESP_BURN_CHECK_FINISH); }, ESP_BURN_CHECK_FINISH,
         Paint{1, std::string(kNoFuseResultLabel), kRed}},
        {"10 eFuse job fails", [](Rig& r) { r.start(); }, [](Rig& r) { r.jobEnds(1, ESP_BURN_CHECK_FAIL, kFatal); },
         ESP_BURN_CHECK_FAIL, Paint{1, std::string(kFuseCheckFailedLabel), kRed}},
        {"11 delayed write on the checked port", [](Rig& r) { r.checked(); }, [](Rig& r) { r.write(1); },
         ESP_DL_DOWNLOADING, Paint{1, "下载中", kGreen}},
        {"12 delayed write without a port", [](Rig& r) { r.checked(); }, [](Rig& r) { r.write(1, std::nullopt); },
         ESP_DL_DOWNLOAD_ERROR, Paint{1, std::string(kNotWrittenLabel), kRed}},
        {"13 write job returns", [](Rig& r) { r.checked(); r.write(1); },
         [](Rig& r) { r.jobEnds(1, ESP_DL_FINISH); }, ESP_DL_FINISH, Paint{1, "完成", kGreen}},
        {"14 write job fails", [](Rig& r) { r.checked(); r.write(1); },
         [](Rig& r) { r.jobEnds(1, ESP_DL_FAIL, kFatal); }, ESP_DL_FAIL, Paint{1, "失败", kRed}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Rig r;
        row.before(r);
        r.host->runPosted();
        r.host->forget();
        row.event(r);
        r.host->runPosted();
        EXPECT_EQ(r.state(row.paint ? row.paint->num : 1), row.state);
        const auto paints = r.paintsOf(1);
        if (row.paint) {
            ASSERT_EQ(paints.size(), 1u);
            EXPECT_EQ(paints[0], *row.paint);
        } else {
            EXPECT_TRUE(paints.empty()) << paints[0].label;
        }
    }
}

TEST(FactorySequence, StartsAnEfuseJobPerPanelWithAPort) {
    Rig r;
    r.start({1, 3});
    ASSERT_EQ(r.host->jobs.size(), 2u);
    for (std::size_t k = 0; k < 2; ++k) {
        const FlashConfig& c = r.host->jobs[k];
        EXPECT_EQ(c.kind, FlashJobKind::Efuse);
        EXPECT_EQ(c.num, k == 0 ? 1 : 3);
        EXPECT_EQ(c.port, Rig::port(c.num));
    }
    EXPECT_EQ(r.state(2), ESP_BURN_CHECK_FAIL);
    EXPECT_EQ(r.state(4), ESP_BURN_CHECK_FAIL);
}

// The write uses what the run started with: a file chosen or a setting changed later
// reaches only the next run.
TEST(FactorySequence, WriteJobCarriesTheSettingsTheRunStartedWith) {
    Rig r;
    r.settings = {r.firmware->path.string(), "460800", "8MB"};
    r.checked();
    r.host->forget();
    r.settings = {"/elsewhere/other.bin", "115200", "16MB"};
    r.write(1);
    ASSERT_EQ(r.host->jobs.size(), 1u);
    const FlashConfig& c = r.host->jobs[0];
    EXPECT_EQ(c.kind, FlashJobKind::Write);
    EXPECT_EQ(c.num, 1);
    EXPECT_EQ(c.port, Rig::port(1));
    EXPECT_EQ(c.baud, "460800");
    EXPECT_EQ(c.firmware, r.firmware->path.string());
    EXPECT_EQ(c.mode, "dout");
    EXPECT_EQ(c.flashSize, "8MB");
}

TEST(FactorySequence, ResultTextsThatScheduleNothingMore) {
    struct Case {
        const char* name;
        std::function<void(Rig&)> run;
        int state;
        std::size_t writes;
    };
    const std::vector<Case> cases = {
        {"a result of the untagged second run is no panel's",
         [](Rig& r) {
             r.start();
             r.untaggedOutcome(1, kAlreadySet);
         },
         ESP_BURN_CHECKING, 0},
        {"a second result of the same check",
         [](Rig& r) {
             r.start();
             r.outcome(1, kAlreadySet);
             r.outcome(1, kBurnedNow);
         },
         ESP_DL_DOWNLOADING, 1},
        {"a result after the check returned",
         [](Rig& r) {
             r.start();
             r.outcome(1, kAlreadySet);
             r.jobEnds(1, ESP_BURN_CHECK_FINISH);
             r.outcome(1, kAlreadySet);
         },
         ESP_BURN_BURNED, 1},
        {"a result inside the write's output",
         [](Rig& r) {
             r.checked();
             r.write(1);
             r.writing(1);
             r.outcome(1, kBurnedNow);
         },
         ESP_DL_DOWNLOADING, 1},
        {"a result after a refresh during the check (refused)",
         [](Rig& r) {
             r.start();
             r.outcome(1, kAlreadySet);
             EXPECT_FALSE(r.seq->refresh());
             r.outcome(1, kBurnedNow);
         },
         ESP_DL_DOWNLOADING, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        c.run(r);
        r.host->runPosted();
        EXPECT_EQ(r.state(1), c.state);
        EXPECT_EQ(r.host->scheduled.size(), c.writes);
    }
    Rig r;
    r.start({1}, false);
    r.outcome(1, kAlreadySet);
    r.host->runPosted();
    EXPECT_EQ(r.paintsOf(1).back().label, "已熔丝");
}

TEST(FactorySequence, AllFourResultsAtOnceScheduleStaggeredWrites) {
    Rig r;
    r.start({1, 2, 3, 4});
    for (int n : {4, 2, 1, 3}) r.outcome(n, kAlreadySet);
    r.host->runPosted();
    std::vector<std::pair<int, std::chrono::milliseconds>> expected = {{4, 6000ms}, {2, 4000ms}, {1, 3000ms},
                                                                       {3, 5000ms}};
    EXPECT_EQ(r.host->scheduled, expected);
    for (int n = 1; n <= 4; ++n) EXPECT_EQ(factoryWriteDelay(n), std::chrono::milliseconds(1000 * (2 + n)));
    // Each write shows at the repaint after its result; while one is due, none enables.
    r.host->enables.clear();
    r.seq->requestRepaint();
    for (int n = 1; n <= 4; ++n) EXPECT_EQ(r.paintsOf(n).back(), (Paint{n, "下载中", kGreen})) << n;
    EXPECT_TRUE(r.host->enables.empty());
}

// A port refresh while boards are in work (the check, the wait before the write) is
// refused: every panel keeps its state and its verdict, and the writes go on.
TEST(FactorySequence, RefreshIsRefusedWhileABoardIsInWork) {
    const JobEnd refused{JobEnd::Kind::FatalError, "Refusing to set the flash voltage", FatalCause::Refused};
    Rig r;
    r.start({1, 2, 3});
    r.outcome(1, kAlreadySet);
    r.jobEnds(1, ESP_BURN_CHECK_FINISH);
    r.jobEnds(2, ESP_BURN_CHECK_FAIL, refused);
    r.host->runPosted();
    r.host->forget();
    r.host->reasons.clear();

    EXPECT_FALSE(r.seq->refresh());
    r.host->runPosted();
    EXPECT_EQ(r.state(1), ESP_BURN_CHECK_FINISH);
    EXPECT_EQ(r.state(2), ESP_BURN_CHECK_FAIL);
    EXPECT_EQ(r.state(3), ESP_BURN_CHECKING);
    EXPECT_TRUE(r.host->paints.empty());
    EXPECT_TRUE(r.host->reasons.empty());  // "熔丝冲突 – 勿用此板" stays

    r.write(1);
    ASSERT_EQ(r.host->jobs.size(), 1u);
    EXPECT_EQ(r.host->jobs[0].num, 1);
    r.jobEnds(1, ESP_DL_FINISH);
    r.jobEnds(3, ESP_BURN_CHECK_FAIL, kFatal);
    r.host->runPosted();
    // Every board has its line: now the refresh clears the panels.
    EXPECT_TRUE(r.seq->refresh());
    for (int n = 1; n <= 4; ++n) EXPECT_EQ(r.state(n), ESP_DL_IDLE);
}

// A second press of start or the eFuse button while any board is in work (a double
// click, a press during the delays) starts nothing: no second job on a busy port.
TEST(FactorySequence, StartIsIgnoredWhileARunIsActive) {
    struct Case {
        const char* name;
        std::function<void(Rig&)> before;
    };
    const std::vector<Case> cases = {
        {"during the check", [](Rig& r) { r.start({1, 2}); }},
        {"during the delay", [](Rig& r) { r.checked(); }},
        {"during the write", [](Rig& r) { r.checked(); r.write(1); }},
        {"one panel still checking", [](Rig& r) {
             r.start({1, 2});
             r.jobEnds(1, ESP_BURN_CHECK_FAIL, kFatal);
         }},
    };
    for (const auto& c : cases) {
        for (bool writeAfter : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (writeAfter ? ", start" : ", eFuse button"));
            Rig r;
            c.before(r);
            r.host->runPosted();
            EXPECT_TRUE(r.seq->active());
            const int before = r.state(1);
            r.host->forget();
            EXPECT_FALSE(r.start({1, 2}, writeAfter));
            EXPECT_TRUE(r.host->jobs.empty());
            EXPECT_TRUE(r.host->enables.empty());
            EXPECT_EQ(r.state(1), before);
        }
    }
    // Once every board has its line, the next run starts.
    Rig r;
    r.checked();
    r.write(1);
    r.jobEnds(1, ESP_DL_FINISH);
    r.host->runPosted();
    EXPECT_FALSE(r.seq->active());
    r.host->forget();
    EXPECT_TRUE(r.start());
    EXPECT_EQ(r.host->jobs.size(), 1u);
}

TEST(FactorySequence, NoWriteWithoutACheckedFuseOnThatPort) {
    struct Case {
        const char* name;
        std::function<void(Rig&)> before;
        std::optional<std::string> portNow;
    };
    const std::vector<Case> cases = {
        {"another port", [](Rig& r) { r.checked(); }, std::string("/dev/ttyUSB7")},
        {"no port", [](Rig& r) { r.checked(); }, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        c.before(r);
        r.host->runPosted();
        r.host->forget();
        r.write(1, c.portNow);
        EXPECT_TRUE(r.host->jobs.empty());
        EXPECT_EQ(r.state(1), ESP_DL_DOWNLOAD_ERROR);
        EXPECT_EQ(r.paintsOf(1), (std::vector<Paint>{{1, std::string(kNotWrittenLabel), kRed}}));
        EXPECT_EQ(r.host->enables, (std::vector<bool>{true}));
    }
    // No write was scheduled (no result, no port at the start): a write call does nothing.
    for (auto before : std::vector<std::function<void(Rig&)>>{[](Rig& r) { r.start(); r.jobEnds(1, ESP_BURN_CHECK_FINISH); },
                                                             [](Rig& r) { r.start({2}); }}) {
        Rig r;
        before(r);
        r.host->runPosted();
        const int state = r.state(1);
        r.host->forget();
        r.seq->delayedWrite(1, 1, Rig::port(1));
        EXPECT_TRUE(r.host->jobs.empty());
        EXPECT_TRUE(r.host->lines.empty());
        EXPECT_EQ(r.state(1), state);
    }
}

TEST(FactorySequence, FailuresShowRedEndsOnlyWhenAJobRan) {
    // No port: the label stays as it was, also later.
    Rig r;
    r.start({2});
    EXPECT_TRUE(r.paintsOf(1).empty());
    EXPECT_EQ(r.seq->statusOf(1, ESP_BURN_CHECK_FAIL), std::nullopt);

    // The same code after a job ran and failed: red, and painted although the code did
    // not change since the last repaint (the job failed before the start's repaint).
    Rig f;
    f.host->onStartJob = [&](const FlashConfig& c) { f.jobEnds(c.num, ESP_BURN_CHECK_FAIL, kFatal); };
    f.start({1});
    f.host->runPosted();
    EXPECT_EQ(f.paintsOf(1), (std::vector<Paint>{{1, std::string(kFuseCheckFailedLabel), kRed}}));

    // Shown unchanged: no repaint.
    f.host->forget();
    f.seq->requestRepaint();
    f.seq->requestRepaint();
    EXPECT_TRUE(f.host->paints.empty());

    // A normal return after a result keeps the label; the look says so too.
    Rig ok;
    ok.start({1}, false);
    ok.outcome(1, kBurnedNow);
    EXPECT_EQ(ok.seq->statusOf(1, ESP_BURN_CHECK_FINISH), std::nullopt);
    EXPECT_EQ(ok.seq->statusOf(1, ESP_DL_FINISH), PanelStatus::Finished);
}

TEST(FactorySequence, RepaintsAreCarriedOutInTheOrderRequested) {
    Rig r;
    r.start({1}, false);
    r.host->forget();
    r.outcome(1, kAlreadySet);  // the worker's repaint is posted: BURNED
    ASSERT_EQ(r.host->posted.size(), 1u);
    r.seq->states()->panel(1)->store(ESP_DL_IDLE);
    r.seq->requestRepaint();  // then the UI's: IDLE, carried out after the worker's
    r.host->runPosted();  // the worker's drain comes late and finds nothing left
    EXPECT_EQ(r.paintsOf(1), (std::vector<Paint>{{1, "已熔丝", kGreen}, {1, "空闲中", kGreen}}));

    // Two worker repaints, each a snapshot of its moment, drained in order.
    Rig two;
    two.start({1, 2}, false);
    two.host->forget();
    two.outcome(1, kBurnedNow);
    two.jobEnds(2, ESP_BURN_CHECK_FAIL, kFatal);
    two.host->runPosted();
    EXPECT_EQ(two.host->paints,
              (std::vector<Paint>{{1, "熔丝完成", kGreen}, {2, std::string(kFuseCheckFailedLabel), kRed}}));
}

// What a run uses (ports, file, baud, flash size, the buttons) stays disabled from the
// start until every board's sequence has ended: the check and the wait before the write
// too, not only while a board is written.
TEST(FactorySequence, ActionsStayDisabledUntilEveryBoardEnded) {
    Rig r;
    r.start({1, 2});
    EXPECT_EQ(r.host->enables, (std::vector<bool>{false}));

    r.outcome(1, kAlreadySet);
    r.outcome(2, kAlreadySet);
    r.jobEnds(1, ESP_BURN_CHECK_FINISH);
    r.jobEnds(2, ESP_BURN_CHECK_FINISH);
    r.host->runPosted();
    EXPECT_EQ(r.host->enables, (std::vector<bool>{false}));  // waiting for the writes

    r.write(1);
    r.writing(1);
    r.host->runPosted();
    r.write(2);
    r.jobEnds(1, ESP_DL_FINISH);
    r.host->runPosted();
    EXPECT_EQ(r.host->enables, (std::vector<bool>{false}));  // panel 2 still writes
    r.jobEnds(2, ESP_DL_FAIL, kFatal);
    r.host->runPosted();
    EXPECT_EQ(r.host->enables, (std::vector<bool>{false, true}));
}

TEST(FactorySequence, EfuseButtonWritesNothing) {
    for (EfuseOutcome result : {kAlreadySet, kBurnedNow}) {
        SCOPED_TRACE(static_cast<int>(result));
        Rig r;
        r.checked(result, false);
        EXPECT_TRUE(r.host->scheduled.empty());
        EXPECT_EQ(r.state(1), ESP_BURN_CHECK_FINISH);
        const std::string label = result == kAlreadySet ? "已熔丝" : "熔丝完成";
        // The label of the result stays after the job returned.
        EXPECT_EQ(r.paintsOf(1).back(), (Paint{1, label, kGreen}));
        ASSERT_EQ(r.host->lines.size(), 1u);
        EXPECT_EQ(logText(r.host->lines[0].write), "skipped");
        EXPECT_EQ(r.host->lines[0].firmware, "");
    }
}

TEST(FactorySequence, EachEndingGivesOneLogLine) {
    struct Case {
        const char* name;
        std::function<void(Rig&)> run;
        std::string efuse, write;
        bool named;  // the firmware's file name is in the line
        std::string md5;
        std::uintmax_t size;
        std::string mac;
    };
    const std::string md5abc = Firmware().md5();
    const std::vector<Case> cases = {
        {"write finished",
         [](Rig& r) {
             r.checked();
             r.write(1);
             r.mac(1, "24:0a:c4:12:34:56");
             r.jobEnds(1, ESP_DL_FINISH);
         },
         "already 3.3 V", "finished", true, md5abc, 4, "24:0a:c4:12:34:56"},
        {"write failed",
         [](Rig& r) {
             r.checked(kBurnedNow);
             r.write(1);
             r.jobEnds(1, ESP_DL_FAIL, kFatal);
         },
         "burned now", "failed", true, md5abc, 4, ""},
        {"delayed write not started",
         [](Rig& r) {
             r.checked();
             r.write(1, std::nullopt);
         },
         "already 3.3 V", "not started", true, md5abc, 4, ""},
        {"eFuse refused",
         [](Rig& r) {
             r.start();
             r.jobEnds(1, ESP_BURN_CHECK_FAIL,
                       {JobEnd::Kind::FatalError, "Refusing to set the flash voltage to 3.3V: fixed at 1.8 V",
                        FatalCause::Refused});
         },
         "refused", "not started", true, md5abc, 4, ""},
        {"eFuse failed",
         [](Rig& r) {
             r.start();
             r.jobEnds(1, ESP_BURN_CHECK_FAIL, {JobEnd::Kind::SerialError, "could not open port"});
         },
         "failed", "not started", true, md5abc, 4, ""},
        {"eFuse without a result",
         [](Rig& r) {
             r.start();
             r.jobEnds(1, ESP_BURN_CHECK_FINISH);
         },
         "failed", "not started", true, md5abc, 4, ""},
        {"eFuse only", [](Rig& r) { r.checked(kBurnedNow, false); }, "burned now", "skipped", false, "", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        c.run(r);
        r.host->runPosted();
        ASSERT_EQ(r.host->lines.size(), 1u);
        const FactoryLogLine& line = r.host->lines[0];
        EXPECT_EQ(line.panel, 1);
        EXPECT_EQ(line.port, Rig::port(1));
        EXPECT_EQ(logText(line.efuse), c.efuse);
        EXPECT_EQ(logText(line.write), c.write);
        EXPECT_EQ(line.firmware, c.named ? r.firmware->path.filename().string() : "");
        EXPECT_EQ(line.firmwareMd5, c.md5);
        EXPECT_EQ(line.firmwareSize, c.size);
        EXPECT_EQ(line.mac, c.mac);
        EXPECT_GE(line.seconds, 0.0);
        ASSERT_EQ(line.time.size(), 19u);
        EXPECT_EQ(line.time[4], '-');
        EXPECT_EQ(line.time[13], ':');
    }
}

// The line is written on the thread where the board ended: a line waiting in the UI
// queue would be lost if the program ended first.
TEST(FactorySequence, ALogLineIsGivenOnTheEndingThread) {
    Rig r;
    r.start();
    r.jobEnds(1, ESP_BURN_CHECK_FAIL, kFatal);
    EXPECT_EQ(r.host->lines.size(), 1u);
}

// A file that became unreadable or was changed during the delay is not written: the
// board keeps its old firmware, and its line names the file the run started with.
TEST(FactorySequence, TheDelayedWriteChecksTheFileAgain) {
    struct Case {
        const char* name;
        std::string content;  // "" with missing: the file is gone
        bool missing;
    };
    for (const Case& c : {Case{"gone", "", true}, Case{"empty", "", false}, Case{"not an image", "hello", false},
                          Case{"another image", "\xE9" "xyz", false}}) {
        SCOPED_TRACE(c.name);
        Rig r;
        r.checked();
        r.host->forget();
        if (c.missing) std::filesystem::remove(r.firmware->path);
        else std::ofstream(r.firmware->path, std::ios::binary | std::ios::trunc) << c.content;
        r.write(1);
        r.host->runPosted();
        EXPECT_TRUE(r.host->jobs.empty());
        EXPECT_EQ(r.state(1), ESP_DL_DOWNLOAD_ERROR);
        ASSERT_EQ(r.host->lines.size(), 1u);
        EXPECT_EQ(logText(r.host->lines[0].write), "not started");
        EXPECT_EQ(r.host->reasons.back(), std::make_pair(1, std::string(reason::kBadFirmware)));
        EXPECT_EQ(r.host->lines[0].firmware, r.firmware->path.filename().string());
        EXPECT_EQ(r.host->lines[0].firmwareSize, 4u);
        EXPECT_EQ(r.host->lines[0].firmwareMd5, r.firmware->md5());
        EXPECT_FALSE(r.seq->active());
    }
}

// The program ends while boards are in work: each open board gets one line saying what
// was under way, and what its jobs do afterwards is not recorded again.
TEST(FactorySequence, InterruptRecordsEveryOpenBoard) {
    struct Case {
        const char* name;
        std::function<void(Rig&)> before;
        std::string efuse, write;
    };
    const std::vector<Case> cases = {
        {"checking", [](Rig& r) { r.start(); }, "interrupted", "not started"},
        {"checking, eFuse button", [](Rig& r) { r.start({1}, false); }, "interrupted", "skipped"},
        {"result in, check still running", [](Rig& r) { r.start({1}, false); r.outcome(1, kAlreadySet); },
         "already 3.3 V", "skipped"},
        // A write still waiting never began.
        {"waiting for the write", [](Rig& r) { r.checked(kBurnedNow); }, "burned now", "not started"},
        {"writing", [](Rig& r) { r.checked(); r.write(1); r.writing(1); }, "already 3.3 V", "interrupted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        c.before(r);
        r.host->runPosted();
        r.host->forget();
        r.seq->interruptAll();
        ASSERT_EQ(r.host->lines.size(), 1u);
        EXPECT_EQ(r.host->lines[0].panel, 1);
        EXPECT_EQ(logText(r.host->lines[0].efuse), c.efuse);
        EXPECT_EQ(logText(r.host->lines[0].write), c.write);
        EXPECT_EQ(r.host->lines[0].firmwareMd5, c.write == "skipped" ? "" : r.firmware->md5());
        EXPECT_FALSE(r.seq->active());
        // The jobs end later: no second line, and no write after the delay.
        r.host->ui = false;
        for (auto& hook : r.host->endHooks[1]) hook(kFatal);
        r.host->ui = true;
        r.write(1);
        r.host->runPosted();
        EXPECT_EQ(r.host->lines.size(), 1u);
        EXPECT_TRUE(r.host->jobs.empty());
    }
    // Boards whose line is written already are left alone.
    Rig r;
    r.start({1, 2});
    r.jobEnds(1, ESP_BURN_CHECK_FAIL, kFatal);
    r.host->forget();
    r.seq->interruptAll();
    ASSERT_EQ(r.host->lines.size(), 1u);
    EXPECT_EQ(r.host->lines[0].panel, 2);
}

// Every way a board ends shows a reason a worker can act on; a new start clears it.
TEST(FactorySequence, EachEndShowsItsReason) {
    struct Case {
        const char* name;
        std::function<void(Rig&)> run;
        std::string_view reason;
    };
    const JobEnd refused{JobEnd::Kind::FatalError, "Refusing to set the flash voltage to 3.3V: fixed at 1.8V by eFuse.",
                         FatalCause::Refused};
    const JobEnd portGone{JobEnd::Kind::SerialError, "could not open port"};
    const JobEnd md5{JobEnd::Kind::FatalError, "MD5 of file does not match data in flash!", FatalCause::Verify};
    const JobEnd wordy{JobEnd::Kind::FatalError, "Refusing MD5 Failed to connect: /tmp/Refusing-MD5.bin"};
    const std::vector<Case> cases = {
        {"silent board", [](Rig& r) { r.start(); r.jobEnds(1, ESP_BURN_CHECK_FAIL, kFatal); }, reason::kNoAnswer},
        {"conflicting fuses", [&](Rig& r) { r.start(); r.jobEnds(1, ESP_BURN_CHECK_FAIL, refused); },
         reason::kFuseConflict},
        {"port cannot be opened", [&](Rig& r) { r.start(); r.jobEnds(1, ESP_BURN_CHECK_FAIL, portGone); },
         reason::kPortFailed},
        {"no result", [](Rig& r) { r.start(); r.jobEnds(1, ESP_BURN_CHECK_FINISH); }, reason::kNoResult},
        {"port changed", [](Rig& r) { r.checked(); r.write(1, std::string("/dev/ttyUSB7")); }, reason::kPortChanged},
        {"written", [](Rig& r) { r.checked(); r.write(1); r.jobEnds(1, ESP_DL_FINISH); }, reason::kPassed},
        {"verify failed", [&](Rig& r) { r.checked(); r.write(1); r.jobEnds(1, ESP_DL_FAIL, md5); },
         reason::kVerifyFailed},
        {"unplugged while writing", [&](Rig& r) { r.checked(); r.write(1); r.jobEnds(1, ESP_DL_FAIL, portGone); },
         reason::kLinkLost},
        // The verdict follows the error's cause, never words in its text (a path, say).
        {"a check failure whose text reads like a refusal",
         [&](Rig& r) { r.start(); r.jobEnds(1, ESP_BURN_CHECK_FAIL, wordy); }, reason::kCheckFailed},
        {"a write failure whose text names MD5",
         [&](Rig& r) { r.checked(); r.write(1); r.jobEnds(1, ESP_DL_FAIL, wordy); }, reason::kWriteFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        c.run(r);
        r.host->runPosted();
        ASSERT_FALSE(r.host->reasons.empty());
        EXPECT_EQ(r.host->reasons.back(), std::make_pair(1, std::string(c.reason)));
        r.host->reasons.clear();
        r.seq->refresh();
        EXPECT_EQ(r.host->reasons, (std::vector<std::pair<int, std::string>>{{1, ""}}));
    }
}

}  // namespace
}  // namespace lumaret

namespace lumaret {
namespace {

// A board's jobs as the flasher reports them: the eFuse check finds the fuse set, the
// write reaches the chip and moves through 0, 50 and 100 %.
FlasherTools boardTools(const std::string& mac) {
    FlasherTools tools;
    tools.run = [mac](const FlashRequest& request, FlashEventSink& events) {
        auto say = [&](auto what) { events.report(FlashEvent{request.panel, what}); };
        say(ToolLine{"Serial port " + request.port});
        const bool write = request.action == FlashAction::Write;
        say(ChipConnected{request.port, "ESP32-D0WD-V3 (revision v3.1)", "WiFi, BT", 40, mac, write, "v3.1"});
        if (!write) {
            say(EfuseOutcome::AlreadySet);
            return;
        }
        for (int percent : {0, 50, 100}) say(WriteProgress{0, 0x1000, percent});
        say(ToolLine{"Hash of data verified."});
    };
    return tools;
}

// Text in a firmware path or a port name that looks like a panel tag, a MAC, progress
// or an eFuse result is neither routed nor read: panel 2's jobs reach panel 2 alone,
// its gauge moves only with the write's progress, and the MAC is the chip's.
TEST(FactorySequenceOddNames, PathsAndPortsAreNeverTakenForTagsOrProgress) {
    const struct {
        const char* name;
        std::string port;
        std::string firmware;
    } cases[] = {
        {"panel tag in the path", "/dev/ttyUSB1", "C:\\Panel-1\\fw.bin"},
        {"MAC in the path", "/dev/ttyUSB1", "/tmp/MAC: 11:22:33:44:55:66/fw.bin"},
        {"progress in the path", "/dev/ttyUSB1", "/tmp/Writing at 0x0 (37 %)/fw.bin"},
        {"percent in the path", "/dev/ttyUSB1", "/tmp/100%)(5 %.bin"},
        {"eFuse result in the path", "/dev/ttyUSB1", "/tmp/Burn Successful/fw.bin"},
        {"everything in the port", "/dev/Panel-1 MAC: 11:22 Writing at (37 %) Nothing to burn", "/tmp/fw.bin"},
    };
    const std::string mac = "24:0a:c4:00:00:02";
    struct Folder {
        std::filesystem::path path =
            std::filesystem::temp_directory_path() / ("lumaret-odd-paths-" + std::to_string(::getpid()));
        ~Folder() { std::filesystem::remove_all(path); }
    } oddPaths;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        // The file exists at that odd path: the delayed write checks it again.
        const auto where = oddPaths.path;
        const std::string firmware = (where / c.firmware.substr(c.firmware[0] == '/' ? 1 : 0)).string();
        std::filesystem::create_directories(std::filesystem::path(firmware).parent_path());
        std::ofstream(firmware, std::ios::binary) << "\xE9" << "abc";
        r.settings.firmware = firmware;
        r.host->onStartJob = [&](const FlashConfig& config) {
            auto job = std::make_shared<FlashingThread>(r.seq->states(), [&r, n = config.num] { r.seq->jobRefresh(n); },
                                                        config, r.host->sinks[config.num].back(), boardTools(mac));
            job->setEndHook(std::move(r.host->endHooks[config.num].back()));
            r.host->endHooks[config.num].pop_back();
            r.host->ui = false;
            job->run();
            r.host->ui = true;
        };
        Ports ports;
        ports[1] = c.port;
        r.seq->startChecks(r.run(), ports);
        r.host->runPosted();
        ASSERT_EQ(r.host->scheduled.size(), 1u);
        EXPECT_EQ(r.host->scheduled[0].first, 2);
        r.seq->delayedWrite(2, r.host->checks[2], c.port);
        r.host->runPosted();

        // Everything went to panel 2, including the lines that carry the odd text.
        std::string console2;
        for (const auto& [num, write] : r.host->consoles) {
            EXPECT_EQ(num, 2) << write.text();
            console2 += write.text();
        }
        EXPECT_NE(console2.find("Panel-2Command: set_flash_voltage 3.3V --port " + c.port + "\n"), std::string::npos);
        EXPECT_NE(console2.find(" 0x00 " + firmware + "\n"), std::string::npos) << console2;
        EXPECT_NE(console2.find("Panel-2 Nothing to burn\n"), std::string::npos);
        EXPECT_NE(console2.find("Panel-2 Writing at 0x00001000... (50 %)\n"), std::string::npos);
        // The gauge follows the progress events and nothing else.
        EXPECT_EQ(r.host->gauges, (std::vector<std::pair<int, int>>{{2, 0}, {2, 50}, {2, 100}}));
        // Panel 1 (no port) stays as the start left it; panel 2 ended written, logged
        // with the chip's MAC.
        EXPECT_EQ(r.state(1), ESP_BURN_CHECK_FAIL);
        EXPECT_EQ(r.state(2), ESP_DL_FINISH);
        ASSERT_EQ(r.host->lines.size(), 1u);
        EXPECT_EQ(r.host->lines[0].panel, 2);
        EXPECT_EQ(r.host->lines[0].efuse, EfuseResult::AlreadySet);
        EXPECT_EQ(r.host->lines[0].write, WriteResult::Finished);
        EXPECT_EQ(r.host->lines[0].mac, mac);
    }
}

}  // namespace
}  // namespace lumaret

namespace lumaret {
namespace {

// The host runs each job at once on a FlashingThread with the given flasher, as a worker.
void runJobsWith(Rig& r, std::function<FlasherTools(const FlashConfig&)> tools) {
    r.host->onStartJob = [&r, tools](const FlashConfig& config) {
        auto job = std::make_shared<FlashingThread>(r.seq->states(), [&r, n = config.num] { r.seq->jobRefresh(n); },
                                                    config, r.host->sinks[config.num].back(), tools(config));
        job->setEndHook(std::move(r.host->endHooks[config.num].back()));
        r.host->endHooks[config.num].pop_back();
        const bool was = r.host->ui;
        r.host->ui = false;
        job->run();
        r.host->ui = was;
    };
}

// The eFuse tool's second run after a failure may burn the fuse: what it did reaches the
// board's line, so no fuse is burned without a line that says so.
TEST(FactorySequence, NoBurnWithoutALine) {
    struct Case {
        const char* name;
        std::optional<EfuseOutcome> second;  // nullopt: the second run fails too
        bool writeAfter;
        EfuseResult efuse;
        WriteResult write;
        std::size_t writes;
    };
    const std::vector<Case> cases = {
        {"second run burns, eFuse button", EfuseOutcome::BurnedNow, false, EfuseResult::BurnedNow, WriteResult::Skipped, 0},
        {"second run burns, start", EfuseOutcome::BurnedNow, true, EfuseResult::BurnedNow, WriteResult::Finished, 1},
        {"second run finds it set", EfuseOutcome::AlreadySet, false, EfuseResult::AlreadySet, WriteResult::Skipped, 0},
        {"second run fails too", std::nullopt, false, EfuseResult::Failed, WriteResult::Skipped, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        int efuseRuns = 0;
        runJobsWith(r, [&](const FlashConfig&) {
            FlasherTools t;
            t.run = [&, c](const FlashRequest& request, FlashEventSink& events) {
                if (request.action != FlashAction::SetFlashVoltage) return;
                if (++efuseRuns == 1 || !c.second) throw FatalError("A fatal error occurred: timed out");
                events.report(FlashEvent{request.panel, *c.second});
            };
            return t;
        });
        r.start({1}, c.writeAfter);
        r.host->runPosted();
        EXPECT_EQ(efuseRuns, 2);
        EXPECT_EQ(r.host->scheduled.size(), c.writes);
        if (c.writes) {
            r.write(1);
            r.host->runPosted();
        }
        ASSERT_EQ(r.host->lines.size(), 1u);
        EXPECT_EQ(r.host->lines[0].efuse, c.efuse);
        EXPECT_EQ(r.host->lines[0].write, c.write);
        EXPECT_EQ(r.host->lines[0].passed(), c.efuse != EfuseResult::Failed);
    }
}

// A board whose flash already holds the image is not written: the write job asks the
// flasher to compare first, and the board ends "already", counted as passed.
TEST(FactorySequence, ABoardThatHoldsTheImageIsNotWrittenAgain) {
    for (const bool alwaysWrite : {false, true}) {
        SCOPED_TRACE(alwaysWrite ? "always write" : "compare first");
        Rig r;
        runJobsWith(r, [](const FlashConfig&) {
            FlasherTools t;
            t.run = [](const FlashRequest& request, FlashEventSink& events) {
                auto say = [&](auto what) { events.report(FlashEvent{request.panel, what}); };
                if (request.action == FlashAction::SetFlashVoltage) return say(EfuseOutcome::AlreadySet);
                // As the flasher does: a region that holds the image is reported, not written.
                if (request.skipUnchanged) return say(ImageHeld{0, 0, "abc"});
                for (int percent : {0, 100}) say(WriteProgress{0, 0, percent});
            };
            return t;
        });
        FactoryRun run = r.run();
        run.alwaysWrite = alwaysWrite;
        r.seq->startChecks(run, Rig::portsOf({1}));
        r.write(1);
        r.host->runPosted();
        ASSERT_EQ(r.host->jobs.size(), 2u);
        EXPECT_EQ(r.host->jobs[1].skipUnchanged, !alwaysWrite);
        ASSERT_EQ(r.host->lines.size(), 1u);
        EXPECT_EQ(r.host->lines[0].write, alwaysWrite ? WriteResult::Finished : WriteResult::Already);
        EXPECT_EQ(logText(r.host->lines[0].write), alwaysWrite ? "finished" : "already");
        EXPECT_TRUE(r.host->lines[0].passed());
        EXPECT_EQ(r.host->reasons.back().second, alwaysWrite ? reason::kPassed : reason::kAlreadyHeld);
        EXPECT_EQ(r.paintsOf(1).back().label, alwaysWrite ? "完成" : std::string(kAlreadyHeldLabel));
    }
}

// Auto-start: each panel starts alone when its board comes, and a board that leaves
// mid-work gets its line at once.
TEST(FactorySequence, PanelsStartAndEndOnTheirOwn) {
    Rig r;
    FactoryRun run = r.run();
    run.autoStart = true;
    EXPECT_TRUE(r.seq->startPanel(2, run, Rig::port(2)));
    ASSERT_EQ(r.host->jobs.size(), 1u);
    EXPECT_EQ(r.host->jobs[0].num, 2);
    EXPECT_EQ(r.state(1), ESP_DL_IDLE);  // panel 1 untouched
    EXPECT_FALSE(r.seq->startPanel(2, run, Rig::port(2)));  // busy: not twice
    EXPECT_TRUE(r.seq->startPanel(1, run, Rig::port(1)));   // another panel: at once
    EXPECT_FALSE(r.seq->startChecks(r.run(), Rig::portsOf({3})));  // the station is in work

    // The wait before the write only after a fuse was burned now.
    r.outcome(2, kAlreadySet);
    r.outcome(1, kBurnedNow);
    r.host->runPosted();
    EXPECT_EQ(r.host->scheduled, (std::vector<std::pair<int, std::chrono::milliseconds>>{{2, 0ms}, {1, 3000ms}}));

    // Panel 2's board leaves while written: its line at once, "interrupted".
    r.jobEnds(2, ESP_BURN_CHECK_FINISH);
    r.write(2);
    r.writing(2);
    r.host->runPosted();
    r.seq->unplugged(2);
    r.host->runPosted();
    ASSERT_EQ(r.host->lines.size(), 1u);
    EXPECT_EQ(r.host->lines[0].panel, 2);
    EXPECT_EQ(r.host->lines[0].write, WriteResult::Interrupted);
    EXPECT_EQ(r.paintsOf(2).back().label, std::string(kUnpluggedLabel));
    EXPECT_EQ(r.host->reasons.back(), std::make_pair(2, std::string(reason::kUnplugged)));
    // Its write job fails on the vanished port later: no second line, and no new board
    // starts on the panel before that job has ended.
    EXPECT_FALSE(r.seq->startPanel(2, run, Rig::port(2)));
    r.jobEnds(2, ESP_DL_FAIL, {JobEnd::Kind::SerialError, "device disconnected"});
    EXPECT_EQ(r.host->lines.size(), 1u);

    // A board unplugged before its write began: the write never starts.
    r.seq->unplugged(1);
    ASSERT_EQ(r.host->lines.size(), 2u);
    EXPECT_EQ(r.host->lines[1].efuse, EfuseResult::BurnedNow);
    EXPECT_EQ(r.host->lines[1].write, WriteResult::NotStarted);
    r.jobEnds(1, ESP_BURN_CHECK_FINISH);
    r.host->forget();
    r.write(1);
    EXPECT_TRUE(r.host->jobs.empty());

    // The unplugged verdict stays until the next board; that one, unplugged after its
    // verdict, clears the panel for the board after it.
    r.seq->unplugged(2);
    r.host->runPosted();
    EXPECT_EQ(r.seq->statusOf(2, r.state(2)), PanelStatus::Unplugged);
    EXPECT_TRUE(r.seq->startPanel(2, run, Rig::port(2)));
    r.jobEnds(2, ESP_BURN_CHECK_FAIL, kFatal);
    r.host->runPosted();
    r.host->reasons.clear();
    r.seq->unplugged(2);
    r.host->runPosted();
    EXPECT_EQ(r.state(2), ESP_DL_IDLE);
    EXPECT_EQ(r.paintsOf(2).back().label, "空闲中");
    EXPECT_EQ(r.host->reasons, (std::vector<std::pair<int, std::string>>{{2, ""}}));
    EXPECT_EQ(r.host->lines.size(), 1u);  // the second board's, since forget()
}

// A MAC with a passed line in this station's log is told in the verdict and in its line,
// and still processed; the first pass of a MAC in this run counts as well.
TEST(FactorySequence, ABoardThatPassedBeforeIsFlagged) {
    Rig r;
    r.seq->rememberPassed({{"24:0a:c4:00:00:01", "2026-12-18 10:32:05"}});
    auto passBoard = [&](const std::string& mac) {
        r.start();
        r.outcome(1, kAlreadySet);
        r.jobEnds(1, ESP_BURN_CHECK_FINISH);
        r.write(1);
        r.mac(1, mac);
        r.jobEnds(1, ESP_DL_FINISH);
        r.host->runPosted();
        return r.host->lines.back();
    };
    const FactoryLogLine known = passBoard("24:0a:c4:00:00:01");
    EXPECT_EQ(known.passedBefore, "2026-12-18 10:32:05");
    EXPECT_EQ(known.write, WriteResult::Finished);
    EXPECT_EQ(r.host->notes.back(), std::make_pair(1, std::string("2026-12-18 10:32:05")));

    const FactoryLogLine fresh = passBoard("24:0a:c4:00:00:02");
    EXPECT_EQ(fresh.passedBefore, "");
    const FactoryLogLine again = passBoard("24:0a:c4:00:00:02");
    EXPECT_EQ(again.passedBefore, fresh.time);
}

// The station polls its sockets: a board that appears starts its panel, one that leaves
// ends or clears it, one back under another device name is a new board.
TEST(FactorySequence, AutoStationFollowsItsSockets) {
    Rig r;
    std::map<std::string, std::string> plugged;  // socket -> device
    AutoStation::Sockets sockets;
    sockets[0] = "usb-1";
    sockets[2] = "usb-3";
    AutoStation station(r.seq, r.run(), sockets, [&](const std::string& socket) -> std::optional<std::string> {
        const auto it = plugged.find(socket);
        return it == plugged.end() ? std::nullopt : std::optional(it->second);
    });
    EXPECT_EQ(station.boundPanels(), 2);
    EXPECT_TRUE(station.run().autoStart);
    station.poll();
    EXPECT_TRUE(r.host->jobs.empty());

    plugged["usb-3"] = "/dev/ttyUSB5";
    plugged["usb-2"] = "/dev/ttyUSB6";  // no panel's socket
    station.poll();
    ASSERT_EQ(r.host->jobs.size(), 1u);
    EXPECT_EQ(r.host->jobs[0].num, 3);
    EXPECT_EQ(r.host->jobs[0].port, "/dev/ttyUSB5");
    EXPECT_EQ(station.portOf(3), std::optional<std::string>("/dev/ttyUSB5"));
    station.poll();
    EXPECT_EQ(r.host->jobs.size(), 1u);  // still there: nothing new

    plugged["usb-3"] = "/dev/ttyUSB7";  // out and in again between two polls
    station.poll();
    ASSERT_EQ(r.host->lines.size(), 1u);
    EXPECT_EQ(r.host->lines[0].efuse, EfuseResult::Interrupted);
    r.jobEnds(3, ESP_BURN_CHECK_FAIL, {JobEnd::Kind::SerialError, "device disconnected"});
    station.poll();  // the old job has ended: the new board starts
    ASSERT_EQ(r.host->jobs.size(), 2u);
    EXPECT_EQ(r.host->jobs[1].port, "/dev/ttyUSB7");
}

}  // namespace
}  // namespace lumaret
