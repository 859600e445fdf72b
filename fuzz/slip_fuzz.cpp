// SLIP frames and loader replies from whatever a device sends.
#include <cstdint>
#include <cstdlib>

#include "flasher/loader_protocol.h"
#include "flasher/slip.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lumaret;
    fuzz::Pieces pieces(data, size);
    SlipDecoder decoder(64);  // a small limit so the fuzzer reaches the overlong path
    Bytes all;
    while (!pieces.empty()) {
        const std::string_view piece = pieces.next();
        decoder.feed(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size());
        all.insert(all.end(), piece.begin(), piece.end());
        while (auto frame = decoder.next()) {
            if (frame->empty() || frame->size() > 64) std::abort();  // never kept, never returned
            for (std::size_t dataLength : {0u, 4u, 32u})
                if (auto r = loader::parseResponse(*frame, dataLength)) {
                    if (r->data.size() != dataLength) std::abort();
                    (void)r->statusHex();
                    (void)loader::romErrorText(r->error());
                }
        }
    }
    (void)decoder.takeNoise();

    // Whatever is framed comes back unchanged.
    const Bytes framed = slip::encode(all);
    SlipDecoder again(framed.size());
    again.feed(framed);
    auto back = again.next();
    if (!all.empty() && (!back || *back != all)) std::abort();
    return 0;
}
