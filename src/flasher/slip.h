#pragma once
// SLIP framing of the ESP32 serial loader: every packet sits between two 0xC0 bytes;
// inside, 0xC0 is sent as DB DC and 0xDB as DB DD. Pure code, no I/O.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace lumaret {

using Bytes = std::vector<std::uint8_t>;

namespace slip {
constexpr std::uint8_t kEnd = 0xC0;
constexpr std::uint8_t kEsc = 0xDB;
constexpr std::uint8_t kEscEnd = 0xDC;
constexpr std::uint8_t kEscEsc = 0xDD;

// One framed packet: C0, escaped payload, C0.
Bytes encode(const Bytes& payload);
}  // namespace slip

// Splits a received byte stream into packets. Bytes outside a frame (boot messages,
// line noise) are kept aside for diagnostics, empty frames (C0 C0) are skipped, and a
// frame with a broken escape is dropped and counted.
class SlipDecoder {
public:
    void feed(const std::uint8_t* data, std::size_t size);
    void feed(const Bytes& data) { feed(data.data(), data.size()); }

    // The next complete packet, oldest first.
    std::optional<Bytes> next();

    // Bytes seen outside any frame since the last call (the first few hundred).
    std::string takeNoise();
    // Frames dropped for a broken escape since construction.
    int badFrames() const { return badFrames_; }
    // Discards partial input and queued packets (after a baud change or a reset).
    void reset();

private:
    std::deque<Bytes> ready_;
    Bytes current_;
    bool inFrame_ = false;
    bool escaped_ = false;
    bool broken_ = false;
    std::string noise_;
    int badFrames_ = 0;
};

}  // namespace lumaret
