#pragma once
// The factory line's check of the chosen firmware, made when a run starts and before
// any port is opened: a file that cannot be written whole and booted must not cost a
// board its eFuse or leave it half written. Read with the one firmware reader, so the
// check, the write and what the window shows agree on what the file holds.

#include <cstdint>
#include <string>

#include "firmware/firmware_file.h"

namespace lumaret {

struct FirmwareCheck {
    enum class Problem {
        None,
        Unreadable,
        Malformed,   // a HEX file the reader refuses, or data off a sector boundary
        Empty,
        TooLarge,    // the file, or its partition table, reaches past the flash size
        NotAnImage,  // no image at 0x0 or 0x1000
        WrongChip,   // an image for another chip
        Corrupt,     // an image or the partition table is broken
    };
    Problem problem = Problem::None;
    std::string detail;       // the reader's own words (what and where), for every problem but Empty
    std::string name;         // file name without folder
    std::uintmax_t size = 0;  // bytes of the file
    std::string md5;          // lowercase hex MD5 of the file
    std::uint64_t end = 0;    // the flash address just past the last byte written
    FirmwareFacts facts;      // what the file holds, when it could be read
    std::string project;      // the app's project name and version; "" when it has no description
    std::string version;
    bool ok() const { return problem == Problem::None; }
};

// Checks `path` as the factory writes it (at 0x0) into a flash of `flashSize` ("4MB",
// ...; "detect" and "keep" are held to the largest ESP32 flash, 16MB).
FirmwareCheck checkFirmware(const std::string& path, const std::string& flashSize);

// One English line for the command line: "firmware refused: app.bin holds no data".
std::string firmwareProblemLine(const FirmwareCheck& check, const std::string& path, const std::string& flashSize);

}  // namespace lumaret
