// The flasher's typed request and events: what the argument vectors and the job shapes
// become, and the console text made from the events (today's lines, to the byte).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flasher/flash_events.h"
#include "flasher/flash_request.h"
#include "flashjob/flash_job.h"

namespace lumaret {
namespace {

std::vector<std::string> texts(const FlashEvent& event) {
    std::vector<std::string> writes;
    for (const ConsoleWrite& w : consoleWrites(event)) {
        writes.push_back(w.text());
        if (w.endApart) writes.push_back("\n");
    }
    return writes;
}

TEST(FlashEvents, ConsoleTextOfEachEvent) {
    using V = std::vector<std::string>;
    const ChipConnected chip{"COM3", "ESP32-D0WD-V3 (revision v3.1)", "WiFi, BT, Dual Core", 40, "24:0a:c4:12:34:56",
                             true, "v3.1"};
    ChipConnected quietChip = chip;
    quietChip.showMac = false;
    const std::string flashed =
        "Firmware successfully flashed. Unplug/replug or reset device \nto switch back to normal boot mode.";
    const struct {
        const char* name;
        FlashEvent event;
        V writes;
    } cases[] = {
        {"tool line", {1, ToolLine{"Hash of data verified."}}, {"Panel-1 Hash of data verified.\n"}},
        {"untagged tool line", {std::nullopt, ToolLine{"Connecting...."}}, {"Connecting....\n"}},
        {"chip",
         {0, chip},
         {"Panel-0 Chip is ESP32-D0WD-V3 (revision v3.1)\n", "Panel-0 Features: WiFi, BT, Dual Core\n",
          "Panel-0 Crystal is 40MHz\n", "Panel-0 MAC: 24:0a:c4:12:34:56\n"}},
        {"chip of the eFuse tool",
         {3, quietChip},
         {"Panel-3 Chip is ESP32-D0WD-V3 (revision v3.1)\n", "Panel-3 Features: WiFi, BT, Dual Core\n",
          "Panel-3 Crystal is 40MHz\n"}},
        {"progress", {2, WriteProgress{0, 0x10000, 37}}, {"Panel-2 Writing at 0x00010000... (37 %)\n"}},
        {"already set", {4, EfuseOutcome::AlreadySet}, {"Panel-4 Nothing to burn\n"}},
        {"burned", {4, EfuseOutcome::BurnedNow}, {"Panel-4 Burn Successful\n"}},
        {"command", {0, JobLine{JobLine::Kind::Command, "--port COM3 erase_flash"}},
         {"\nPanel-0Command: --port COM3 erase_flash\n", "\n"}},
        {"running", {0, JobLine{JobLine::Kind::Running, "--port COM3 erase_flash"}},
         {"Running --port COM3 erase_flash...", "\n"}},
        {"flashed", {1, JobLine{JobLine::Kind::Flashed, ""}}, {"\nPanel-1" + flashed, "\n"}},
        {"serial header", {1, JobLine{JobLine::Kind::SerialHeader, ""}}, {"Panel-1------SerialException-------\n", "\n"}},
        {"serial number", {1, JobLine{JobLine::Kind::SerialNumber, "13"}}, {"Panel-113", "\n"}},
        {"system message", {1, JobLine{JobLine::Kind::SystemMessage, "Permission denied"}}, {"Permission denied", "\n"}},
        {"port hint", {3, JobLine{JobLine::Kind::PortHint, "Hint: unplugged?"}}, {"Panel-3Hint: unplugged?", "\n"}},
        {"file not found", {1, JobLine{JobLine::Kind::FileNotFound, ""}},
         {"The system cannot find the file specified.", "\n"}},
        {"fatal", {2, JobLine{JobLine::Kind::FatalHeader, ""}}, {"Panel-2----------FatalError------------", "\n"}},
        {"check again failed", {2, JobLine{JobLine::Kind::CheckAgainFailed, "gone"}},
         {"Panel-2eFuse check failed again: gone", "\n"}},
        {"result", {2, FlashResult{FlashResult::Kind::FatalError, "x"}}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(texts(c.event), c.writes) << c.name;
}

// Each job shape asks for what its argument vector says, path and port taken as they
// are: text in them that looks like an option or a tag is just text.
TEST(FlashRequest, JobShapesAskWhatTheirVectorsSay) {
    const std::string odd = "-Panel-1 MAC: Writing at (37 %).bin";
    FlashConfig romOnly = FlashConfig::writeJob("COM6", "921600", "4MB", "fw.bin", 4);
    romOnly.useStub = false;
    const FlashConfig shapes[] = {
        romOnly,
        FlashConfig::writeJob("COM3", "921600", "4MB", "C:\\fw\\a.bin", 2),
        FlashConfig::writeJob("/dev/Panel-1 MAC:", "115200", "16MB", "/tmp/Writing at (37 %)/fw.hex", 0),
        FlashConfig::eraseJob("COM4"),
        FlashConfig::efuseJob("COM5", 3),
    };
    for (const FlashConfig& c : shapes) {
        SCOPED_TRACE(c.port);
        const std::vector<std::string> argv = flashArguments(c);
        const FlashRequest fromVector = c.kind == FlashJobKind::Efuse ? parseEfuseArguments(argv, c.num)
                                                                        : parseFlashArguments(argv, c.num);
        EXPECT_EQ(flashRequest(c), fromVector);
    }
    const FlashRequest w = flashRequest(FlashConfig::writeJob("COM3", "921600", "4MB", odd, 1));
    EXPECT_EQ(w.action, FlashAction::Write);
    EXPECT_EQ(w.files, (std::vector<FlashFile>{{0, odd}}));
    EXPECT_EQ(w.after, AfterFlash::NoReset);
    EXPECT_EQ(w.flashMode, "dout");
    EXPECT_EQ(w.baud, 921600);
    EXPECT_EQ(w.panel, std::optional<int>(1));
    EXPECT_TRUE(w.useStub);
    EXPECT_FALSE(flashRequest(romOnly).useStub);
    // The vector cannot carry that path: it reads as an option.
    EXPECT_THROW(parseFlashArguments(flashArguments(FlashConfig::writeJob("COM3", "921600", "4MB", odd, 1)), 1),
                 ArgumentError);
}

TEST(FlashRequest, BadValuesAreRefusedWithTheVectorsWords) {
    const struct {
        const char* name;
        FlashConfig config;
        std::string message;
    } cases[] = {
        {"empty baud", FlashConfig::writeJob("COM3", "", "4MB", "a.bin"), "bad baud rate: ''"},
        {"baud not a number", FlashConfig::writeJob("COM3", "fast", "4MB", "a.bin"), "bad baud rate: 'fast'"},
        {"zero baud", FlashConfig::writeJob("COM3", "0", "4MB", "a.bin"), "bad baud rate: '0'"},
        {"unknown size", FlashConfig::writeJob("COM3", "921600", "3MB", "a.bin"),
         "bad flash size '3MB' (1MB, 2MB, 4MB, 8MB, 16MB or detect)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            flashRequest(c.config);
            ADD_FAILURE() << "accepted";
        } catch (const ArgumentError& e) {
            EXPECT_EQ(e.what(), c.message);
        }
        // The same words as the argument-vector entry gives.
        try {
            parseFlashArguments(flashArguments(c.config), 0);
            ADD_FAILURE() << "accepted";
        } catch (const ArgumentError& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
    FlashRequest hex;
    hex.files = {{0x1000, "app.hex"}};
    EXPECT_THROW(checkRequest(hex), ArgumentError);
    FlashRequest none;
    EXPECT_THROW(checkRequest(none), ArgumentError);
    FlashRequest erase;
    erase.action = FlashAction::Erase;
    erase.files = {{0, "a.bin"}};
    EXPECT_THROW(checkRequest(erase), ArgumentError);
}

}  // namespace
}  // namespace lumaret
