// The adapters without a driver on Linux (sysfs); macOS lists none.
#include "serial/usb_adapters.h"

namespace lumaret {

std::vector<AdapterWithoutDriver> driverlessAdapters() {
#if defined(__linux__)
    return adaptersWithoutPort(sysfsUsbDevices("/sys/bus/usb/devices"));
#else
    return {};
#endif
}

}  // namespace lumaret
