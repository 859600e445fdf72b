// The Intel HEX reader: the runs a file describes, and every kind of broken file
// refused with the line it broke on.
#include "flasher/intel_hex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "flasher/fatal_error.h"
#include "intel_hex_writer.h"

namespace lumaret {
namespace {

using Bytes = std::vector<std::uint8_t>;

using hex_test::hexRecord;
// The literal records below pin the checksum rule hexRecord() works out.
std::string record(std::uint8_t type, std::uint16_t offset, const Bytes& data) { return hexRecord(type, offset, data); }

std::string data(std::uint16_t offset, const Bytes& bytes) { return record(0x00, offset, bytes); }
std::string linear(std::uint16_t upper) { return record(0x04, 0, {std::uint8_t(upper >> 8), std::uint8_t(upper)}); }
std::string segment(std::uint16_t base) { return record(0x02, 0, {std::uint8_t(base >> 8), std::uint8_t(base)}); }
const std::string kEnd = ":00000001FF\n";

Bytes count(std::size_t n, std::uint8_t from) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(from + i);
    return b;
}

TEST(IntelHex, ReadsTheRunsAFileDescribes) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<HexRun> runs;
    };
    const std::vector<Case> cases = {
        {"a textbook record, CR LF, lowercase digits",
         ":0b0010006164647265737320676170a7\r\n:00000001ff\r\n",
         {{0x10, {'a', 'd', 'd', 'r', 'e', 's', 's', ' ', 'g', 'a', 'p'}}}},
        {"adjacent records join, out of order, blank lines between",
         data(0x0010, count(16, 16)) + "\n  \n" + data(0x0000, count(16, 0)) + "\r\n" + kEnd + "\n\n",
         {{0x0, count(32, 0)}}},
        {"linear addresses with a gap",
         linear(0x0001) + data(0x0000, count(4, 1)) + data(0x0004, count(4, 5)) + data(0x1000, count(2, 9)) +
             linear(0x0000) + data(0xFF00, count(16, 0x40)) + kEnd,
         {{0xFF00, count(16, 0x40)}, {0x10000, count(8, 1)}, {0x11000, count(2, 9)}}},
        {"a record ending on its 64 KB window meets the next window",
         data(0xFFF8, count(8, 0)) + linear(0x0001) + data(0x0000, count(8, 8)) + kEnd,
         {{0xFFF8, count(16, 0)}}},
        {"segment addresses",
         segment(0x1000) + data(0x0100, count(3, 7)) + segment(0x0000) + data(0x0000, count(1, 1)) + kEnd,
         {{0x0, {1}}, {0x10100, count(3, 7)}}},
        {"start addresses and empty data records are skipped",
         record(0x03, 0, {0, 0, 0x12, 0x34}) + record(0x05, 0, {0x40, 0x08, 0, 0}) + data(0x0020, {}) +
             data(0x0000, {0xE9}) + kEnd,
         {{0x0, {0xE9}}}},
        {"no data at all", kEnd, {}},
        {"high end of the address space", linear(0xFFFF) + data(0xFFFC, {1, 2, 3, 4}) + kEnd,
         {{0xFFFFFFFC, {1, 2, 3, 4}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<HexRun> runs;
        ASSERT_NO_THROW(runs = parseIntelHex(c.text, "fw.hex"));
        ASSERT_EQ(runs.size(), c.runs.size());
        for (std::size_t i = 0; i < runs.size(); ++i) {
            EXPECT_EQ(runs[i].address, c.runs[i].address) << i;
            EXPECT_EQ(runs[i].data, c.runs[i].data) << i;
        }
    }
}

TEST(IntelHex, RefusesBrokenFilesNamingTheLine) {
    struct Case {
        const char* name;
        std::string text;
        std::string message;  // the whole message
    };
    const std::string good = ":0B0010006164647265737320676170A7\n";
    const std::vector<Case> cases = {
        {"bad checksum", good + ":0B0010006164647265737320676170A8\n" + kEnd,
         "fw.hex line 2: checksum 0xA8, expected 0xA7"},
        {"byte count longer than the record", ":0C0010006164647265737320676170A7\n" + kEnd,
         "fw.hex line 1: byte count 0x0C (12) but the record holds 11 data bytes"},
        {"byte count shorter than the record", good + "\n:0A0010006164647265737320676170A7\n" + kEnd,
         "fw.hex line 3: byte count 0x0A (10) but the record holds 11 data bytes"},
        {"not a hex digit", ":0B00100061646472657373206761ZZA7\n" + kEnd, "fw.hex line 1: 'Z' is not a hex digit"},
        {"space inside a record", ":0B001000616464726573 7320676170A7\n" + kEnd,
         "fw.hex line 1: character 0x20 is not a hex digit"},
        {"a lone carriage return", good + ":00000001FF\r\r\n", "fw.hex line 2: character 0x0D is not a hex digit"},
        {"no colon", "0B0010006164647265737320676170A7\n" + kEnd, "fw.hex line 1: a record must start with ':'"},
        {"odd number of digits", good + ":00000001F\n", "fw.hex line 2: odd number of hex digits"},
        {"too short", ":0000\n" + kEnd, "fw.hex line 1: record too short"},
        {"unknown record type", good + record(0x06, 0, {}) + kEnd, "fw.hex line 2: unknown record type 0x06"},
        {"end-of-file record with data", record(0x01, 0, {0}), "fw.hex line 1: record type 0x01 needs 0 data bytes, not 1"},
        {"linear address of three bytes", record(0x04, 0, {0, 1, 2}) + kEnd,
         "fw.hex line 1: record type 0x04 needs 2 data bytes, not 3"},
        {"no end-of-file record", good + data(0x20, {1}) + "\n", "fw.hex line 2: the file ends without an end-of-file record"},
        {"empty file", "", "fw.hex line 1: the file ends without an end-of-file record"},
        {"data after the end", good + kEnd + "\n" + good, "fw.hex line 4: data after the end-of-file record"},
        {"overlapping records", data(0x0100, count(16, 0)) + good + data(0x0108, {1, 2}) + kEnd,
         "fw.hex line 3: data at 0x00000108..0x00000109 overlaps line 1"},
        {"overlap through another window", linear(0x0001) + data(0x0000, {1}) + linear(0x0000) + segment(0x1000) +
                                               data(0x0000, {2}) + kEnd,
         "fw.hex line 5: data at 0x00010000..0x00010000 overlaps line 2"},
        {"record past its 64 KB window", data(0xFFF8, count(9, 0)) + kEnd,
         "fw.hex line 1: data record runs past the end of its 64 KB window"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            parseIntelHex(c.text, "fw.hex");
            ADD_FAILURE() << "accepted";
        } catch (const FatalError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST(IntelHex, KnowsItsFilesByName) {
    EXPECT_TRUE(isIntelHexName("firmware.hex"));
    EXPECT_TRUE(isIntelHexName("C:\\Boards\\FIRMWARE.HEX"));
    EXPECT_TRUE(isIntelHexName("a.Hex"));
    EXPECT_FALSE(isIntelHexName("firmware.bin"));
    EXPECT_FALSE(isIntelHexName("hex"));
    EXPECT_FALSE(isIntelHexName("firmware.hex.bin"));
}

}  // namespace
}  // namespace lumaret
