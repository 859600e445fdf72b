// Intel HEX files as anyone may hand them to the flasher.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "flasher/fatal_error.h"
#include "flasher/intel_hex.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const auto runs = lumaret::parseIntelHex(text, "fuzz.hex");
        // Sorted, apart (adjacent records are joined) and inside the 32-bit address space.
        for (const auto& run : runs)
            if (std::uint64_t(run.address) + run.data.size() > 0x100000000ull) std::abort();
        for (std::size_t i = 1; i < runs.size(); ++i) {
            const auto& before = runs[i - 1];
            if (std::uint64_t(before.address) + before.data.size() >= runs[i].address) std::abort();
        }
    } catch (const lumaret::FatalError&) {
    }
    return 0;
}
