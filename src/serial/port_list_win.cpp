// The serial port list on Windows.
//
// Names come from the registry's SERIALCOMM map, which every serial driver fills
// (USB adapters, built-in ports, virtual ports); SetupAPI adds the device description
// and the USB vendor and product ids for the ports that have a device node.
// libserialport's source package does not build here, and this is the same approach
// in a few dozen lines.

#include "serial/port_list_system.h"

#include "platform/utf8_path.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <initguid.h>
#include <devguid.h>
#include <setupapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <map>
#include <set>

namespace lumaret {
namespace {

std::wstring trimmed(const wchar_t* text, std::size_t maxChars) {
    std::wstring value(text, wcsnlen(text, maxChars));
    return value;
}


// Port names of HKLM\HARDWARE\DEVICEMAP\SERIALCOMM ("COM3", ...).
std::vector<std::string> registryPortNames() {
    std::vector<std::string> names;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return names;
    for (DWORD index = 0;; ++index) {
        wchar_t valueName[256];
        DWORD valueNameSize = 256;
        wchar_t data[256] = {};
        DWORD dataSize = sizeof data - sizeof(wchar_t);
        DWORD type = 0;
        LONG rc = ::RegEnumValueW(key, index, valueName, &valueNameSize, nullptr, &type,
                                  reinterpret_cast<BYTE*>(data), &dataSize);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc != ERROR_SUCCESS || type != REG_SZ) continue;
        std::wstring name = trimmed(data, dataSize / sizeof(wchar_t));
        if (!name.empty()) names.push_back(utf8FromWide(name));
    }
    ::RegCloseKey(key);
    return names;
}

// "USB\VID_10C4&PID_EA60&REV_0100" -> 0x10C4, 0xEA60.
void parseUsbIds(const std::wstring& hardwareId, int& vid, int& pid) {
    std::wstring upper(hardwareId);
    for (auto& c : upper) c = static_cast<wchar_t>(std::towupper(c));
    auto hexAfter = [&](const wchar_t* tag) -> int {
        auto at = upper.find(tag);
        if (at == std::wstring::npos) return -1;
        return static_cast<int>(std::wcstol(upper.c_str() + at + std::wcslen(tag), nullptr, 16));
    };
    int v = hexAfter(L"VID_");
    int p = hexAfter(L"PID_");
    if (v >= 0 && p >= 0) {
        vid = v;
        pid = p;
    }
}

std::wstring deviceProperty(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
    wchar_t buffer[512] = {};
    DWORD type = 0;
    if (!::SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type, reinterpret_cast<BYTE*>(buffer),
                                             sizeof buffer - sizeof(wchar_t), nullptr))
        return {};
    return trimmed(buffer, 511);  // for REG_MULTI_SZ: the first string
}

// Description and USB ids of every port with a device node, by port name.
std::map<std::string, PortInfo> deviceDetails() {
    std::map<std::string, PortInfo> details;
    HDEVINFO set = ::SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) return details;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD index = 0; ::SetupDiEnumDeviceInfo(set, index, &device); ++index) {
        HKEY key = ::SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE) continue;
        wchar_t portName[64] = {};
        DWORD size = sizeof portName - sizeof(wchar_t);
        DWORD type = 0;
        LONG rc = ::RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(portName), &size);
        ::RegCloseKey(key);
        if (rc != ERROR_SUCCESS || type != REG_SZ) continue;
        PortInfo info;
        info.name = utf8FromWide(trimmed(portName, size / sizeof(wchar_t)));
        if (info.name.empty()) continue;
        std::wstring description = deviceProperty(set, device, SPDRP_DEVICEDESC);
        if (description.empty()) description = deviceProperty(set, device, SPDRP_FRIENDLYNAME);
        info.description = utf8FromWide(description);
        parseUsbIds(deviceProperty(set, device, SPDRP_HARDWAREID), info.usbVid, info.usbPid);
        details[info.name] = std::move(info);
    }
    ::SetupDiDestroyDeviceInfoList(set);
    return details;
}

}  // namespace

std::vector<PortInfo> systemSerialPorts() {
    std::vector<PortInfo> ports;
    std::set<std::string> seen;
    auto details = deviceDetails();
    auto add = [&](const std::string& name) {
        if (name.empty() || !seen.insert(name).second) return;
        auto found = details.find(name);
        if (found != details.end()) {
            ports.push_back(found->second);
        } else {
            PortInfo info;
            info.name = name;
            ports.push_back(std::move(info));
        }
    };
    for (auto& name : registryPortNames()) add(name);
    for (auto& [name, info] : details) add(name);
    // A COM port without USB ids is the machine's own (or a modem, or Bluetooth): the
    // USB adapters of a production line always report theirs.
    for (auto& port : ports) port.builtIn = !port.usb();
    return ports;
}

}  // namespace lumaret
