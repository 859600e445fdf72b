#pragma once
// Why a port could not be opened, in the terms a user acts on: no permission (and the
// group that owns the device), held by another program (and which one, where the
// system tells), or no such device. Made by the serial layer where the open fails;
// port_open_text.h turns it into the reason and the hint shown to the user.

#include <string>
#include <vector>

namespace lumaret {

struct PortHolder {
    std::string program;  // the process's name ("ModemManager", "minicom")
    long pid = 0;
};

struct PortOpenFailure {
    enum class Cause {
        Denied,   // the user may not open the device
        Busy,     // another program has it open or locked
        Missing,  // no such device (unplugged, a wrong name)
    };
    Cause cause = Cause::Missing;
    std::string port;
    // Denied: the group that owns the device node ("dialout", "uucp"); empty when the
    // node could not be read.
    std::string group;
    // Busy: the processes found holding the port; empty when none could be read (the
    // holder runs as another user, or the system does not tell).
    std::vector<PortHolder> holders;
    // Busy on Windows: the port's friendly name ("USB-SERIAL CH340"); empty when unknown.
    std::string description;
};

}  // namespace lumaret
