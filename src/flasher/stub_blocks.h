#pragma once
// Where the stub's data blocks of one image begin and end.
//
// The stub acknowledges a block, then erases what the block reaches and writes it while
// the next block crosses the line; the next command waits for that work. A block that
// reaches a 64 KB erase block not yet erased brings 150 ms of erase with it, and with a
// full 16 KB of data behind that the chip outlasts the next block's line time and the
// line stands still. So such a block is cut short: it carries only what the chip can
// write in what is left of the next block's line time after the erase. Every other
// block is full. The chip's times are those of flash_chip_times.h.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "flasher/slip.h"

namespace lumaret {

struct StubBlock {
    std::size_t from = 0;      // in the payload
    std::size_t to = 0;        // one past the block's last byte
    std::uint32_t output = 0;  // bytes the block puts into flash (inflated when compressed)
};

struct StubBlockPlan {
    static constexpr std::uint32_t kMaxBlock = 0x4000;  // the stub's largest data block
    static constexpr std::uint32_t kStep = 0x100;       // cuts fall on these payload offsets

    // `payload`: the zlib stream when `compressed`, else the bytes as written; `address`:
    // where the image starts in flash; `baud`: the line's rate. Throws FatalError when a
    // compressed payload is corrupt.
    static std::vector<StubBlock> plan(const Bytes& payload, bool compressed, std::uint32_t address, int baud);

    // The chip's erase time for flash from `from` up to `to`, as the stub erases ahead of
    // the data: a whole 64 KB block where one starts at `from` and ends within `limit`,
    // else 4 KB sectors.
    static std::chrono::microseconds eraseTime(std::uint64_t from, std::uint64_t to, std::uint64_t limit);
    // Inflating (when `compressed`) and programming `bytes`.
    static std::chrono::microseconds writeTime(std::uint64_t bytes, bool compressed);
    // A packet of `bytes` on the line at `baud`, framing included, no escapes.
    static std::chrono::microseconds lineTime(std::uint64_t bytes, int baud);
};

}  // namespace lumaret
