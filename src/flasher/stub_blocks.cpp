#include "flasher/stub_blocks.h"

#include <algorithm>

#include "flasher/bootloader_client.h"
#include "flasher/flash_chip_times.h"

namespace lumaret {

namespace {

using std::chrono::microseconds;

// Erases ahead up to `to` from `erasedTo`, which moves on; the time it takes.
microseconds eraseAhead(std::uint64_t& erasedTo, std::uint64_t to, std::uint64_t limit) {
    microseconds time{0};
    while (erasedTo < to) {
        const chip::EraseStep step = chip::stubEraseAt(erasedTo, limit);
        erasedTo += step.size;
        time += step.time;
    }
    return time;
}

}  // namespace

microseconds StubBlockPlan::eraseTime(std::uint64_t from, std::uint64_t to, std::uint64_t limit) {
    return eraseAhead(from, to, limit);
}

microseconds StubBlockPlan::writeTime(std::uint64_t bytes, bool compressed) {
    const double perByte = double(chip::kPageProgram.count()) / 256.0 + (compressed ? chip::kStubInflateUsPerByte : 0.0);
    return microseconds(static_cast<long long>(perByte * double(bytes)));
}

microseconds StubBlockPlan::lineTime(std::uint64_t bytes, int baud) {
    // 8-byte command header, 16-byte data header, two frame ends; 10 bits a byte.
    return microseconds(static_cast<long long>(double(bytes + 26) * 10.0 * 1e6 / double(std::max(baud, 1))));
}

std::vector<StubBlock> StubBlockPlan::plan(const Bytes& payload, bool compressed, std::uint32_t address, int baud) {
    // What the image has put into flash after each step of the payload.
    const std::size_t steps = (payload.size() + kStep - 1) / kStep;
    auto offset = [&](std::size_t i) { return std::min(i * kStep, payload.size()); };
    std::vector<std::uint64_t> outAt(steps + 1, 0);
    if (compressed) {
        InflateCounter counter;
        for (std::size_t i = 0; i < steps; ++i)
            outAt[i + 1] = outAt[i] + counter.feed(payload.data() + offset(i), offset(i + 1) - offset(i));
    } else {
        for (std::size_t i = 0; i <= steps; ++i) outAt[i] = offset(i);
    }
    const std::uint64_t limit = (std::uint64_t(address) + outAt[steps] + chip::kSector - 1) / chip::kSector * chip::kSector;
    const microseconds nextLine = lineTime(kMaxBlock, baud);

    std::vector<StubBlock> blocks;
    std::uint64_t erasedTo = address;
    for (std::size_t i = 0; i < steps;) {
        const std::size_t last = std::min(steps, i + kMaxBlock / kStep);
        std::size_t end = i + 1;  // at least one step, however much it inflates to
        for (std::size_t j = i + 1; j <= last; ++j) {
            const microseconds erase = eraseTime(erasedTo, address + outAt[j], limit);
            // Erase only grows with the block, so the first block too long ends the search.
            if (erase.count() > 0 && erase + writeTime(outAt[j] - outAt[i], compressed) > nextLine) break;
            end = j;
        }
        blocks.push_back({offset(i), offset(end), static_cast<std::uint32_t>(outAt[end] - outAt[i])});
        eraseAhead(erasedTo, address + outAt[end], limit);
        i = end;
    }
    return blocks;
}

}  // namespace lumaret
