#pragma once
// Intel HEX firmware files: the data records with their 16-bit offsets under extended
// segment (02) or extended linear (04) addresses, read into the contiguous runs of
// bytes they describe. Start-address records (03, 05) say nothing about flash and are
// skipped. Anything the reader cannot vouch for is refused with the file name and the
// line number, so that a broken file never reaches a board.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lumaret {

struct HexRun {
    std::uint32_t address = 0;
    std::vector<std::uint8_t> data;
};

// The runs of `text` sorted by address, adjacent records joined; `name` is used in the
// messages ("fw.hex line 12: checksum 0x3A, expected 0x4B"). Throws FatalError.
std::vector<HexRun> parseIntelHex(std::string_view text, const std::string& name);

// True for names ending in ".hex", in any case.
bool isIntelHexName(const std::string& path);

}  // namespace lumaret
