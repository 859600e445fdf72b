#include "serial/port_list.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>

#include <libserialport.h>

namespace lumaret {
namespace {

#ifdef _WIN32
constexpr char kListSeparator = ';';
#else
constexpr char kListSeparator = ':';
#endif

std::vector<std::string> extraPortNames() {
    std::vector<std::string> names;
    const char* env = std::getenv("LUMARET_EXTRA_PORTS");
    if (!env) return names;
    std::string all(env);
    std::size_t start = 0;
    while (start <= all.size()) {
        std::size_t end = all.find(kListSeparator, start);
        if (end == std::string::npos) end = all.size();
        if (end > start) names.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

}  // namespace

std::string PortInfo::tooltip() const {
    if (usbVid < 0 || usbPid < 0) return description;
    char ids[16];
    std::snprintf(ids, sizeof ids, "%04X:%04X", usbVid & 0xFFFF, usbPid & 0xFFFF);
    if (description.empty()) return ids;
    return description + " (" + ids + ")";
}

std::vector<PortInfo> listSerialPorts() {
    std::vector<PortInfo> ports;
    std::set<std::string> seen;

    sp_port** list = nullptr;
    if (sp_list_ports(&list) == SP_OK && list) {
        for (sp_port** p = list; *p; ++p) {
            PortInfo info;
            if (const char* name = sp_get_port_name(*p)) info.name = name;
            if (info.name.empty() || !seen.insert(info.name).second) continue;
            if (const char* text = sp_get_port_description(*p)) info.description = text;
            if (sp_get_port_transport(*p) == SP_TRANSPORT_USB) {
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
    for (auto& name : extraPortNames()) {
        if (!seen.insert(name).second) continue;
        PortInfo info;
        info.name = name;
        ports.push_back(std::move(info));
    }
    std::erase_if(ports, [](const PortInfo& p) { return p.name == "COM1"; });
    std::sort(ports.begin(), ports.end(), [](const PortInfo& a, const PortInfo& b) { return a.name < b.name; });
    return ports;
}

std::vector<std::string> serialPortNames() {
    std::vector<std::string> names;
    for (auto& port : listSerialPorts()) names.push_back(port.name);
    return names;
}

}  // namespace lumaret
