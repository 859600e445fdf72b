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
    // A port of the machine itself (/dev/ttyS0, a COM port without USB behind it): no
    // board is plugged into it on a production line.
    bool builtIn = false;
    bool usb() const { return usbVid >= 0 && usbPid >= 0; }
    std::string tooltip() const;  // "CP2102 USB to UART (10C4:EA60)" or the description alone
};

// All ports the system reports plus the names in LUMARET_EXTRA_PORTS (split at the
// platform's path-list separator), sorted by name, without "COM1".
std::vector<PortInfo> listSerialPorts();
std::vector<std::string> serialPortNames();

// The same ports ordered for handing out to boards: USB serial adapters first, then
// ports of unknown kind (added names, pseudo-terminals), built-in ports last; each
// group keeps its order.
std::vector<PortInfo> boardPortsFirst(std::vector<PortInfo> ports);

// Whether a port name is one of the machine's own UARTs by its name alone
// ("/dev/ttyS3", "/dev/ttyAMA0"), for systems that report no port kind.
bool builtInPortName(const std::string& name);

}  // namespace lumaret
