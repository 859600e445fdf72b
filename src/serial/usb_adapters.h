#pragma once
// The USB serial adapters these boards carry, and the check for one that is plugged in
// but has no serial port because its driver is missing (Windows without the vendor's
// driver, a Linux kernel without the module): the port lists then name the adapter and
// the driver to install instead of showing nothing.
//
// The check works on device records, the same whatever system made them:
// usb_devices_posix.cpp reads them from Linux sysfs, usb_devices_win.cpp from SetupAPI
// (through windowsUsbDevices below, which tests feed from recorded device lists).

#include <string>
#include <vector>

#include "text/message.h"

namespace lumaret {

struct KnownAdapter {
    int vid;
    int pid;
    const char* family;         // "CH340", "CP210x"
    const char* windowsDriver;  // what to install on Windows
    const char* linuxModule;    // the kernel module that makes its tty
};
const std::vector<KnownAdapter>& knownAdapters();
// The adapter with these ids, or nullptr.
const KnownAdapter* knownAdapter(int vid, int pid);

// One USB device present on the system.
struct UsbDeviceRecord {
    int vid = -1;
    int pid = -1;
    bool hasPort = false;  // a serial port (COM port, tty) belongs to it
};

struct AdapterWithoutDriver {
    const KnownAdapter* adapter = nullptr;
    int count = 0;  // how many of that kind are plugged in without a port
};

// The known adapters among `devices` that have no serial port, once per kind, in the
// order of knownAdapters().
std::vector<AdapterWithoutDriver> adaptersWithoutPort(const std::vector<UsbDeviceRecord>& devices);

// "CH340 adapter found without a driver: install the CH340 driver" (Windows), or the
// kernel module to load (Linux).
Message describeAdapterWithoutDriver(const AdapterWithoutDriver& found, bool windows);
// The same for this system.
Message describeAdapterWithoutDriver(const AdapterWithoutDriver& found);

// A device as Windows' SetupAPI lists it: instance id ("USB\VID_1A86&PID_7523\5&2..."),
// hardware ids, setup class ("Ports", "USB", empty for a device without a driver), and
// the COM port name its device key holds, if any.
struct PnpDevice {
    std::string instanceId;
    std::vector<std::string> hardwareIds;
    std::string setupClass;
    std::string portName;
};
// The USB records of a SetupAPI list. A device counts as having a port when a device of
// the Ports class carries its VID and PID: the vendor's driver may hang the port on a
// child (FTDIBUS\VID_0403+PID_6001+..., USB\VID_303A&PID_1001&MI_00).
std::vector<UsbDeviceRecord> windowsUsbDevices(const std::vector<PnpDevice>& devices);

// The USB devices of a Linux sysfs tree (`root`: /sys/bus/usb/devices): a device has a
// port when a "tty..." directory lies below it.
std::vector<UsbDeviceRecord> sysfsUsbDevices(const std::string& root);

// The adapters without a driver on this system (empty where the system tells nothing).
std::vector<AdapterWithoutDriver> driverlessAdapters();

}  // namespace lumaret
