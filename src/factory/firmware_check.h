#pragma once
// The factory line's check of the chosen firmware, made when a run starts and before
// any port is opened: a file that cannot be written whole and booted must not cost a
// board its eFuse or leave it half written. Read with the flasher's own reader, so the
// check and the write agree on what the file holds.

#include <cstdint>
#include <string>

namespace lumaret {

struct FirmwareCheck {
    enum class Problem { None, Unreadable, Malformed, Empty, TooLarge, NotAnImage };
    Problem problem = Problem::None;
    std::string detail;       // the reader's own words for Unreadable and Malformed
    std::string name;         // file name without folder
    std::uintmax_t size = 0;  // bytes of the file
    std::string md5;          // lowercase hex MD5 of the file
    std::uint64_t end = 0;    // the flash address just past the last byte written
    bool ok() const { return problem == Problem::None; }
};

// Checks `path` as the factory writes it (at 0x0) into a flash of `flashSize` ("4MB",
// ...; "detect" and "keep" are held to the largest ESP32 flash, 16MB).
FirmwareCheck checkFirmware(const std::string& path, const std::string& flashSize);

// One English line for the command line: "firmware app.bin is empty; nothing was done".
std::string firmwareProblemLine(const FirmwareCheck& check, const std::string& path, const std::string& flashSize);

}  // namespace lumaret
