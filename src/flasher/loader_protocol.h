#pragma once
// Requests and responses of the ESP32 ROM serial loader (before SLIP framing).
//   request:  00, opcode, size (u16), checksum (u32), data
//   response: 01, opcode, size (u16), value (u32), data, then the status bytes: four
//             from the ESP32 ROM, two from the flasher stub
// All fields little-endian.

#include <cstdint>
#include <optional>
#include <string>

#include "flasher/slip.h"

namespace lumaret::loader {

enum Op : std::uint8_t {
    FLASH_BEGIN = 0x02,
    FLASH_DATA = 0x03,
    FLASH_END = 0x04,
    MEM_BEGIN = 0x05,
    MEM_END = 0x06,
    MEM_DATA = 0x07,
    SYNC = 0x08,
    WRITE_REG = 0x09,
    READ_REG = 0x0A,
    SPI_SET_PARAMS = 0x0B,
    SPI_ATTACH = 0x0D,
    CHANGE_BAUDRATE = 0x0F,
    FLASH_DEFL_BEGIN = 0x10,
    FLASH_DEFL_DATA = 0x11,
    FLASH_DEFL_END = 0x12,
    SPI_FLASH_MD5 = 0x13,
    // The flasher stub's own commands.
    ERASE_FLASH = 0xD0,
    ERASE_REGION = 0xD1,
    READ_FLASH = 0xD2,
    RUN_USER_CODE = 0xD3,
};

// The ROM's status bytes follow the response data; the classic ESP32 ROM sends four.
constexpr std::size_t kRomStatusBytes = 4;
constexpr std::size_t kStubStatusBytes = 2;
constexpr std::uint8_t kChecksumSeed = 0xEF;

void putU32(Bytes& out, std::uint32_t v);
std::uint32_t getU32(const std::uint8_t* p);

// XOR of the data bytes, seeded with 0xEF.
std::uint8_t checksum(const std::uint8_t* data, std::size_t size);

// The request packet (not yet SLIP-framed).
Bytes request(Op op, const Bytes& data, std::uint32_t check = 0);

// Data of a *_DATA command: length, sequence number, two zero words, then the block;
// the checksum goes into the header, over the block only.
Bytes dataPayload(const Bytes& block, std::uint32_t seq);

Bytes syncPayload();

struct Response {
    std::uint8_t op = 0;
    std::uint32_t value = 0;
    Bytes data;                         // response data before the status bytes
    std::uint8_t status[kRomStatusBytes] = {};
    std::size_t statusBytes = kRomStatusBytes;
    bool ok() const { return status[0] == 0; }
    std::uint8_t error() const { return status[1]; }
    // The status bytes as the loader sent them, e.g. "01070000" (ROM) or "01C1" (stub).
    std::string statusHex() const;
};

// Parses one decoded frame. `dataLength` is how many response-data bytes the command
// returns before its status (0 for most, 32 for the ROM's MD5 text, 16 for the stub's);
// the status is read at that offset, not from the end. nullopt when the frame is no
// loader response or is too short for its data and status.
std::optional<Response> parseResponse(const Bytes& frame, std::size_t dataLength = 0,
                                      std::size_t statusBytes = kRomStatusBytes);

// A register address or word as the flasher's messages show it: "0x" and eight hex digits.
std::string wordText(std::uint32_t v);

// Text for a ROM error code (second status byte).
std::string romErrorText(std::uint8_t code);
// Text for an error code of the flasher stub.
std::string stubErrorText(std::uint8_t code);

}  // namespace lumaret::loader
