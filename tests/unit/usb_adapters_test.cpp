// Known USB serial adapters plugged in without a driver: from recorded Windows device
// lists (SetupAPI's fields) and from a fake Linux sysfs tree.
#include "serial/usb_adapters.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace lumaret {
namespace {

namespace fs = std::filesystem;

// A recorded list: blocks of "Instance ID:", "Hardware IDs:" (split at "; "), "Class:"
// and "PortName:" lines, one block a device; "#" lines are comments.
std::vector<PnpDevice> recordedDevices(const std::string& name) {
    std::ifstream in(fs::path(LUMARET_FIXTURES_DIR) / "windows_devices" / name);
    EXPECT_TRUE(in) << name;
    std::vector<PnpDevice> devices;
    auto value = [](const std::string& line) {
        const auto colon = line.find(':');
        std::string v = line.substr(colon + 1);
        v.erase(0, v.find_first_not_of(' '));
        return v;
    };
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        if (line.rfind("Instance ID:", 0) == 0) {
            devices.emplace_back();
            devices.back().instanceId = value(line);
        } else if (devices.empty()) {
            ADD_FAILURE() << name << ": a field before the first instance: " << line;
        } else if (line.rfind("Hardware IDs:", 0) == 0) {
            std::stringstream ids(value(line));
            for (std::string id; std::getline(ids, id, ';');) {
                id.erase(0, id.find_first_not_of(' '));
                if (!id.empty()) devices.back().hardwareIds.push_back(id);
            }
        } else if (line.rfind("Class:", 0) == 0) {
            devices.back().setupClass = value(line);
        } else if (line.rfind("PortName:", 0) == 0) {
            devices.back().portName = value(line);
        }
    }
    return devices;
}

std::string described(const std::vector<AdapterWithoutDriver>& found, bool windows) {
    std::string text;
    for (const auto& f : found) text += plainText(describeAdapterWithoutDriver(f, windows)) + " x" + std::to_string(f.count) + "\n";
    return text;
}

TEST(AdaptersWithoutDriver, WindowsDeviceLists) {
    struct Case {
        const char* file;
        std::string expected;
    };
    const Case cases[] = {
        {"ch340_without_driver.txt",
         "CH340 adapter found without a driver: install the CH340/CH341 (CH341SER) driver x2\n"},
        {"ports_on_children.txt", ""},
        {"espressif_without_driver.txt",
         "Espressif USB adapter found without a driver: install the Espressif USB JTAG/serial (usbser) driver x1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto devices = recordedDevices(c.file);
        ASSERT_FALSE(devices.empty());
        EXPECT_EQ(described(adaptersWithoutPort(windowsUsbDevices(devices)), true), c.expected);
    }
}

TEST(AdaptersWithoutDriver, WindowsRecordsKeepOnlyUsbDevicesWithIds) {
    const auto records = windowsUsbDevices(recordedDevices("ch340_without_driver.txt"));
    // The root hub has no VID_ and the mouse's HID child is no USB device.
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[2].vid, 0x10C4);
    EXPECT_EQ(records[2].pid, 0xEA60);
    EXPECT_TRUE(records[2].hasPort);
    EXPECT_FALSE(records[0].hasPort);
}

class FakeSysfs : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "lumaret-sysfs-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    // A device directory under /sys/devices and its link in the bus folder, as sysfs has them.
    fs::path device(const std::string& name, const char* vid, const char* pid) {
        const fs::path dir = root_ / "devices" / "usb1" / name;
        fs::create_directories(dir / (name + ":1.0"));
        std::ofstream(dir / "idVendor") << vid << "\n";
        std::ofstream(dir / "idProduct") << pid << "\n";
        fs::create_directories(root_ / "bus");
        fs::create_directory_symlink(dir, root_ / "bus" / name);
        // The interface has a link of its own in the bus folder, without ids.
        fs::create_directory_symlink(dir / (name + ":1.0"), root_ / "bus" / (name + ":1.0"));
        // Links that lead back up the tree are not followed.
        fs::create_directory_symlink(root_ / "devices", dir / (name + ":1.0") / "subsystem");
        return dir / (name + ":1.0");
    }
    fs::path root_;
};

TEST_F(FakeSysfs, AKnownAdapterWithoutTtyIsReported) {
    device("1-1", "1a86", "7523");                                                  // CH340, no module
    fs::create_directories(device("1-2", "10c4", "ea60") / "ttyUSB0");              // CP2102 with ttyUSB0
    fs::create_directories(device("1-3", "303a", "1001") / "tty" / "ttyACM0");      // native USB, cdc_acm
    device("1-4", "046d", "c077");                                                  // a mouse
    fs::create_directories(root_ / "devices" / "usb1" / "1-1" / "1-1:1.0" / "power");  // no tty
    // Another device's tty below the links folder must not count for the CH340.
    fs::create_directories(root_ / "devices" / "ttyS0");

    const auto found = adaptersWithoutPort(sysfsUsbDevices((root_ / "bus").string()));
    EXPECT_EQ(described(found, false),
              "CH340 adapter found without a serial port: its kernel module ch341 is missing or not loaded x1\n");
    EXPECT_TRUE(sysfsUsbDevices((root_ / "missing").string()).empty());
}

TEST(KnownAdapters, TheBoardsAdaptersAreKnownByTheirIds) {
    for (auto [vid, pid, family] : {std::tuple{0x10C4, 0xEA60, "CP210x"}, std::tuple{0x1A86, 0x7523, "CH340"},
                                    std::tuple{0x1A86, 0x55D3, "CH343"}, std::tuple{0x0403, 0x6001, "FTDI"},
                                    std::tuple{0x0403, 0x6015, "FTDI"}, std::tuple{0x303A, 0x1001, "Espressif USB"}}) {
        const KnownAdapter* a = knownAdapter(vid, pid);
        ASSERT_NE(a, nullptr) << std::hex << vid << ":" << pid;
        EXPECT_STREQ(a->family, family);
    }
    EXPECT_EQ(knownAdapter(0x046D, 0xC077), nullptr);
}

// The package's device rule covers exactly the adapters the port lists know, and comes
// before the seat rules that turn its "uaccess" tag into access (73-seat-late.rules).
TEST(KnownAdapters, ThePackagesDeviceRuleCoversEachOfThem) {
    const fs::path folder = fs::path(LUMARET_SOURCE_DIR) / "packaging" / "linux";
    fs::path rule;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".rules") rule = entry.path();
    ASSERT_FALSE(rule.empty());
    EXPECT_LT(std::stoi(rule.filename().string()), 73) << rule.filename();
    std::ifstream in(rule);
    std::set<std::pair<int, int>> inRule;
    for (std::string line; std::getline(in, line);) {
        const auto v = line.find("ATTRS{idVendor}==\"");
        const auto p = line.find("ATTRS{idProduct}==\"");
        if (line.empty() || line[0] == '#' || v == std::string::npos || p == std::string::npos) continue;
        inRule.insert({std::stoi(line.substr(v + 18, 4), nullptr, 16), std::stoi(line.substr(p + 19, 4), nullptr, 16)});
    }
    std::set<std::pair<int, int>> known;
    for (const KnownAdapter& a : knownAdapters()) known.insert({a.vid, a.pid});
    EXPECT_EQ(inRule, known);
}

}  // namespace
}  // namespace lumaret
