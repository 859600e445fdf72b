#include "serial/usb_adapters.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <utility>

namespace lumaret {
namespace {

// "VID_1A86&PID_7523" and "VID_0403+PID_6001" alike; {-1, -1} when not there.
std::pair<int, int> idsIn(const std::string& id) {
    std::string upper(id);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto hexAfter = [&](const char* tag) {
        const auto at = upper.find(tag);
        if (at == std::string::npos) return -1;
        const std::string digits = upper.substr(at + 4, 4);
        if (digits.size() != 4 || !std::all_of(digits.begin(), digits.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }))
            return -1;
        return static_cast<int>(std::strtol(digits.c_str(), nullptr, 16));
    };
    return {hexAfter("VID_"), hexAfter("PID_")};
}

std::pair<int, int> idsOf(const PnpDevice& device) {
    auto ids = idsIn(device.instanceId);
    for (const std::string& hardwareId : device.hardwareIds) {
        if (ids.first >= 0 && ids.second >= 0) break;
        ids = idsIn(hardwareId);
    }
    return ids;
}

bool isUsb(const PnpDevice& device) {
    const std::string& id = device.instanceId;
    return id.size() > 4 && std::equal(id.begin(), id.begin() + 4, "USB\\", [](char a, char b) {
               return std::toupper(static_cast<unsigned char>(a)) == b;
           });
}

bool equalNoCase(const std::string& a, const char* b) {
    const std::string other(b);
    return a.size() == other.size() && std::equal(a.begin(), a.end(), other.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

int hexFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string text;
    if (!(in >> text) || text.size() != 4 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }))
        return -1;
    return static_cast<int>(std::strtol(text.c_str(), nullptr, 16));
}

// Whether a "tty..." directory lies below `dir`, not following links (sysfs links
// lead back up the tree). Interfaces sit one level down, the tty one or two below them.
bool ttyBelow(const std::filesystem::path& dir, int depth) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_directory(ec) || it->is_symlink(ec)) continue;
        const std::string name = it->path().filename().string();
        if (name.rfind("tty", 0) == 0) return true;
        if (depth > 0 && ttyBelow(it->path(), depth - 1)) return true;
    }
    return false;
}

}  // namespace

const std::vector<KnownAdapter>& knownAdapters() {
    static const std::vector<KnownAdapter> adapters = {
        {0x10C4, 0xEA60, "CP210x", "CP210x USB to UART Bridge VCP", "cp210x"},
        {0x10C4, 0xEA70, "CP210x", "CP210x USB to UART Bridge VCP", "cp210x"},
        {0x10C4, 0xEA71, "CP210x", "CP210x USB to UART Bridge VCP", "cp210x"},
        {0x1A86, 0x7523, "CH340", "CH340/CH341 (CH341SER)", "ch341"},
        {0x1A86, 0x5523, "CH341", "CH340/CH341 (CH341SER)", "ch341"},
        {0x1A86, 0x55D3, "CH343", "CH343 (CH343SER)", "cdc_acm"},
        {0x1A86, 0x55D4, "CH9102", "CH343 (CH343SER)", "cdc_acm"},
        {0x0403, 0x6001, "FTDI", "FTDI VCP", "ftdi_sio"},
        {0x0403, 0x6010, "FTDI", "FTDI VCP", "ftdi_sio"},
        {0x0403, 0x6011, "FTDI", "FTDI VCP", "ftdi_sio"},
        {0x0403, 0x6014, "FTDI", "FTDI VCP", "ftdi_sio"},
        {0x0403, 0x6015, "FTDI", "FTDI VCP", "ftdi_sio"},
        {0x303A, 0x1001, "Espressif USB", "Espressif USB JTAG/serial (usbser)", "cdc_acm"},
    };
    return adapters;
}

const KnownAdapter* knownAdapter(int vid, int pid) {
    for (const KnownAdapter& a : knownAdapters())
        if (a.vid == vid && a.pid == pid) return &a;
    return nullptr;
}

std::vector<AdapterWithoutDriver> adaptersWithoutPort(const std::vector<UsbDeviceRecord>& devices) {
    std::vector<AdapterWithoutDriver> found;
    for (const KnownAdapter& adapter : knownAdapters()) {
        const int without = static_cast<int>(std::count_if(devices.begin(), devices.end(), [&](const UsbDeviceRecord& d) {
            return d.vid == adapter.vid && d.pid == adapter.pid && !d.hasPort;
        }));
        if (without > 0) found.push_back({&adapter, without});
    }
    return found;
}

Message describeAdapterWithoutDriver(const AdapterWithoutDriver& found, bool windows) {
    const KnownAdapter& a = *found.adapter;
    if (windows)
        return {{a.family, false}, {" adapter found without a driver: install the ", true}, {a.windowsDriver, false},
                {" driver", true}};
    return {{a.family, false}, {" adapter found without a serial port: its kernel module ", true}, {a.linuxModule, false},
            {" is missing or not loaded", true}};
}

Message describeAdapterWithoutDriver(const AdapterWithoutDriver& found) {
#ifdef _WIN32
    return describeAdapterWithoutDriver(found, true);
#else
    return describeAdapterWithoutDriver(found, false);
#endif
}

std::vector<UsbDeviceRecord> windowsUsbDevices(const std::vector<PnpDevice>& devices) {
    std::vector<std::pair<int, int>> withPort;
    for (const PnpDevice& d : devices)
        if (equalNoCase(d.setupClass, "Ports") || !d.portName.empty()) withPort.push_back(idsOf(d));
    std::vector<UsbDeviceRecord> records;
    for (const PnpDevice& d : devices) {
        if (!isUsb(d)) continue;
        const auto [vid, pid] = idsOf(d);
        if (vid < 0 || pid < 0) continue;
        // Interfaces of a composite device (…&MI_00) are parts of the device, not devices.
        std::string upper(d.instanceId);
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (upper.find("&MI_") != std::string::npos) continue;
        UsbDeviceRecord record;
        record.vid = vid;
        record.pid = pid;
        record.hasPort = std::find(withPort.begin(), withPort.end(), std::make_pair(vid, pid)) != withPort.end();
        records.push_back(record);
    }
    return records;
}

std::vector<UsbDeviceRecord> sysfsUsbDevices(const std::string& root) {
    std::vector<UsbDeviceRecord> records;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::filesystem::path dir = it->path();  // a link to the device: followed here
        UsbDeviceRecord record;
        record.vid = hexFile(dir / "idVendor");
        record.pid = hexFile(dir / "idProduct");
        if (record.vid < 0 || record.pid < 0) continue;  // an interface, not a device
        if (!knownAdapter(record.vid, record.pid)) continue;
        record.hasPort = ttyBelow(dir, 2);
        records.push_back(record);
    }
    return records;
}

}  // namespace lumaret
