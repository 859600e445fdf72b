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
// frame with a broken escape is dropped and counted. A frame that grows beyond
// `maxFrame` bytes is dropped and counted too, and the rest of it skipped unkept: a
// broken or wrong device must not make the host buffer whatever it sends until the
// next end marker.
class SlipDecoder {
public:
    // Loader replies are a few dozen bytes; 4 KB leaves room for any of them.
    static constexpr std::size_t kReplyLimit = 4096;

    explicit SlipDecoder(std::size_t maxFrame = kReplyLimit) : maxFrame_(maxFrame) {}

    void feed(const std::uint8_t* data, std::size_t size);
    void feed(const Bytes& data) { feed(data.data(), data.size()); }

    // The next complete packet, oldest first.
    std::optional<Bytes> next();

    // Bytes seen outside any frame since the last call (the first few hundred).
    std::string takeNoise();
    // Frames dropped (broken escape, too long) since construction.
    int badFrames() const { return badFrames_; }
    // Discards partial input and queued packets (after a baud change or a reset).
    void reset();

private:
    std::deque<Bytes> ready_;
    Bytes current_;
    bool inFrame_ = false;
    bool escaped_ = false;
    bool broken_ = false;
    bool tooLong_ = false;  // past maxFrame_: skip to the next end marker
    std::size_t maxFrame_;
    std::string noise_;
    int badFrames_ = 0;
};

}  // namespace lumaret
