// The flasher's run functions against the simulated ROM behind a fake link, in modelled
// time: the faults that make a real run wait out its timeouts end in milliseconds here,
// and the waits themselves are checked on the fake clock.
#include "flasher/flasher_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "flasher/bootloader_client.h"
#include "flasher_fakes.h"
#include "flasher_test_support.h"
#include "flashjob/flash_job.h"
#include "flash_event_capture.h"
#include "output/output.h"

using Fault = lumaret::sim::Esp32SimOptions::Fault;

namespace lumaret {
namespace {

using namespace flasher_test;

sim::Esp32SimOptions withFault(Fault fault) {
    sim::Esp32SimOptions options;
    options.fault = fault;
    return options;
}

enum class Job { Write, EFuse };

struct FakeRunCase {
    const char* name;
    Fault fault;
    Job job;
    Kind kind;
    std::vector<std::string> errorParts;
    // Modelled seconds the run may take: what the client's waits add up to.
    double minSeconds;
    double maxSeconds;
};

TEST(FlasherFake, RunsEndInTheRightKindWithinTheirModelledWaits) {
    const std::string noAnswer = "Failed to connect to ESP32: No serial data received.\nHint: hold the BOOT button";
    const std::vector<FakeRunCase> cases = {
        {"write", Fault::None, Job::Write, Kind::None, {}, 0.0, 0.5},
        // Three rounds of five syncs, each waiting 100 ms and pausing 50 ms.
        {"silent board", Fault::Silent, Job::Write, Kind::Fatal,
         {"No serial data received", kConnectHint}, 2.0, 3.0},
        {"eFuse job on a silent board", Fault::Silent, Job::EFuse, Kind::Fatal, {noAnswer, kConnectHint}, 2.0, 3.0},
        // The first data block's reply never ends, three times: three 3 s block timeouts.
        {"truncated reply", Fault::TruncatedFrame, Job::Write, Kind::Fatal,
         {"Timed out waiting for the chip to write compressed data to flash after seq 0", "after 3 attempts"},
         9.0, 9.5},
        {"wrong chip", Fault::WrongChip, Job::Write, Kind::Fatal, {"This chip is ESP32-S3, not ESP32"}, 0.0, 0.5},
        {"hang-up mid write", Fault::HangUpMidWrite, Job::Write, Kind::Serial, {"disconnected"}, 0.0, 0.5},
    };
    const Bytes image = randomBytes(200 * 1024, 11);
    TempFile file(image);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        FakeBoardLink board(clock, withFault(c.fault));
        const std::string tag = c.job == Job::Write ? "Panel-1 " : "Panel-2 ";
        Outcome run = capture([&] {
            if (c.job == Job::Write)
                runWriteOrErase(romWriteArgs(board.portName(), file.path()), 1, board, clock);
            else
                runSetFlashVoltage({"set_flash_voltage", "3.3V", "--port", board.portName()}, 2, board, clock);
        });
        ASSERT_EQ(run.kind, c.kind) << run.error;
        for (const auto& part : c.errorParts) EXPECT_NE(run.error.find(part), std::string::npos) << run.error;
        expectTaggedLines(run, tag);
        const double modelled = clock.elapsed().count() / 1000.0;
        EXPECT_GE(modelled, c.minSeconds);
        EXPECT_LE(modelled, c.maxSeconds);

        const bool wrote = c.kind == Kind::None && c.job == Job::Write;
        EXPECT_EQ(run.has(tag + "Hash of data verified.\n"), wrote);
        const Bytes& flash = board.rom().flash();
        if (wrote) {
            EXPECT_NEAR(board.rom().baud(), 921600, 100);
            EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
            EXPECT_TRUE(std::all_of(flash.begin() + image.size(), flash.end(), [](auto b) { return b == 0xFF; }));
        }
        if (c.fault == Fault::Silent || c.fault == Fault::WrongChip) {
            EXPECT_TRUE(std::all_of(flash.begin(), flash.end(), [](auto b) { return b == 0xFF; }));
            EXPECT_EQ(board.rom().burnCount(), 0);
        }
    }
}

std::vector<std::string> writeArgsAt(const std::string& port, const std::string& file, int baud) {
    auto argv = writeArgs(port, file);
    argv[3] = std::to_string(baud);
    return argv;
}

// A rate the adapter refuses ends as the adapter's own error before the chip hears of
// it: no CHANGE_BAUDRATE, the chip still at the rate it synced at, nothing written.
TEST(FlasherFake, RateTheAdapterRefusesEndsBeforeTheChipSwitches) {
    TempFile file(randomBytes(8 * 1024, 3));
    FakeClock clock;
    FakeBoardLink board(clock);
    board.refuseBaud(250000);
    Outcome run = capture([&] { runWriteOrErase(writeArgsAt(board.portName(), file.path(), 250000), 1, board, clock); });
    ASSERT_EQ(run.kind, Kind::Serial) << run.error;
    EXPECT_NE(run.error.find("unsupported baud rate 250000"), std::string::npos) << run.error;
    EXPECT_NE(run.error.find(board.portName()), std::string::npos) << run.error;
    const auto& seen = board.commandsSeen();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), sim::esp32::kChangeBaudrate), 0);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), sim::esp32::kFlashDeflBegin), 0);
    EXPECT_EQ(board.rom().baud(), 115200);
}

// Replies to data blocks damaged on the way back (the blocks themselves were written):
// through the ROM loader, every block whose reply was lost or garbled goes again with its
// sequence number.
TEST(FlasherFake, GarbledBlockRepliesAreSentAgain) {
    struct Case {
        const char* name;
        int garbleEvery;
        bool reapply;  // the ROM takes a repeated block as new data
        Kind kind;
        const char* errorPart;
        double maxSeconds;  // modelled
    };
    const std::vector<Case> cases = {
        // Half of the damaged replies never show as replies: a 3 s wait each.
        {"one reply in five", 5, false, Kind::None, nullptr, 3.0 * 12 + 1},
        {"one reply in two", 2, false, Kind::None, nullptr, 3.0 * 30 + 1},
        // Broken frame, wait in vain, broken frame: gives up on the first block.
        {"every reply", 1, false, Kind::Fatal, "write compressed data to flash after seq 0", 3.0 + 0.5},
        // A ROM that writes a repeated block twice breaks its stream: the write must not
        // pass, whether the inflater or the MD5 check notices.
        {"every fifth, ROM takes repeats", 5, true, Kind::Fatal, nullptr, 3.0 * 12 + 1},
    };
    const Bytes image = firmwareLike(60 * 1024, 21);
    TempFile file(image);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Esp32SimOptions options = withFault(Fault::GarbleReplies);
        options.garbleEvery = c.garbleEvery;
        options.reapplyRepeatedBlock = c.reapply;
        FakeClock clock;
        FakeBoardLink board(clock, options);
        Outcome run = capture([&] { runWriteOrErase(romWriteArgs(board.portName(), file.path()), 1, board, clock); });
        ASSERT_EQ(run.kind, c.kind) << run.error;
        if (c.errorPart) {
            EXPECT_NE(run.error.find(c.errorPart), std::string::npos) << run.error;
        }
        EXPECT_LE(clock.elapsed().count() / 1000.0, c.maxSeconds);
        EXPECT_EQ(run.has("Hash of data verified."), c.kind == Kind::None);
        const auto& seen = board.commandsSeen();
        const auto blocks = std::count(seen.begin(), seen.end(), sim::esp32::kFlashDeflData);
        const auto plan = compressImage(image);
        if (c.kind == Kind::None) {
            const Bytes& flash = board.rom().flash();
            EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
            // Each block once, plus once more for every damaged reply.
            EXPECT_EQ(blocks, plan.blocks + (blocks / c.garbleEvery));
        }
        if (c.garbleEvery == 1) {
            EXPECT_EQ(blocks, BootloaderClient::kBlockAttempts);
        }
    }
}

// The worker's eFuse job on a silent board: it fails, runs the eFuse tool once more
// for the same panel, and the panel ends in the failed check.
TEST(FlasherFake, WorkerReportsASilentEFuseJob) {
    FakeClock clock;
    FakeBoardLink board(clock, withFault(Fault::Silent));
    FlasherTools tools;
    tools.run = [&](const FlashRequest& request, FlashEventSink& events) {
        runFlashRequest(request, events, board, clock);
    };
    auto sink = std::make_shared<EventCapture>();
    auto states = std::make_shared<FlashStates>();
    auto worker = std::make_shared<FlashingThread>(states, [] {}, FlashConfig::efuseJob(board.portName(), 4), sink,
                                                   tools);
    worker->run();

    EXPECT_EQ(states->panels[3], ESP_BURN_CHECK_FAIL);
    EXPECT_EQ(states->ESP_FDL_STATE, ESP_DL_FAIL);
    auto writes = sink->writes();
    EXPECT_NE(std::find(writes.begin(), writes.end(), "Panel-4----------FatalError------------"), writes.end());
    // The second eFuse run is the panel's too: its lines carry the tag.
    EXPECT_FALSE(std::any_of(writes.begin(), writes.end(), [](const std::string& w) { return w.rfind("Connecting", 0) == 0; }));
    EXPECT_EQ(std::count_if(writes.begin(), writes.end(),
                            [](const std::string& w) { return w.rfind("Panel-4 Connecting", 0) == 0; }),
              2);
    // Two connects that each give up after their rounds of syncs.
    EXPECT_LE(clock.elapsed().count(), 6000);
}

}  // namespace
}  // namespace lumaret
