// The fast path through the flasher stub, against the simulated board behind a fake link
// in modelled time: upload and greeting, the fallback to the ROM loader, errors that come
// with the next command, lost replies (the image starts again once, never a single block),
// a line that drops, a wrong MD5, read-back, verify and chip erase.
#include "flasher/flasher_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "flasher/bootloader_client.h"
#include "flasher/stub_blocks.h"
#include "flasher/stub_flasher.h"
#include "flasher/stub_image.h"
#include "flasher_fakes.h"
#include "flasher_test_support.h"

using Fault = lumaret::sim::Esp32SimOptions::Fault;

namespace lumaret {
namespace {

using namespace flasher_test;
using namespace std::chrono_literals;
namespace op = sim::esp32;

// Between two jobs on a port without modem lines the board learns of the reset from the
// quiet line before the next SYNC, as from a user starting the next job.
void pauseBetweenJobs(FakeClock& clock) { clock.sleep(300ms); }

sim::Esp32SimOptions withFault(Fault fault) {
    sim::Esp32SimOptions options;
    options.fault = fault;
    return options;
}

long countOf(const std::vector<std::uint8_t>& seen, std::uint8_t code) {
    return std::count(seen.begin(), seen.end(), code);
}

bool flashHolds(const Bytes& flash, const Bytes& image, std::uint32_t at = 0) {
    return std::equal(image.begin(), image.end(), flash.begin() + at);
}

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The embedded stub is the one the board knows: its text's MD5, entry and segments.
TEST(FlasherStub, EmbeddedStubDecodes) {
    const StubImage& stub = esp32Stub();
    EXPECT_EQ(stub.text.size(), 6456u);
    EXPECT_EQ(md5Hex(stub.text), op::kStubTextMd5);
    EXPECT_FALSE(stub.data.empty());
    EXPECT_GE(stub.entry, stub.textStart);
    EXPECT_LT(stub.entry, stub.textStart + stub.text.size());

    EXPECT_EQ(decodeBase64("TWFu"), (Bytes{'M', 'a', 'n'}));
    EXPECT_EQ(decodeBase64("TWE="), (Bytes{'M', 'a'}));
    EXPECT_EQ(decodeBase64("TQ=="), (Bytes{'M'}));
    EXPECT_THROW(decodeBase64("TW!u"), std::invalid_argument);
    EXPECT_THROW(decodeBase64("T"), std::invalid_argument);
    EXPECT_THROW(parseStubJson("{\"entry\": 1}"), std::exception);
}

// A write through the stub: upload, greeting, the planned blocks, a final END and the MD5.
TEST(FlasherStub, WritesThroughTheStub) {
    const Bytes image = randomBytes(200 * 1024 + 5, 31);
    TempFile file(image);
    FakeClock clock;
    FakeBoardLink board(clock);
    Outcome run = capture([&] { runWriteOrErase(writeArgs(board.portName(), file.path()), 2, board, clock); });
    ASSERT_EQ(run.kind, Kind::None) << run.error;
    expectTaggedLines(run, "Panel-2 ");
    for (const char* line : {"Uploading stub...", "Running stub...", "Stub running...", "Hash of data verified."})
        EXPECT_TRUE(run.has(std::string("Panel-2 ") + line + "\n")) << line;
    EXPECT_TRUE(board.rom().stubRunning());
    EXPECT_EQ(board.rom().stats().stubStarts, 1);
    EXPECT_EQ(board.rom().baud(), 921600);  // set exactly by the stub

    Bytes prepared = image;
    while (prepared.size() % 4) prepared.push_back(0xFF);
    EXPECT_TRUE(flashHolds(board.rom().flash(), prepared));
    const auto& seen = board.commandsSeen();
    const auto plan = compressImage(image);
    EXPECT_EQ(countOf(seen, op::kFlashDeflData), long(StubBlockPlan::plan(plan.compressed, true, 0, 921600).size()));
    EXPECT_EQ(countOf(seen, op::kFlashDeflEnd), 1);
    // The stub erases just ahead of the data: nothing past the image's last sector.
    EXPECT_EQ(board.rom().stats().bytesErased, (prepared.size() + 0xFFF) / 0x1000 * 0x1000);
}

// No greeting within a second: one line says so, the chip is reset and the write goes on
// through the ROM loader.
TEST(FlasherStub, NoGreetingFallsBackToTheRom) {
    const Bytes image = firmwareLike(40 * 1024, 32);
    TempFile file(image);
    FakeClock clock;
    FakeBoardLink board(clock, withFault(Fault::StubSilent));
    Outcome run = capture([&] { runWriteOrErase(writeArgs(board.portName(), file.path()), 1, board, clock); });
    ASSERT_EQ(run.kind, Kind::None) << run.error;
    EXPECT_TRUE(run.has("Panel-1 The flasher stub did not start; going on with the ROM loader (slower).\n"));
    EXPECT_FALSE(run.has("Stub running"));
    EXPECT_TRUE(run.has("Panel-1 Hash of data verified.\n"));
    EXPECT_FALSE(board.rom().stubRunning());
    EXPECT_EQ(board.rom().stats().boots, 2);
    EXPECT_NEAR(board.rom().baud(), 921600, 100);
    EXPECT_TRUE(flashHolds(board.rom().flash(), image));
    EXPECT_GE(clock.elapsed().count(), 1000);
}

// --no-stub: the ROM path as it always was, no RAM download at all.
TEST(FlasherStub, NoStubKeepsTheRomPath) {
    const Bytes image = firmwareLike(40 * 1024, 33);
    TempFile file(image);
    FakeClock clock;
    FakeBoardLink board(clock);
    auto argv = writeArgs(board.portName(), file.path());
    argv.push_back("--no-stub");
    Outcome run = capture([&] { runWriteOrErase(argv, 1, board, clock); });
    ASSERT_EQ(run.kind, Kind::None) << run.error;
    EXPECT_FALSE(run.has("stub"));
    EXPECT_EQ(countOf(board.commandsSeen(), op::kMemBegin), 0);
    EXPECT_EQ(countOf(board.commandsSeen(), op::kFlashDeflData), long(compressImage(image).blocks));
    EXPECT_TRUE(run.has("Panel-1 Hash of data verified.\n"));
    EXPECT_TRUE(flashHolds(board.rom().flash(), image));
}

// What goes wrong under the stub: never "verified", never a block sent on its own twice.
TEST(FlasherStub, FaultsEndTheWriteWithoutAClaim) {
    struct Case {
        const char* name;
        Fault fault;
        int loseReplies;
        Kind kind;
        const char* errorPart;
        int begins;  // FLASH_DEFL_BEGINs the board took
        bool restartLine;
    };
    const std::vector<Case> cases = {
        {"error told with the next block", Fault::StubWriteError, 0, Kind::Fatal,
         "write compressed data to flash after seq 2 (result was 01C4: SPI operation failed)", 1, false},
        {"reply to a 16 KB block lost once: image again", Fault::LoseStubReply, 1, Kind::None, nullptr, 2, true},
        {"lost twice: fatal", Fault::LoseStubReply, 2, Kind::Fatal, "again after the image was started over", 2,
         true},
        {"line drops mid-image", Fault::HangUpMidWrite, 0, Kind::Serial, "disconnected", 1, false},
        {"wrong MD5", Fault::WrongMd5, 0, Kind::Fatal, "MD5 of file does not match data in flash!", 1, false},
        {"damaged blocks", Fault::CorruptChecksum, 0, Kind::Fatal, "checksum error", 2, true},
    };
    const Bytes image = randomBytes(120 * 1024, 34);
    TempFile file(image);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Esp32SimOptions options = withFault(c.fault);
        options.loseReplies = c.loseReplies;
        FakeClock clock;
        FakeBoardLink board(clock, options);
        Outcome run = capture([&] { runWriteOrErase(writeArgs(board.portName(), file.path()), 1, board, clock); });
        ASSERT_EQ(run.kind, c.kind) << run.error;
        if (c.errorPart) {
            EXPECT_NE(run.error.find(c.errorPart), std::string::npos) << run.error;
        }
        EXPECT_EQ(run.has("Hash of data verified."), c.kind == Kind::None);
        EXPECT_EQ(run.has("writing the image again from its start"), c.restartLine);
        EXPECT_EQ(board.rom().stats().stubBegins, c.begins);
        // Each pass sends each block once: the blocks seen are whole passes.
        const long perPass = long(StubBlockPlan::plan(compressImage(image).compressed, true, 0, 921600).size());
        const long blocks = countOf(board.commandsSeen(), op::kFlashDeflData);
        if (c.kind == Kind::None) {
            EXPECT_EQ(blocks, perPass + 3);  // blocks 0..2, then the whole image again
            EXPECT_TRUE(flashHolds(board.rom().flash(), image));
        }
        // A lost reply costs one wait of a block's timeout, not three.
        if (c.fault == Fault::LoseStubReply) {
            EXPECT_LE(clock.elapsed().count(), 3000 * c.loseReplies + 2500);
        }
    }
}

// read_flash and verify_flash against what a write left, and what a damaged read leaves.
TEST(FlasherStub, ReadAndVerifyAreByteExact) {
    const Bytes image = firmwareLike(150 * 1024 + 3, 35);
    TempFile file(image);
    FakeClock clock;
    FakeBoardLink board(clock);
    auto run = capture([&] { runWriteOrErase(writeArgs(board.portName(), file.path()), 0, board, clock); });
    ASSERT_EQ(run.kind, Kind::None) << run.error;

    const std::string backup = file.path() + ".read";
    struct Cleanup {
        std::string path;
        ~Cleanup() { std::filesystem::remove(path); }
    } cleanup{backup};
    const std::vector<std::string> readArgs = {"--port", board.portName(), "--baud", "921600", "read_flash",
                                               "0x1000", std::to_string(image.size() - 0x1000), backup};
    pauseBetweenJobs(clock);
    run = capture([&] { runWriteOrErase(readArgs, 0, board, clock); });
    ASSERT_EQ(run.kind, Kind::None) << run.error;
    EXPECT_EQ(readFile(backup), Bytes(image.begin() + 0x1000, image.end()));
    EXPECT_TRUE(run.has("(100 %)"));

    pauseBetweenJobs(clock);
    run = capture([&] { runWriteOrErase({"--port", board.portName(), "verify_flash", "0", file.path()}, 0, board, clock); });
    ASSERT_EQ(run.kind, Kind::None) << run.error;
    EXPECT_TRUE(run.has("-- verify OK (digest matched)"));

    Bytes other = image;
    other[70000] ^= 1;
    TempFile otherFile(other);
    pauseBetweenJobs(clock);
    run = capture([&] { runWriteOrErase({"--port", board.portName(), "verify_flash", "0", otherFile.path()}, 0, board, clock); });
    EXPECT_EQ(run.kind, Kind::Fatal);
    EXPECT_NE(run.error.find("Verify failed"), std::string::npos) << run.error;
    EXPECT_FALSE(run.has("verify OK"));
}

// A read whose MD5 does not match leaves the file as it was.
TEST(FlasherStub, DamagedReadLeavesTheFileAlone) {
    FakeClock clock;
    FakeBoardLink board(clock, withFault(Fault::WrongMd5));
    const Bytes before = {'o', 'l', 'd'};
    TempFile target(before);
    auto run = capture([&] {
        runWriteOrErase({"--port", board.portName(), "read_flash", "0", "65536", target.path()}, 0, board, clock);
    });
    EXPECT_EQ(run.kind, Kind::Fatal);
    EXPECT_NE(run.error.find("does not match the chip's MD5"), std::string::npos) << run.error;
    EXPECT_EQ(readFile(target.path()), before);

    FakeBoardLink rom(clock);
    run = capture([&] {
        runWriteOrErase({"--port", rom.portName(), "--no-stub", "read_flash", "0", "4096", target.path()}, 0, rom,
                        clock);
    });
    EXPECT_EQ(run.kind, Kind::Fatal);
    EXPECT_EQ(countOf(rom.commandsSeen(), op::kSync), 0);  // refused before the port is touched
}

// erase_flash through the stub's chip erase: the modelled chip takes its ten seconds.
TEST(FlasherStub, ChipEraseThroughTheStub) {
    const Bytes image = randomBytes(64 * 1024, 36);
    TempFile file(image);
    sim::Esp32SimOptions options;
    options.flashTiming = true;
    FakeClock clock;
    FakeBoardLink board(clock, options);
    auto run = capture([&] { runWriteOrErase(writeArgs(board.portName(), file.path()), 0, board, clock); });
    ASSERT_EQ(run.kind, Kind::None) << run.error;
    pauseBetweenJobs(clock);
    const auto before = clock.elapsed();
    run = capture([&] { runWriteOrErase({"--port", board.portName(), "erase_flash"}, 0, board, clock); });
    ASSERT_EQ(run.kind, Kind::None) << run.error;
    EXPECT_TRUE(run.has("Chip erase completed successfully"));
    EXPECT_EQ(board.rom().stats().chipErases, 1);
    const Bytes& flash = board.rom().flash();
    EXPECT_TRUE(std::all_of(flash.begin(), flash.end(), [](auto b) { return b == 0xFF; }));
    const auto took = clock.elapsed() - before;
    EXPECT_GE(took.count(), 10000);
    EXPECT_LE(took.count(), 12000);
}

// The stub works while the next block travels: with the chip's times modelled, a write
// through it costs less than the ROM's erase-first, write-then-answer path.
TEST(FlasherStub, StubOverlapsTheFlashWork) {
    const Bytes image = randomBytes(256 * 1024, 37);
    TempFile file(image);
    auto modelled = [&](bool useStub) {
        sim::Esp32SimOptions options;
        options.flashTiming = true;
        options.usbLatencyMs = 1;
        FakeClock clock;
        FakeBoardLink board(clock, options);
        auto argv = writeArgs(board.portName(), file.path());
        if (!useStub) argv.push_back("--no-stub");
        auto run = capture([&] { runWriteOrErase(argv, 0, board, clock); });
        EXPECT_EQ(run.kind, Kind::None) << run.error;
        EXPECT_TRUE(flashHolds(board.rom().flash(), image));
        return clock.elapsed().count();
    };
    const auto rom = modelled(false);
    const auto stub = modelled(true);
    // The ROM: 64 sectors erased up front (1.9 s), then 256 blocks each written (4 pages,
    // 2.8 ms) before its reply; the stub erases 64 KB blocks as the data comes.
    EXPECT_GT(rom, 1920 + 256 * 4);
    EXPECT_LT(stub, rom);
}

}  // namespace
}  // namespace lumaret
