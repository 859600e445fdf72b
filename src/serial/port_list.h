#pragma once
// The serial port list shown in every port choice.

#include <string>
#include <vector>

namespace lumaret {

struct PortInfo {
    std::string name;         // system name: "COM3", "/dev/ttyUSB0"
    std::string description;  // USB product text, empty when unknown
    int usbVid = -1;          // -1 when not a USB port or unknown
    int usbPid = -1;
    std::string tooltip() const;  // "CP2102 USB to UART (10C4:EA60)" or the description alone
};

// All ports the system reports plus the names in LUMARET_EXTRA_PORTS (split at the
// platform's path-list separator), sorted by name, without "COM1".
std::vector<PortInfo> listSerialPorts();
std::vector<std::string> serialPortNames();

}  // namespace lumaret
