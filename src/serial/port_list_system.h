#pragma once
// The platform half of the port list: the ports the system itself reports, in any order
// (port_list_posix.cpp: libserialport; port_list_win.cpp: registry and SetupAPI).
// port_list.cpp adds the extra names, drops duplicates and "COM1", and sorts.

#include <vector>

#include "serial/port_list.h"

namespace lumaret {

std::vector<PortInfo> systemSerialPorts();

}  // namespace lumaret
