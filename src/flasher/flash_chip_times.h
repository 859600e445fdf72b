#pragma once
// Typical times of the 4 MB SPI NOR chips on ESP32 modules (W25Q32 / GD25Q32 class), and
// how the flasher stub erases ahead of the data it writes. The stub's block planning
// estimates the chip's work from them; the simulated board spends them.

#include <chrono>
#include <cstdint>

namespace lumaret::chip {

using std::chrono::microseconds;

inline constexpr std::uint32_t kSector = 0x1000;      // the smallest erase
inline constexpr std::uint32_t kEraseBlock = 0x10000; // the large erase
inline constexpr microseconds kBlockErase{150'000};
inline constexpr microseconds kSectorErase{45'000};
inline constexpr microseconds kPageProgram{700};      // per 256-byte page
inline constexpr double kStubInflateUsPerByte = 0.15; // the stub's inflate, per output byte

// One erase of the stub's at `at` (a sector start): a whole 64 KB block where one
// starts there and ends within `limit`, else one sector.
struct EraseStep {
    std::uint32_t size;
    microseconds time;
};
inline EraseStep stubEraseAt(std::uint64_t at, std::uint64_t limit) {
    if (at % kEraseBlock == 0 && at + kEraseBlock <= limit) return {kEraseBlock, kBlockErase};
    return {kSector, kSectorErase};
}

}  // namespace lumaret::chip
