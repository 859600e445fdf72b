#include "flasher/loader_protocol.h"

#include <cstdio>

namespace lumaret::loader {

void putU32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint32_t getU32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

std::string wordText(std::uint32_t v) {
    char text[11];
    std::snprintf(text, sizeof text, "0x%08x", v);
    return text;
}

std::uint8_t checksum(const std::uint8_t* data, std::size_t size) {
    std::uint8_t c = kChecksumSeed;
    for (std::size_t i = 0; i < size; ++i) c ^= data[i];
    return c;
}

Bytes request(Op op, const Bytes& data, std::uint32_t check) {
    Bytes out;
    out.reserve(8 + data.size());
    out.push_back(0x00);
    out.push_back(op);
    out.push_back(static_cast<std::uint8_t>(data.size()));
    out.push_back(static_cast<std::uint8_t>(data.size() >> 8));
    putU32(out, check);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Bytes dataPayload(const Bytes& block, std::uint32_t seq) {
    Bytes out;
    out.reserve(16 + block.size());
    putU32(out, static_cast<std::uint32_t>(block.size()));
    putU32(out, seq);
    putU32(out, 0);
    putU32(out, 0);
    out.insert(out.end(), block.begin(), block.end());
    return out;
}

Bytes syncPayload() {
    Bytes out = {0x07, 0x07, 0x12, 0x20};
    out.insert(out.end(), 32, 0x55);
    return out;
}

std::string Response::statusHex() const {
    char text[2 * kRomStatusBytes + 1];
    for (std::size_t i = 0; i < statusBytes && i < kRomStatusBytes; ++i)
        std::snprintf(text + 2 * i, 3, "%02X", status[i]);
    return text;
}

std::optional<Response> parseResponse(const Bytes& frame, std::size_t dataLength, std::size_t statusBytes) {
    if (statusBytes == 0 || statusBytes > kRomStatusBytes) return std::nullopt;
    if (frame.size() < 8 || frame[0] != 0x01) return std::nullopt;
    std::size_t size = frame[2] | (std::size_t(frame[3]) << 8);
    if (frame.size() < 8 + size) return std::nullopt;
    if (size < dataLength + statusBytes) return std::nullopt;
    Response r;
    r.statusBytes = statusBytes;
    r.op = frame[1];
    r.value = getU32(&frame[4]);
    r.data.assign(frame.begin() + 8, frame.begin() + 8 + dataLength);
    for (std::size_t i = 0; i < statusBytes; ++i) r.status[i] = frame[8 + dataLength + i];
    return r;
}

std::string romErrorText(std::uint8_t code) {
    switch (code) {
        case 0x00: return "undefined error";
        case 0x01: return "invalid input parameter";
        case 0x02: return "out of memory";
        case 0x03: return "send failed";
        case 0x04: return "receive failed";
        case 0x05: return "invalid message format or unsupported command";
        case 0x06: return "wrong result";
        case 0x07: return "checksum error";
        case 0x08: return "flash write error";
        case 0x09: return "flash read error";
        case 0x0A: return "flash read length error";
        case 0x0B: return "deflate failed";
        case 0x0C: return "deflate Adler-32 error";
        case 0x0D: return "deflate parameter error";
        case 0x0E: return "invalid RAM binary size";
        case 0x0F: return "invalid RAM binary address";
        default: return "error code " + std::to_string(code);
    }
}

std::string stubErrorText(std::uint8_t code) {
    switch (code) {
        case 0xC0: return "bad data length";
        case 0xC1: return "bad data checksum";
        case 0xC2: return "bad block size";
        case 0xC3: return "invalid command";
        case 0xC4: return "SPI operation failed";
        case 0xC5: return "SPI unlock failed";
        case 0xC6: return "not in flash mode";
        case 0xC7: return "inflate error";
        case 0xC8: return "not enough data";
        case 0xC9: return "too much data";
        case 0xFF: return "command not implemented";
        default: return "error code " + std::to_string(code);
    }
}

}  // namespace lumaret::loader
