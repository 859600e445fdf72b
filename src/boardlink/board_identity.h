#pragma once
// Which firmware build a board runs, from its answer to "$I": Grbl 1.1
// ("[VER:1.1h.20190825:build]", "[OPT:V,15,128]"), its ESP32 forks, grblHAL (more
// option fields and lines such as "[NEWOPT:…]", "[FIRMWARE:grblHAL]", "[BOARD:…]") and
// FluidNC ("[VER:3.7 FluidNC v3.7.8:]"). The read is tolerant: a line or option letter
// it does not know is kept as it came, never an error.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "boardlink/settings_table.h"

namespace lumaret {

enum class FirmwareFamily {
    Unknown,  // no version line, or one of no known form
    Grbl,     // Grbl 1.1 and its forks (the ESP32 ones among them)
    GrblHal,
    FluidNC,  // keeps its configuration in config.yaml; "$$" lists only a few numbers
};

struct BoardIdentity {
    FirmwareFamily family = FirmwareFamily::Unknown;
    std::string firmware;     // "Grbl", "grblHAL", "FluidNC"; empty when unknown
    std::string version;      // "1.1h", "3.7.8"
    std::string buildDate;    // "20190825"; empty when the version line has none
    std::string buildString;  // the user's build string (Grbl's "$I=…"), as given
    // The option letters decoded, in the order they came: a letter without a known
    // meaning is kept as the letter itself.
    std::vector<std::string> options;
    std::optional<int> plannerBlocks;  // OPT's second field
    std::optional<int> rxBuffer;       // OPT's third field (bytes)
    std::optional<int> axes;           // grblHAL's fourth field
    // Every other line, brackets removed ("NEWOPT:ENUMS,RT+", "BOARD:T41U5XBB",
    // "MSG: Machine: …"), and OPT fields beyond those above, as they came.
    std::vector<std::string> other;
    std::vector<std::string> lines;  // the answer's lines as received ("ok" excluded)

    bool known() const { return family != FirmwareFamily::Unknown; }
    bool fluidNC() const { return family == FirmwareFamily::FluidNC; }
};

// The lines of the answer to "$I" (without its "ok").
BoardIdentity parseBoardIdentity(const std::vector<std::string>& lines);

// The meaning of one of Grbl's option letters ("V": variable spindle), empty when unknown.
// The meanings are catalog keys (the window translates them).
std::string optionMeaning(char letter);

// One line for the user: firmware and version, build date, options, buffer sizes,
// build string, then the other lines as they came.
Message describeIdentity(const BoardIdentity& identity);

}  // namespace lumaret
