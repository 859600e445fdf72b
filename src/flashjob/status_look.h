#pragma once
// What a status button shows for a state code: its label (a catalog key, looked up by
// the window) and background colour. Each download window has its own table; a state
// outside it leaves the button as it was (nullopt).

#include <optional>
#include <string_view>

namespace lumaret {

struct StatusLook {
    std::string_view label;   // untranslated
    std::string_view colour;  // "#rrggbb"
    bool busy = false;        // a job runs: the window's start buttons are disabled

    bool operator==(const StatusLook&) const = default;
};

inline constexpr std::string_view kStatusGreen = "#39d919";
inline constexpr std::string_view kStatusRed = "#ff0000";

enum class StatusTable {
    Download,  // the download window's single status button
    Factory,   // each factory panel's status button
};

std::optional<StatusLook> statusLook(StatusTable table, int state);

}  // namespace lumaret
