// Every rate the windows offer, end to end: the flasher on a real SerialPort against
// the simulated board on a pty with its UART model on. The board only hears the host
// while both sides run at the same rate, so a host that does not really switch fails.
#include "flasher/flasher_tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>

#include "flasher/bootloader_client.h"
#include "flasher_test_support.h"
#include "flashjob/choice_lists.h"
#include "sim/esp32_sim.h"

namespace lumaret {
namespace {

using namespace flasher_test;

TEST(FlasherBaud, EveryOfferedRateWritesThroughTheUartModel) {
    std::set<int> rates;
    for (const char* text : baudrate_list) rates.insert(std::atoi(text));  // factory window
    for (int rate : {115200, 250000, 921600}) rates.insert(rate);          // download window
    // One block that spends under a second on the line at 9600 baud: well inside the
    // flasher's 3 s wait for a block's answer even when a loaded machine delays the
    // simulated board (a full 1 KB block at 9600 takes over a second by itself).
    const Bytes image = firmwareLike(700, 17);
    const CompressedImage plan = compressImage(image);
    ASSERT_EQ(plan.blocks, 1u);
    ASSERT_LT((plan.compressed.size() + 64) * 10.0 / 9600, 1.0);
    TempFile file(image);
    for (int rate : rates) {
        SCOPED_TRACE(rate);
        sim::Esp32SimOptions options;
        options.modelBaud = true;
        sim::Esp32Sim board(options);
        auto argv = writeArgs(board.portPath(), file.path());
        argv[3] = std::to_string(rate);
        Outcome run = capture([&] { esptoolMain(argv, 1); });
        ASSERT_EQ(run.kind, Kind::None) << run.error;
        EXPECT_TRUE(run.has("Hash of data verified."));
        // The board follows the rate it was sent (after its clock compensation).
        EXPECT_LE(std::abs(board.currentBaud() - rate) * 100, rate) << board.currentBaud();
        const auto flash = board.flash();
        EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
        // Faster rates: set through the ROM before the stub upload, then once more by the
        // stub (exactly); slower ones by the stub alone, after a quick upload.
        const auto seen = board.commandsSeen();
        EXPECT_EQ(std::count(seen.begin(), seen.end(), 0x0F), rate == 115200 ? 0 : rate > 115200 ? 2 : 1);
    }
}

// The pty board's garbled reply (a broken frame) is met by the ROM path sending the block again.
TEST(FlasherBaud, GarbledReplyOnThePtyIsSentAgain) {
    const Bytes image = randomBytes(8 * 1024, 23);  // nine compressed blocks
    TempFile file(image);
    sim::Esp32SimOptions options;
    options.modelBaud = true;
    options.fault = sim::Esp32SimOptions::Fault::GarbleReplies;
    options.garbleEvery = 6;  // one damaged reply in the ten sent: a broken frame, no wait
    sim::Esp32Sim board(options);
    Outcome run = capture([&] { esptoolMain(romWriteArgs(board.portPath(), file.path()), 1); });
    ASSERT_EQ(run.kind, Kind::None) << run.error;
    EXPECT_TRUE(run.has("Hash of data verified."));
    const auto flash = board.flash();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
    const auto seen = board.commandsSeen();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 0x11), compressImage(image).blocks + 1);
}

}  // namespace
}  // namespace lumaret
