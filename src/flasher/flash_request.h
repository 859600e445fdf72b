#pragma once
// What the flasher is asked to do, as data: the windows, the factory sequence and the
// command line build one of these; the argument-vector entries parse into it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "flasher/fatal_error.h"

namespace lumaret {

// Read: the region files[0].address, readSize bytes, into the file files[0].path.
// Verify: the file files[0].path against the flash at files[0].address, by MD5.
enum class FlashAction { Write, Erase, SetFlashVoltage, Read, Verify };
enum class AfterFlash { HardReset, NoReset };

// A file and the flash offset it goes to (a HEX file places its own data: offset 0).
struct FlashFile {
    std::uint32_t address = 0;
    std::string path;
    bool operator==(const FlashFile&) const = default;
};

struct FlashRequest {
    FlashAction action = FlashAction::Write;
    std::string port;
    int baud = 115200;                // the rate to write at; the connection starts at the ROM's
    std::string flashSize = "detect"; // "1MB".."16MB", "detect" or "keep"
    std::string flashMode = "keep";   // "qio", "qout", "dio", "dout" or "keep"
    AfterFlash after = AfterFlash::HardReset;
    std::vector<FlashFile> files;     // write; one for read and verify
    std::uint32_t readSize = 0;       // read only
    // Run Espressif's flasher stub on the chip (faster); false leaves all work to the ROM
    // loader. The ROM loader also takes over when the stub does not start.
    bool useStub = true;
    // Write: before an image is written, the chip's MD5 of its flash region is compared
    // with the image's; a region that already holds it is not written (ImageHeld).
    bool skipUnchanged = false;
    // Write a firmware file that the firmware check refuses (another chip, corrupt, chip
    // revision or flash size out of range), with one warning line instead of the refusal.
    bool force = false;
    // The job's panel (0 in the download window, 1..4 in the factory): the console
    // lines carry its tag. None: the lines go untagged.
    std::optional<int> panel;
    bool operator==(const FlashRequest&) const = default;
};

// A rate as typed: a whole number above 0. Throws ArgumentError ("bad baud rate: 'x'").
int parseBaud(const std::string& text);

// Throws ArgumentError when the request cannot be run as it stands (files missing or
// placed wrongly for their kind, unknown flash size or mode, arguments for an erase).
void checkRequest(const FlashRequest& request);

// The write/erase tool's argument vector ("--port", p, "--baud", b, ..., "write_flash",
// address, file, ... or "erase_flash"), checked. Throws ArgumentError.
FlashRequest parseFlashArguments(const std::vector<std::string>& argv, std::optional<int> panel);
// The eFuse tool's ("set_flash_voltage", "3.3V", "--port", p). Throws ArgumentError.
FlashRequest parseEfuseArguments(const std::vector<std::string>& argv, std::optional<int> panel);

}  // namespace lumaret
