// The bounds scan of a G-code job over any bytes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "nctool/bounds_scan.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lumaret::nc;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    (void)findBoundsLine(bytes);
    const ScanResult r = scanBytes(bytes);
    // An extent never crosses 0 the wrong way.
    if (r.bounds.minX.value > 0 || r.bounds.minY.value > 0 || r.bounds.maxX.value < 0 || r.bounds.maxY.value < 0)
        std::abort();
    (void)boundsHeaderLine(r.bounds);
    (void)boundsLabel(r.bounds);
    return 0;
}
