#include "boardlink/grbl_errors.h"

#include <charconv>
#include <map>

namespace lumaret {

std::string grblErrorMeaning(int code) {
    // Grbl 1.1 status codes 1 to 38 (the board's firmware is of this family).
    static const std::map<int, const char*> meanings = {
        {1, "G-code word without a letter"},
        {2, "Missing or badly formatted number"},
        {3, "'$' command not recognised or not supported"},
        {4, "Negative value where a positive one is expected"},
        {5, "Homing is not enabled in the settings"},
        {6, "Step pulse time must be at least 3 microseconds"},
        {7, "Stored settings could not be read; defaults restored"},
        {8, "'$' command only allowed while the machine is idle"},
        {9, "G-code locked during alarm or jog"},
        {10, "Soft limits need homing to be enabled"},
        {11, "Line too long"},
        {12, "Value exceeds the highest supported step rate"},
        {13, "Safety door open"},
        {14, "Startup line or build info too long to store"},
        {15, "Jog target exceeds machine travel"},
        {16, "Invalid jog command"},
        {17, "Laser mode needs PWM output"},
        {20, "Unsupported or invalid G-code command"},
        {21, "More than one G-code command of the same modal group"},
        {22, "Feed rate not set"},
        {23, "G-code command needs an integer value"},
        {24, "More than one G-code command that needs axis words"},
        {25, "Repeated G-code word"},
        {26, "No axis words where the command needs them"},
        {27, "Invalid line number"},
        {28, "G-code command is missing a value word"},
        {29, "G59.x work coordinate systems are not supported"},
        {30, "G53 only with G0 and G1"},
        {31, "Axis words where no command uses them"},
        {32, "G2/G3 arc needs at least one in-plane axis word"},
        {33, "Invalid motion target"},
        {34, "Invalid arc radius"},
        {35, "G2/G3 arc needs at least one in-plane offset word"},
        {36, "Unused value words"},
        {37, "G43.1 offset not on the tool length axis"},
        {38, "Tool number above the supported maximum"},
    };
    auto it = meanings.find(code);
    return it == meanings.end() ? std::string() : std::string(it->second);
}

std::optional<GrblAnswer> parseGrblAnswer(std::string_view line) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!line.empty() && blank(line.front())) line.remove_prefix(1);
    while (!line.empty() && blank(line.back())) line.remove_suffix(1);
    if (line == "ok") return GrblAnswer{true, 0};
    constexpr std::string_view prefix = "error:";
    if (line.substr(0, prefix.size()) != prefix) return std::nullopt;
    line.remove_prefix(prefix.size());
    int code = 0;
    auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), code);
    if (ec != std::errc() || end != line.data() + line.size() || line.empty()) {
        // "error:Bad number format" and other worded forms: an error, number unknown.
        return GrblAnswer{false, -1};
    }
    return GrblAnswer{false, code};
}

}  // namespace lumaret
