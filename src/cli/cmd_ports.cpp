// lumaret-cli ports: the serial ports the windows offer, one a line.
#include <cstdio>

#include "cli/commands.h"
#include "serial/port_list.h"
#include "serial/usb_adapters.h"

namespace lumaret::cli {

int ports(const Args& args) {
    if (!args.empty()) {
        std::fprintf(stderr, "ports takes no arguments\n");
        return kExitUsage;
    }
    // Name, then a tab and what is known of the device, so scripts can cut the name.
    for (const PortInfo& port : listSerialPorts()) {
        const std::string about = port.tooltip();
        if (about.empty()) std::printf("%s\n", port.name.c_str());
        else std::printf("%s\t%s\n", port.name.c_str(), about.c_str());
    }
    // An adapter without a driver has no port to list; it is said on standard error,
    // so the list stays names a script can open.
    for (const AdapterWithoutDriver& found : driverlessAdapters())
        std::fprintf(stderr, "no port: %s\n", plainText(describeAdapterWithoutDriver(found)).c_str());
    return kExitOk;
}

}  // namespace lumaret::cli
