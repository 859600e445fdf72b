// The firmware check made when a factory run starts, and the order in which ports are
// handed to the panels.
#include "factory/firmware_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "flasher/md5.h"
#include "serial/port_list.h"
#include "test_files.h"

namespace lumaret {
namespace {

class FactoryFirmware : public test::TempFolderTest {
protected:
    FactoryFirmware() : TempFolderTest("lumaret-factory-firmware-") {}
};

TEST_F(FactoryFirmware, ChecksWhatTheWriteWouldMeet) {
    using P = FirmwareCheck::Problem;
    struct Case {
        const char* name;
        std::string content;
        std::string flashSize;
        P problem;
    };
    const std::string image = "\xE9" + std::string(4095, 'x');
    const std::vector<Case> cases = {
        {"app.bin", image, "4MB", P::None},
        {"exact.bin", "\xE9" + std::string((4 << 20) - 1, '\0'), "4MB", P::None},
        {"over.bin", "\xE9" + std::string(4 << 20, '\0'), "4MB", P::TooLarge},
        {"over8.bin", "\xE9" + std::string(4 << 20, '\0'), "8MB", P::None},
        {"detect.bin", "\xE9" + std::string(16 << 20, '\0'), "detect", P::TooLarge},
        {"empty.bin", "", "4MB", P::Empty},
        {"text.bin", "hello", "4MB", P::NotAnImage},
        {"app.hex", ":04000000E90102030D\n:00000001FF\n", "4MB", P::None},
        {"data.hex", ":020000040001F9\n:040000001122334452\n:00000001FF\n", "4MB", P::None},  // nothing at 0x0
        {"text.hex", ":040000001122334452\n:00000001FF\n", "4MB", P::NotAnImage},
        {"bad.hex", ":0400000011223344\n", "4MB", P::Malformed},
        {"empty.hex", ":00000001FF\n", "4MB", P::Empty},
        {"odd.hex", ":04010000E90102030C\n:00000001FF\n", "4MB", P::Malformed},  // not on a sector
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = file(c.name, c.content);
        const FirmwareCheck check = checkFirmware(path, c.flashSize);
        EXPECT_EQ(check.problem, c.problem) << check.detail;
        EXPECT_EQ(check.name, c.name);
        EXPECT_EQ(check.size, c.content.size());
        EXPECT_EQ(check.md5, md5Hex(std::vector<std::uint8_t>(c.content.begin(), c.content.end())));
        EXPECT_EQ(firmwareProblemLine(check, path, c.flashSize).empty(), check.ok());
    }
    const FirmwareCheck missing = checkFirmware((dir / "missing.bin").string(), "4MB");
    EXPECT_EQ(missing.problem, P::Unreadable);
    EXPECT_NE(missing.detail.find("missing.bin"), std::string::npos);
    EXPECT_EQ(checkFirmware(dir.string(), "4MB").problem, P::Unreadable);
}

PortInfo port(const char* name, bool usb, bool builtIn) {
    PortInfo p;
    p.name = name;
    if (usb) {
        p.usbVid = 0x10C4;
        p.usbPid = 0xEA60;
    }
    p.builtIn = builtIn;
    return p;
}

TEST(FactoryPorts, UsbAdaptersFirstBuiltInLast) {
    const std::vector<PortInfo> listed = {port("/dev/pts/3", false, false), port("/dev/ttyS0", false, true),
                                          port("/dev/ttyS1", false, true), port("/dev/ttyUSB0", true, false),
                                          port("/dev/ttyUSB1", true, false), port("COM3", true, false)};
    std::vector<std::string> names;
    for (const auto& p : boardPortsFirst(listed)) names.push_back(p.name);
    EXPECT_EQ(names, (std::vector<std::string>{"/dev/ttyUSB0", "/dev/ttyUSB1", "COM3", "/dev/pts/3", "/dev/ttyS0",
                                               "/dev/ttyS1"}));
    for (const char* name : {"/dev/ttyS0", "/dev/ttyS12", "/dev/ttyAMA0"}) EXPECT_TRUE(builtInPortName(name)) << name;
    for (const char* name : {"/dev/ttyUSB0", "/dev/ttyACM0", "/dev/pts/4", "COM3"})
        EXPECT_FALSE(builtInPortName(name)) << name;
}

}  // namespace
}  // namespace lumaret
