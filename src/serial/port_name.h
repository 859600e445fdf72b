#pragma once
// The names a port choice shows. A choice is narrow (120 pixels) and a Linux or macOS
// device path does not fit it, so the choice shows the part of the path that tells the
// ports apart; the whole name stays what is opened and what the tooltip shows.

#include <string>
#include <string_view>
#include <vector>

namespace lumaret {

// "/dev/ttyUSB0" -> "ttyUSB0", "/dev/pts/5" -> "pts/5" (a bare number keeps its folder),
// "/dev/cu.usbserial-1410" -> "cu.usbserial-1410"; names without a folder ("COM3") stay.
std::string portShortName(std::string_view name);

// The short name of each entry; entries whose short names would be alike keep their
// whole names, so no two entries of a list look the same.
std::vector<std::string> portShortNames(const std::vector<std::string>& names);

}  // namespace lumaret
