// Ports the system reports, through libserialport (Linux, macOS).
#include "serial/port_list_system.h"

#include <set>

#include <libserialport.h>

namespace lumaret {

std::vector<PortInfo> systemSerialPorts() {
    std::vector<PortInfo> ports;
    std::set<std::string> seen;
    sp_port** list = nullptr;
    if (sp_list_ports(&list) == SP_OK && list) {
        for (sp_port** p = list; *p; ++p) {
            PortInfo info;
            if (const char* name = sp_get_port_name(*p)) info.name = name;
            if (info.name.empty() || !seen.insert(info.name).second) continue;
            if (const char* text = sp_get_port_description(*p)) info.description = text;
            const sp_transport transport = sp_get_port_transport(*p);
            // Bluetooth ports are no boards either; only the machine's own UARTs are
            // reported as native.
            info.builtIn = transport == SP_TRANSPORT_NATIVE || transport == SP_TRANSPORT_BLUETOOTH ||
                           builtInPortName(info.name);
            if (transport == SP_TRANSPORT_USB) {
                int vid = -1, pid = -1;
                if (sp_get_port_usb_vid_pid(*p, &vid, &pid) == SP_OK) {
                    info.usbVid = vid;
                    info.usbPid = pid;
                }
            }
            ports.push_back(std::move(info));
        }
        sp_free_port_list(list);
    }
    return ports;
}

}  // namespace lumaret
