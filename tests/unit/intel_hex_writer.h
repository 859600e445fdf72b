#pragma once
// Writes Intel HEX for the tests: single records (also ones the reader must refuse) and
// whole files from runs of data.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "flasher/intel_hex.h"

namespace lumaret::hex_test {

// One record with its checksum worked out, ending in "\n".
inline std::string hexRecord(std::uint8_t type, std::uint16_t offset, const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> all = {static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(offset >> 8),
                                     static_cast<std::uint8_t>(offset), type};
    all.insert(all.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (auto b : all) sum += b;
    all.push_back(static_cast<std::uint8_t>(0x100 - (sum & 0xFF)));
    std::string text = ":";
    char digits[3];
    for (auto b : all) {
        std::snprintf(digits, sizeof digits, "%02X", b);
        text += digits;
    }
    return text + "\n";
}

// A whole file: 16-byte data records under extended linear addresses, then the end.
inline std::string intelHexText(const std::vector<HexRun>& runs) {
    std::string text;
    long upper = -1;
    for (const HexRun& run : runs) {
        for (std::size_t at = 0; at < run.data.size();) {
            const std::uint32_t address = run.address + static_cast<std::uint32_t>(at);
            if (long(address >> 16) != upper) {
                upper = address >> 16;
                text += hexRecord(0x04, 0, {std::uint8_t(upper >> 8), std::uint8_t(upper)});
            }
            // A record stays inside its 64 KB window.
            std::size_t n = std::min<std::size_t>({16, run.data.size() - at, 0x10000 - (address & 0xFFFF)});
            text += hexRecord(0x00, static_cast<std::uint16_t>(address),
                              {run.data.begin() + at, run.data.begin() + at + n});
            at += n;
        }
    }
    return text + ":00000001FF\n";
}

}  // namespace lumaret::hex_test
