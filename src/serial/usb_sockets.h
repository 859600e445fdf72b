#pragma once
// USB sockets: a board's adapter gets a new tty name whenever it is plugged in again, but
// the physical socket it is plugged into keeps its name. Linux lists the sockets in
// /dev/serial/by-path, one link per socket to the tty behind it; LUMARET_SERIAL_BY_PATH
// names another folder of such links (a station's own udev rules, test harnesses).

#include <optional>
#include <string>
#include <vector>

namespace lumaret {

// The folder of socket links: LUMARET_SERIAL_BY_PATH when set, else /dev/serial/by-path
// on Linux; empty where the system keeps no such folder.
std::string usbSocketFolder();

// The names of the sockets in the folder with a board behind them now, sorted.
std::vector<std::string> usbSocketNames();

// The device behind `socket` now (the link's target, which must exist), nullopt when
// nothing is plugged into it. `socket` is a name in the folder or a path of its own.
std::optional<std::string> usbSocketPort(const std::string& socket);

// The socket in the folder whose link leads to `port` now, nullopt when none does.
std::optional<std::string> usbSocketOf(const std::string& port);

}  // namespace lumaret
