// The adapters without a driver on Windows: every present device with USB ids, read
// through SetupAPI; the check itself is windowsUsbDevices (usb_adapters.cpp).
#include "serial/usb_adapters.h"

#include <cwchar>

#include "platform/utf8_path.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <setupapi.h>

namespace lumaret {
namespace {

// A registry property as UTF-8 strings (one for REG_SZ, each for REG_MULTI_SZ).
std::vector<std::string> property(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD which) {
    std::vector<std::string> values;
    wchar_t buffer[2048] = {};
    DWORD type = 0;
    if (!::SetupDiGetDeviceRegistryPropertyW(set, &device, which, &type, reinterpret_cast<BYTE*>(buffer),
                                             sizeof buffer - 2 * sizeof(wchar_t), nullptr))
        return values;
    for (const wchar_t* p = buffer; *p && p < buffer + 2046; p += wcslen(p) + 1) {
        values.push_back(utf8FromWide(p));
        if (type != REG_MULTI_SZ) break;
    }
    return values;
}

std::string portNameOf(HDEVINFO set, SP_DEVINFO_DATA& device) {
    HKEY key = ::SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) return {};
    wchar_t name[64] = {};
    DWORD size = sizeof name - sizeof(wchar_t);
    DWORD type = 0;
    const LONG rc = ::RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size);
    ::RegCloseKey(key);
    return rc == ERROR_SUCCESS && type == REG_SZ ? utf8FromWide(name) : std::string();
}

}  // namespace

std::vector<AdapterWithoutDriver> driverlessAdapters() {
    std::vector<PnpDevice> devices;
    HDEVINFO set = ::SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) return {};
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD index = 0; ::SetupDiEnumDeviceInfo(set, index, &device); ++index) {
        wchar_t id[512] = {};
        if (!::SetupDiGetDeviceInstanceIdW(set, &device, id, 511, nullptr)) continue;
        PnpDevice pnp;
        pnp.instanceId = utf8FromWide(id);
        if (pnp.instanceId.find("VID_") == std::string::npos && pnp.instanceId.find("vid_") == std::string::npos)
            continue;  // only devices with USB ids matter here
        pnp.hardwareIds = property(set, device, SPDRP_HARDWAREID);
        const auto setupClass = property(set, device, SPDRP_CLASS);
        if (!setupClass.empty()) pnp.setupClass = setupClass.front();
        if (pnp.setupClass == "Ports") pnp.portName = portNameOf(set, device);
        devices.push_back(std::move(pnp));
    }
    ::SetupDiDestroyDeviceInfoList(set);
    return adaptersWithoutPort(windowsUsbDevices(devices));
}

}  // namespace lumaret
