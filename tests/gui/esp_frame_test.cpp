// The download window against a simulated board on a pseudo-terminal.
#include <cstdlib>
#include <algorithm>
#include <random>

#include <wx/choice.h>
#include <wx/dnd.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "widgets/i18n_ui.h"
#include "shell/main_frame.h"
#include "frames/esp_frame.h"
#include "output/output.h"
#include "output/redirect_text.h"
#include "../unit/esp_image_fixtures.h"
#include "firmware/firmware_file.h"
#include "gui_harness.h"
#include "sim/esp32_sim.h"

namespace lumaret::test {
namespace {

using sim::Esp32Sim;
using sim::Esp32SimOptions;
using Fault = Esp32SimOptions::Fault;

std::vector<std::uint8_t> firmwareImage(std::size_t size) {
    std::vector<std::uint8_t> image(size);
    std::mt19937 rng(7);
    for (std::size_t i = 0; i < size; ++i) image[i] = (i % 64 < 48) ? std::uint8_t(i / 64) : std::uint8_t(rng());
    if (size > 0) image[0] = 0xE9;
    return image;
}

class EspFrameTest : public GuiTest {
protected:
    void TearDown() override {
        unsetenv("LUMARET_EXTRA_PORTS");
        GuiTest::TearDown();
    }

    ESPFrame* openWindow(const std::string& extraPorts) {
        setenv("LUMARET_EXTRA_PORTS", extraPorts.c_str(), 1);
        auto* frame = new ESPFrame();
        frame->Show();
        return frame;
    }

    std::string writeImage(const std::vector<std::uint8_t>& image) {
        const auto path = scratch() / "firmware.bin";
        writeFile(path, std::string(image.begin(), image.end()));
        return path.string();
    }

    static void selectPort(ESPFrame* frame, const std::string& port) {
        ASSERT_TRUE(frame->choice_Com->selectPort(port)) << port;
    }

    static bool statusIs(ESPFrame* frame, const char* state) {
        return frame->button_status->GetLabel() == tr(state);
    }

    static std::string console(ESPFrame* frame) { return toUtf8(frame->console_ctrl->GetValue()); }

    // The status timer may show the end before the job's last posted lines are appended.
    static std::string consoleAfterTheJob(ESPFrame* frame) {
        pumpUntil([&] { return console(frame).find("Firmware successfully flashed") != std::string::npos; }, 10);
        return console(frame);
    }
};

TEST_F(EspFrameTest, OpensWithTheDefaults) {
    Esp32Sim board;
    ESPFrame* frame = openWindow(board.portPath());
    EXPECT_EQ(frame->GetSize(), wxSize(615, 600));
    EXPECT_EQ(frame->GetName(), "ESPFrame");
    EXPECT_EQ(frame->choice_SPI->GetStringSelection(), "80MHz");
    EXPECT_EQ(frame->choice_FLASH->GetStringSelection(), "4MB");
    EXPECT_EQ(frame->choice_BAUD->GetStringSelection(), "921600");
    EXPECT_EQ(frame->choice_Com->GetSelection(), 0);
    EXPECT_NE(frame->choice_Com->findPort(board.portPath()), wxNOT_FOUND);
    EXPECT_EQ(frame->prjPath->GetValue(), tr("选择文件"));
    EXPECT_TRUE(statusIs(frame, "IDLE"));
    EXPECT_EQ(frame->console_ctrl->GetPosition(), wxPoint(20, 350));
}

TEST_F(EspFrameTest, StartWithoutAFileFailsAtOnce) {
    ESPFrame* frame = openWindow("");
    click(frame->button_start);
    EXPECT_TRUE(statusIs(frame, "FAIL"));
    EXPECT_EQ(frame->button_status->GetBackgroundColour(), wxColour("#ff0000"));
    EXPECT_TRUE(frame->button_start->IsEnabled());
    pumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(console(frame), toUtf8(tr("选择文件")) + "\n");
    EXPECT_EQ(frame->worker, nullptr);
}

TEST_F(EspFrameTest, WriteEndsInFinishWithTheImageInFlash) {
    Esp32SimOptions options;
    options.modelBaud = true;  // a job long enough to be seen downloading
    Esp32Sim board(options);
    ESPFrame* frame = openWindow(board.portPath());
    const auto image = firmwareImage(100 * 1024 + 7);
    const std::string path = writeImage(image);
    fakeDialogs().openAnswers.push_back(u8(path));
    click(frame->button_selfile);
    ASSERT_EQ(frame->prjPath->GetValue(), u8(path));
    selectPort(frame, board.portPath());
    frame->choice_SPI->SetSelection(0);  // never reaches the command line

    click(frame->button_start);
    EXPECT_TRUE(statusIs(frame, "IDLE"));
    ASSERT_TRUE(pumpUntil([&] { return statusIs(frame, "DOWNLOADING"); }, 60));
    EXPECT_FALSE(frame->button_start->IsEnabled());
    EXPECT_FALSE(frame->button_eraser->IsEnabled());
    ASSERT_TRUE(pumpUntil([&] { return statusIs(frame, "FINISH"); }, 120)) << console(frame);
    EXPECT_TRUE(frame->button_start->IsEnabled());
    EXPECT_FALSE(frame->timer_update_picNew.IsRunning());

    const auto flash = board.flash();
    ASSERT_GE(flash.size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));

    const std::string text = consoleAfterTheJob(frame);
    const std::string args = "--port " + board.portPath() +
                             " --baud 921600 --after no_reset write_flash --flash_size 4MB "
                             "--flash_mode dout 0x00 " + path;
    const std::string head = path + "\n" + "\nPanel-0Command: " + args + "\n\n" + "Running " + args + "...\n";
    EXPECT_EQ(text.substr(0, head.size()), head);
    const auto macAt = text.find("MAC:");
    const auto doneAt = text.find("\nPanel-0Firmware successfully flashed. Unplug/replug or reset device \nto switch back to normal boot mode.\n");
    EXPECT_NE(macAt, std::string::npos);
    EXPECT_NE(text.find("Hash of data verified."), std::string::npos);
    ASSERT_NE(doneAt, std::string::npos);
    EXPECT_LT(macAt, doneAt);
}

// A path holding a panel tag, a MAC, progress and a percentage is written like any
// other and shown as it is; the console has the job's lines, nothing more, nothing lost.
TEST_F(EspFrameTest, OddTextInTheFirmwarePathIsShownAsItIs) {
    Esp32Sim board;
    ESPFrame* frame = openWindow(board.portPath());
    const auto image = firmwareImage(20 * 1024);
    const auto folder = scratch() / "Panel-1 MAC: 11:22 Writing at 0x0 (37 %)";
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "100%.bin").string();
    writeFile(path, std::string(image.begin(), image.end()));
    frame->choosePath(u8(path));
    selectPort(frame, board.portPath());
    click(frame->button_start);
    ASSERT_TRUE(pumpUntil([&] { return statusIs(frame, "FINISH"); }, 120)) << console(frame);
    const auto flash = board.flash();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
    const std::string text = consoleAfterTheJob(frame);
    const std::string args = "--port " + board.portPath() +
                             " --baud 921600 --after no_reset write_flash --flash_size 4MB --flash_mode dout 0x00 " +
                             path;
    EXPECT_EQ(text.rfind(path + "\n\nPanel-0Command: " + args + "\n\nRunning " + args + "...\n", 0), 0u) << text;
    EXPECT_NE(text.find("... (100 %)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nPanel-0 MAC: "), std::string::npos) << text;
}

TEST_F(EspFrameTest, EraseEndsInFinishWithAnErasedFlash) {
    Esp32Sim board;
    ESPFrame* frame = openWindow(board.portPath());
    selectPort(frame, board.portPath());
    click(frame->button_eraser);
    ASSERT_TRUE(pumpUntil([&] { return statusIs(frame, "FINISH"); }, 120)) << console(frame);
    const std::string text = consoleAfterTheJob(frame);
    EXPECT_EQ(text.rfind("\nPanel-0Command: --port " + board.portPath() + " erase_flash\n\n", 0), 0u) << text;
    EXPECT_NE(text.find("Firmware successfully flashed"), std::string::npos);
    const auto flash = board.flash();
    EXPECT_TRUE(std::all_of(flash.begin(), flash.end(), [](std::uint8_t b) { return b == 0xFF; }));
}

// A merged image as builds ship it: the line under the path says what it is, start
// writes it, and the simulated board would boot it.
TEST_F(EspFrameTest, AMergedImageIsShownThenWrittenSoTheBoardBoots) {
    Esp32Sim board;
    ESPFrame* frame = openWindow(board.portPath());
    EXPECT_EQ(frame->staticText_firmware->GetLabel(), "");
    const auto merged = fixtures::mergedImage();
    const std::string path = writeImage(merged);
    fakeDialogs().openAnswers.push_back(u8(path));
    click(frame->button_selfile);
    const wxString size = wxString::Format("%zu KB", (merged.size() + 1023) / 1024);  // under a megabyte
    EXPECT_EQ(toUtf8(frame->staticText_firmware->GetLabel()),
              toUtf8(u8("Grbl_ESP32 · 1.3a · 2026-05-01 · IDF v4.4 · ") + tr("合并镜像") + ", " + size));
    selectPort(frame, board.portPath());
    fakeDialogs().messages.clear();
    click(frame->button_start);
    ASSERT_TRUE(pumpUntil([&] { return statusIs(frame, "FINISH"); }, 120)) << console(frame);
    EXPECT_TRUE(fakeDialogs().messages.empty());
    const BootReport boot = bootReport(board.flash());
    EXPECT_TRUE(boot.boots) << boot.text;
    EXPECT_EQ(consoleAfterTheJob(frame).find("Warning"), std::string::npos);
}

// Files start must refuse: the line says why in red, start shows it in a message box
// and touches no board.
TEST_F(EspFrameTest, AFileForAnotherChipOrCorruptIsRefusedBeforeTheBoard) {
    Esp32Sim board;
    ESPFrame* frame = openWindow(board.portPath());
    selectPort(frame, board.portPath());
    fixtures::Bytes corrupt = fixtures::mergedImage();
    corrupt[0x10000 + 0x3000] ^= 1;
    struct Case {
        const char* name;
        fixtures::Bytes content;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"s3.bin", fixtures::mergedS3Image(), "an image for ESP32-S3 at 0x0"},
        {"corrupt.bin", corrupt, "checksum"},
        {"notes.bin", {'h', 'e', 'l', 'l', 'o'}, "no ESP32 image at 0x0 or at 0x1000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = scratch() / c.name;
        writeFile(path, std::string(c.content.begin(), c.content.end()));
        frame->choosePath(u8(path.string()));
        const std::string line = toUtf8(frame->staticText_firmware->GetLabel());
        EXPECT_NE(line.find(toUtf8(tr("不能写入：%s")).substr(0, 6)), std::string::npos) << line;
        EXPECT_NE(line.find(c.says), std::string::npos) << line;
        EXPECT_EQ(frame->staticText_firmware->GetForegroundColour(), wxColour("#ff0000"));
        fakeDialogs().messages.clear();
        click(frame->button_start);
        ASSERT_EQ(fakeDialogs().messages.size(), 1u);
        EXPECT_EQ(fakeDialogs().messages[0].caption, "Download Tool");
        const std::string text = fakeDialogs().messages[0].text.utf8_string();
        EXPECT_TRUE(text.find(c.says) != std::string::npos || text.find(path.string()) != std::string::npos) << text;
        EXPECT_EQ(frame->worker, nullptr);
    }
    pumpFor(std::chrono::milliseconds(200));
    EXPECT_TRUE(board.commandsSeen().empty());
}

struct FailureCase {
    const char* name;
    Fault fault;
};

class EspFrameFailureTest : public EspFrameTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(EspFrameFailureTest, BrokenBoardEndsInFailWithButtonsEnabled) {
    Esp32SimOptions options;
    options.fault = GetParam().fault;
    options.hangUpAfterBytes = 16 * 1024;
    Esp32Sim board(options);
    ESPFrame* frame = openWindow(board.portPath());
    const std::string path = writeImage(firmwareImage(256 * 1024));
    frame->choosePath(u8(path));
    selectPort(frame, board.portPath());
    click(frame->button_start);
    ASSERT_TRUE(pumpUntil([&] { return statusIs(frame, "FAIL"); }, 120)) << console(frame);
    EXPECT_EQ(frame->button_status->GetBackgroundColour(), wxColour("#ff0000"));
    EXPECT_TRUE(frame->button_start->IsEnabled());
    EXPECT_TRUE(frame->button_eraser->IsEnabled());
    EXPECT_EQ(console(frame).find("Firmware successfully flashed"), std::string::npos);

    // A second job starts from "IDLE" again.
    click(frame->button_start);
    EXPECT_TRUE(statusIs(frame, "IDLE"));
    EXPECT_EQ(frame->button_status->GetBackgroundColour(), wxColour("#39d919"));
    ASSERT_TRUE(pumpUntil([&] { return !statusIs(frame, "IDLE"); }, 120));
}

INSTANTIATE_TEST_SUITE_P(Download, EspFrameFailureTest,
                         ::testing::Values(FailureCase{"Silent", Fault::Silent},
                                           FailureCase{"HangUpMidWrite", Fault::HangUpMidWrite}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EspFrameTest, ClosingDuringAJobLeavesTheJobRunningAndDropsItsOutput) {
    Esp32SimOptions options;
    options.modelBaud = true;  // slow enough to close the window in the middle
    Esp32Sim board(options);
    ESPFrame* frame = openWindow(board.portPath());
    const auto image = firmwareImage(300 * 1024);
    frame->choosePath(u8(writeImage(image)));
    selectPort(frame, board.portPath());
    click(frame->button_start);
    auto states = frame->states;
    ASSERT_TRUE(pumpUntil([&] { return console(frame).find("MAC:") != std::string::npos; }, 60));
    closeBox(frame);
    ASSERT_TRUE(pumpUntil([] { return frames().size() == 1 && findFrame<MainFrame>(); }));
    auto sink = std::dynamic_pointer_cast<RedirectText>(currentOutput());
    ASSERT_TRUE(sink);
    EXPECT_EQ(sink->windowName(), "MainFrame");
    ASSERT_TRUE(pumpUntil([&] { return states->ESP_FDL_STATE.load() != ESP_DL_DOWNLOADING; }, 180));
    EXPECT_EQ(states->ESP_FDL_STATE.load(), ESP_DL_FINISH);
    const auto flash = board.flash();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
    pumpFor(std::chrono::milliseconds(100));  // late posts land nowhere
    EXPECT_EQ(frames().size(), 1u);
}

TEST_F(EspFrameTest, DroppedFirmwareLandsInThePathField) {
    ESPFrame* frame = openWindow("");
    auto* target = dynamic_cast<wxFileDropTarget*>(frame->console_ctrl->GetDropTarget());
    ASSERT_NE(target, nullptr);
    wxArrayString notFirmware;
    notFirmware.Add("/tmp/readme.txt");
    EXPECT_FALSE(target->OnDropFiles(0, 0, notFirmware));
    EXPECT_EQ(frame->prjPath->GetValue(), tr("选择文件"));
    wxArrayString files;
    files.Add("/tmp/fw/image.HEX");
    EXPECT_TRUE(target->OnDropFiles(0, 0, files));
    EXPECT_EQ(frame->prjPath->GetValue(), "/tmp/fw/image.HEX");
    EXPECT_EQ(frame->worker, nullptr);  // nothing started
    // The chooser then starts in that folder.
    click(frame->button_selfile);
    ASSERT_EQ(fakeDialogs().openRequests.size(), 1u);
    EXPECT_EQ(fakeDialogs().openRequests[0].startDir, "/tmp/fw");
    EXPECT_EQ(fakeDialogs().openRequests[0].wildcard, "bin file (*.bin;*.hex;)|*.bin;*.hex;");
}

TEST_F(EspFrameTest, MousePressOnThePortChoiceListsNewPorts) {
    Esp32Sim first;
    ESPFrame* frame = openWindow(first.portPath());
    Esp32Sim plugged;
    setenv("LUMARET_EXTRA_PORTS", (first.portPath() + ":" + plugged.portPath()).c_str(), 1);
    frame->choice_Com->SetSelection(frame->choice_Com->GetCount() - 1);
    leftDown(frame->choice_Com);
    EXPECT_NE(frame->choice_Com->findPort(plugged.portPath()), wxNOT_FOUND);
    EXPECT_EQ(frame->choice_Com->GetSelection(), 0);
}

}  // namespace
}  // namespace lumaret::test
