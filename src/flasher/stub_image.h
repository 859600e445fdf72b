#pragma once
// Espressif's flasher stub for the ESP32 (esp-flasher-stub, Apache-2.0 OR MIT), built into
// the programs. Uploaded into the chip's RAM through the ROM loader, it takes over the
// serial protocol with faster writes, erases and reads.

#include <cstdint>
#include <string>
#include <string_view>

#include "flasher/slip.h"

namespace lumaret {

struct StubImage {
    std::uint32_t entry = 0;
    std::uint32_t textStart = 0;
    Bytes text;
    std::uint32_t dataStart = 0;
    Bytes data;
};

// The embedded stub, decoded once. Throws FatalError if the embedded file does not parse
// (a broken build).
const StubImage& esp32Stub();

// Decodes standard base64 (with or without padding); throws std::invalid_argument on
// characters outside the alphabet.
Bytes decodeBase64(std::string_view text);

// The stub from its data file's text (keys entry, text, text_start, data, data_start).
StubImage parseStubJson(std::string_view json);

}  // namespace lumaret
