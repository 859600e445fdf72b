#include "serial/port_list.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "serial/port_list_system.h"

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
    std::vector<PortInfo> ports = systemSerialPorts();
    std::set<std::string> seen;
    std::erase_if(ports, [&](const PortInfo& p) { return p.name.empty() || !seen.insert(p.name).second; });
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

std::vector<PortInfo> boardPortsFirst(std::vector<PortInfo> ports) {
    auto rank = [](const PortInfo& p) { return p.usb() ? 0 : p.builtIn ? 2 : 1; };
    std::stable_sort(ports.begin(), ports.end(), [&](const PortInfo& a, const PortInfo& b) { return rank(a) < rank(b); });
    return ports;
}

bool builtInPortName(const std::string& name) {
    for (const char* prefix : {"/dev/ttyS", "/dev/ttyAMA", "/dev/ttyO", "/dev/ttymxc"})
        if (name.rfind(prefix, 0) == 0) return true;
    return false;
}

std::vector<std::string> serialPortNames() {
    std::vector<std::string> names;
    for (auto& port : listSerialPorts()) names.push_back(port.name);
    return names;
}

}  // namespace lumaret
