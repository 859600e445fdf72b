// How the stub's data blocks are cut: the whole payload in order, none past 16 KB, and a
// block cut short only where it reaches flash still to be erased, so that the chip's
// erase and write of it fit in the next block's line time.
#include "flasher/stub_blocks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flasher/bootloader_client.h"
#include "flasher_test_support.h"

namespace lumaret {
namespace {

using namespace flasher_test;
using Plan = StubBlockPlan;

struct Case {
    std::string name;
    Bytes image;
    bool compressed;
    std::uint32_t address;
    int baud;
};

std::vector<Case> cases() {
    const Bytes firmware = firmwareLike(1 << 20, 41);
    const Bytes noise = randomBytes(300 * 1024 + 12, 42);
    const Bytes blank(512 * 1024, 0xFF);
    std::vector<Case> all;
    for (int baud : {115200, 460800, 921600, 2000000}) {
        const std::string at = "@" + std::to_string(baud);
        all.push_back({"firmware" + at, firmware, true, 0x10000, baud});
        all.push_back({"firmware-after-bootloader" + at, firmware, true, 0x1000, baud});
        all.push_back({"noise" + at, noise, true, 0x0, baud});
        all.push_back({"noise-plain" + at, noise, false, 0x8000, baud});
        all.push_back({"blank" + at, blank, true, 0x0, baud});
    }
    all.push_back({"tiny", Bytes{0xE9, 1, 2, 3}, true, 0x0, 921600});
    return all;
}

// Erases ahead up to `to`, as the stub does: a 64 KB block where one starts and fits
// below `limit`, else a 4 KB sector.
void eraseUpTo(std::uint64_t& erased, std::uint64_t to, std::uint64_t limit) {
    while (erased < to) erased += (erased % 0x10000 == 0 && erased + 0x10000 <= limit) ? 0x10000 : 0x1000;
}

TEST(StubBlocks, CutsOnlyWhereTheChipMustErase) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const Bytes payload = c.compressed ? compressImage(c.image).compressed : c.image;
        const std::vector<StubBlock> blocks = Plan::plan(payload, c.compressed, c.address, c.baud);
        ASSERT_FALSE(blocks.empty());

        // The whole payload, in order, each block within the stub's limit; the outputs add
        // up to the image.
        std::size_t at = 0;
        std::uint64_t output = 0;
        for (const StubBlock& b : blocks) {
            ASSERT_EQ(b.from, at);
            ASSERT_GT(b.to, b.from);
            ASSERT_LE(b.to - b.from, Plan::kMaxBlock);
            at = b.to;
            output += b.output;
        }
        EXPECT_EQ(at, payload.size());
        const std::uint64_t imageSize = c.compressed ? compressImage(c.image).prepared.size() : c.image.size();
        EXPECT_EQ(output, imageSize);

        const std::uint64_t limit = (c.address + imageSize + 0xFFF) / 0x1000 * 0x1000;
        const auto nextLine = Plan::lineTime(Plan::kMaxBlock, c.baud);
        std::uint64_t written = c.address, erased = c.address;
        for (std::size_t k = 0; k < blocks.size(); ++k) {
            const StubBlock& b = blocks[k];
            const auto erase = Plan::eraseTime(erased, written + b.output, limit);
            // A block that brings erase work fits it, with its write, in the next block's
            // line time, unless it is the smallest cut there is.
            if (erase.count() > 0 && b.to - b.from > Plan::kStep) {
                EXPECT_LE((erase + Plan::writeTime(b.output, c.compressed)).count(), nextLine.count()) << "block " << k;
            }
            // A short block (not the last) is short because going on into the next would
            // have brought erase work it had no time for.
            if (k + 1 < blocks.size() && b.to - b.from < Plan::kMaxBlock) {
                EXPECT_GT(Plan::eraseTime(erased, written + b.output + blocks[k + 1].output, limit).count(), 0)
                    << "block " << k << " short without an erase ahead";
            }
            written += b.output;
            eraseUpTo(erased, written, limit);
        }
    }
}

// A slow line outlasts any erase: the blocks are the stub's full 16 KB, as they always were.
TEST(StubBlocks, SlowLineKeepsFullBlocks) {
    const Bytes payload = compressImage(firmwareLike(1 << 20, 43)).compressed;
    const auto blocks = Plan::plan(payload, true, 0x10000, 115200);
    ASSERT_EQ(blocks.size(), (payload.size() + Plan::kMaxBlock - 1) / Plan::kMaxBlock);
    for (std::size_t k = 0; k + 1 < blocks.size(); ++k) EXPECT_EQ(blocks[k].to - blocks[k].from, Plan::kMaxBlock);
}

// At 921600 baud a 16 KB block is 178 ms on the line and a 64 KB erase takes 150 ms: the
// block that reaches a new erase block carries what the chip writes in the rest, about
// 9.7 KB of flash, and the next one is full again.
TEST(StubBlocks, FastLineCutsAtEraseBlocks) {
    const Bytes image = firmwareLike(1 << 20, 44);
    const Bytes payload = compressImage(image).compressed;
    const auto blocks = Plan::plan(payload, true, 0x0, 921600);
    EXPECT_GT(blocks.size(), (payload.size() + Plan::kMaxBlock - 1) / Plan::kMaxBlock);
    std::uint64_t written = 0;
    int crossings = 0;
    for (const StubBlock& b : blocks) {
        const bool reachesNewBlock = written / 0x10000 != (written + b.output - 1) / 0x10000 || written % 0x10000 == 0;
        if (reachesNewBlock) {
            ++crossings;
            EXPECT_LE(b.output, 10u * 1024) << "block at flash " << written;
        }
        written += b.output;
    }
    EXPECT_EQ(crossings, 16);
}

TEST(StubBlocks, TimesOfTheChipAndLine) {
    using std::chrono::microseconds;
    // An aligned 64 KB block in one erase; an unaligned start goes by sectors.
    EXPECT_EQ(Plan::eraseTime(0x10000, 0x10001, 0x40000), microseconds(150000));
    EXPECT_EQ(Plan::eraseTime(0x1000, 0x2000, 0x40000), microseconds(45000));
    EXPECT_EQ(Plan::eraseTime(0x1000, 0x10001, 0x40000), microseconds(15 * 45000 + 150000));
    // A 64 KB block that would pass the image's end is erased by sectors.
    EXPECT_EQ(Plan::eraseTime(0x0, 0x2000, 0x2000), microseconds(2 * 45000));
    EXPECT_EQ(Plan::eraseTime(0x5000, 0x5000, 0x40000), microseconds(0));
    EXPECT_EQ(Plan::writeTime(256, false), microseconds(700));
    EXPECT_EQ(Plan::lineTime(16384 - 26, 921600).count(), 177777);
}

TEST(StubBlocks, CorruptStreamIsRefused) {
    Bytes payload = compressImage(randomBytes(4096, 45)).compressed;
    payload[2] ^= 0xFF;
    EXPECT_THROW(Plan::plan(payload, true, 0, 921600), FatalError);
}

}  // namespace
}  // namespace lumaret
