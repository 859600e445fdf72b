#pragma once
// The machine's work area as the NC commands take it: "--travel X,Y" or the $130 and
// $131 of a parameter file ("--settings FILE").
#include <optional>
#include <string>

#include "nctool/motion.h"

namespace lumaret::cli {

// "400,300": two numbers above 0.
std::optional<nc::Travel> parseTravel(const std::string& text);

// $130 and $131 (X and Y maximum travel) of a parameter file; the reason on failure.
std::optional<nc::Travel> travelFromSettings(const std::string& path, std::string& why);

}  // namespace lumaret::cli
