// The factory window with simulated boards: four at once, each an eFuse check and then
// the firmware, every panel with its own status, gauge and console.
#include "frames/factory_frame.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/gauge.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/scrolwin.h>
#include <wx/textctrl.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "widgets/controls_ui.h"
#include "widgets/i18n_ui.h"
#include "factory/panel_sequence.h"
#include "flasher/md5.h"
#include "flashjob/state_codes.h"
#include "flashjob/status_look.h"
#include "../unit/esp_image_fixtures.h"
#include "firmware/firmware_file.h"
#include "flasher/md5.h"
#include "gui_harness.h"
#include "sim/esp32_sim.h"
#include "x11_close.h"

namespace lumaret::test {
namespace {

using namespace std::chrono_literals;
using sim::Esp32Sim;
using sim::Esp32SimOptions;
using Fault = Esp32SimOptions::Fault;
using SteadyTime = std::chrono::steady_clock::time_point;

std::vector<std::uint8_t> firmwareImage(std::size_t size) {
    std::vector<std::uint8_t> image(size);
    std::mt19937 rng(11);
    for (std::size_t i = 0; i < size; ++i) image[i] = (i % 64 < 40) ? std::uint8_t(i / 64) : std::uint8_t(rng());
    image[0] = 0xE9;
    return image;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

struct Paint {
    wxString label;
    SteadyTime at;
};

class FactoryFrameTest : public GuiTest {
protected:
    void TearDown() override {
        unsetenv("LUMARET_EXTRA_PORTS");
        GuiTest::TearDown();
        boards.clear();
    }

    // Boards on pseudo-terminals, listed in every port list.
    void plugIn(const std::vector<Fault>& faults) {
        std::string extra;
        for (Fault f : faults) {
            Esp32SimOptions options;
            options.fault = f;
            // Boards of their own, each with its MAC: a MAC seen twice is a board put back.
            options.mac[5] = static_cast<std::uint8_t>(0x10 + boards.size());
            boards.push_back(std::make_unique<Esp32Sim>(options));
            extra += (extra.empty() ? "" : ":") + boards.back()->portPath();
        }
        setenv("LUMARET_EXTRA_PORTS", extra.c_str(), 1);
    }

    ESPFactoryFrame* openWindow() {
        auto* frame = new ESPFactoryFrame();
        frame->Show();
        frame->onStatusPainted = [this](int num, const wxString& label) {
            paints[num].push_back({label, std::chrono::steady_clock::now()});
        };
        return frame;
    }

    std::string chooseFirmware(ESPFactoryFrame* frame, std::size_t size = 96 * 1024) {
        image = firmwareImage(size);
        const auto path = scratch() / "firmware.bin";
        writeFile(path, std::string(image.begin(), image.end()));
        fakeDialogs().openAnswers.push_back(u8(path.string()));
        click(frame->button_selfile);
        return path.string();
    }

    // The board on panel num's port, nullptr when the panel has none.
    Esp32Sim* boardOf(ESPFactoryFrame* frame, int num) {
        const auto port = frame->portOf(num);
        for (auto& b : boards)
            if (port && b->portPath() == *port) return b.get();
        return nullptr;
    }

    // The labels panel num showed, in order. A label painted twice in a row counts once:
    // "下载中" comes at the next repaint after a result, which another panel's text may
    // trigger before the check has ended, and again when the delayed write starts.
    std::vector<wxString> labels(int num) const {
        std::vector<wxString> out;
        if (auto it = paints.find(num); it != paints.end())
            for (const auto& p : it->second)
                if (out.empty() || out.back() != p.label) out.push_back(p.label);
        return out;
    }
    std::optional<SteadyTime> firstPaint(int num, const char* label) const {
        if (auto it = paints.find(num); it != paints.end())
            for (const auto& p : it->second)
                if (p.label == tr(label)) return p.at;
        return std::nullopt;
    }
    std::optional<SteadyTime> lastPaint(int num, const char* label) const {
        std::optional<SteadyTime> at;
        if (auto it = paints.find(num); it != paints.end())
            for (const auto& p : it->second)
                if (p.label == tr(label)) at = p.at;
        return at;
    }
    static std::string console(ESPFactoryFrame* frame, int num) {
        return toUtf8(frame->console_ctrl[num - 1]->GetValue());
    }
    static bool statusIs(ESPFactoryFrame* frame, int num, const char* label) {
        return frame->button_status[num - 1]->GetLabel() == tr(label);
    }
    // After a refresh: whatever ports the machine has itself, panels 2 to 4 get none.
    static void onlyPanelOne(ESPFactoryFrame* frame) {
        for (int k = 1; k < 4; ++k) frame->choice_Com[k]->SetSelection(wxNOT_FOUND);
    }
    std::vector<std::string> logLines() const {
        std::vector<std::string> lines;
        std::istringstream in(readFile(scratch() / "factory-log.csv"));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    std::vector<std::unique_ptr<Esp32Sim>> boards;
    std::map<int, std::vector<Paint>> paints;
    std::vector<std::uint8_t> image;
};

TEST_F(FactoryFrameTest, BuiltAsLaidOutInChineseWithoutTouchingTheLanguageFile) {
    writeLanguageFile("en");
    plugIn({Fault::None});
    ESPFactoryFrame* frame = openWindow();
    EXPECT_EQ(frame->GetTitle(), "Quarnel ESP32 Download V2.0.4");
    EXPECT_EQ(frame->GetName(), "ESPFactoryFrame");
    EXPECT_EQ(frame->GetSize(), wxSize(900, 700));
    EXPECT_EQ(frame->languagename, "zh_CN");
    EXPECT_EQ(readLanguageFile(), "en");

    struct Place {
        const char* name;
        wxWindow* control;
        wxPoint pos;
        wxSize size;
    };
    const std::vector<Place> upper = {
        {"path", frame->prjPath, {40, 10}, {450, 36}},
        {"file", frame->button_selfile, {500, 10}, {60, 36}},
        {"refresh", frame->button_refreshPort, {40, 54}, {150, 52}},
        {"start", frame->button_start, {225, 54}, {150, 52}},
        {"eFuse", frame->button_burn, {410, 54}, {150, 52}},
        {"SPI", frame->choice_SPI, {720, 10}, {120, 36}},
        {"SPI label", frame->staticText_SPI, {600, 10}, {120, 36}},
        {"flash", frame->choice_FLASH, {720, 54}, {120, 36}},
        {"flash label", frame->staticText_FLASH, {600, 54}, {120, 36}},
        {"baud", frame->choice_BAUD, {720, 98}, {120, 36}},
        {"baud label", frame->staticText_BAUD, {600, 98}, {120, 36}},
        {"auto", frame->check_auto, {40, 112}, {110, 26}},
        {"always write", frame->check_alwaysWrite, {160, 112}, {150, 26}},
        {"lock", frame->check_lock, {320, 112}, {110, 26}},
        {"firmware strip", frame->staticText_firmware, {40, 144}, {800, 34}},
    };
    std::vector<Place> places = upper;
    const wxPoint origins[] = {{40, 186}, {450, 186}, {40, 420}, {450, 420}};
    for (int k = 0; k < 4; ++k) {
        const wxPoint o = origins[k];
        places.push_back({"port choice", frame->choice_Com[k], {o.x + 60, o.y}, {120, 36}});
        places.push_back({"port label", frame->staticText_Com[k], {o.x, o.y + 2}, {50, 32}});
        places.push_back({"status", frame->button_status[k], {o.x + 240, o.y}, {150, 33}});
        places.push_back({"gauge", frame->gauge[k], {o.x, o.y + 38}, {390, 25}});
        places.push_back({"console", frame->console_ctrl[k], {o.x, o.y + 64}, {390, 136}});
        places.push_back({"verdict", frame->staticText_verdict[k], {o.x, o.y + 202}, {390, 26}});
    }
    for (const auto& p : places) {
        SCOPED_TRACE(p.name);
        EXPECT_EQ(p.control->GetPosition(), p.pos);
        EXPECT_EQ(p.control->GetSize(), p.size);
    }
    places.push_back({"counts", frame->staticText_counts, {40, 656}, {400, 26}});
    places.push_back({"log path", frame->staticText_log, {450, 656}, {400, 26}});
    for (const auto& p : places) {
        SCOPED_TRACE(p.name);
        EXPECT_EQ(p.control->GetPosition(), p.pos);
        EXPECT_EQ(p.control->GetSize(), p.size);
        // Every control lies inside the picture that carries it.
        EXPECT_TRUE(wxRect(p.control->GetParent()->GetSize()).Contains(p.control->GetRect()));
    }
    for (int k = 0; k < 4; ++k) {
        // Long lines wrap instead of running off the console's edge.
        EXPECT_FALSE(frame->console_ctrl[k]->HasFlag(wxHSCROLL)) << k + 1;
        EXPECT_TRUE(frame->staticText_verdict[k]->GetLabel().empty());
    }
    // The eFuse button says it burns, and that it cannot be undone.
    EXPECT_NE(frame->button_burn->GetToolTipText().Find(wxString::FromUTF8("3.3V")), wxNOT_FOUND);
    EXPECT_NE(frame->button_burn->GetToolTipText().Find(wxString::FromUTF8("不可逆")), wxNOT_FOUND);
    EXPECT_EQ(frame->staticText_counts->GetLabel(),
              wxString::FromUTF8("本次：通过 0  失败 0    累计：通过 0  失败 0"));
    EXPECT_EQ(frame->staticText_log->GetLabel(), wxString::FromUTF8("记录：") + u8(frame->logPath));
    EXPECT_EQ(frame->button_status[3]->GetPosition(), wxPoint(690, 420));
    EXPECT_EQ(frame->console_ctrl[0]->GetPosition(), wxPoint(40, 250));
    // Auto-start, always-write and the lock are off until switched on.
    EXPECT_FALSE(frame->check_auto->GetValue());
    EXPECT_FALSE(frame->check_alwaysWrite->GetValue());
    EXPECT_FALSE(frame->check_lock->GetValue());
    EXPECT_EQ(frame->check_auto->GetLabel(), wxString::FromUTF8("自动"));

    EXPECT_EQ(frame->prjPath->GetValue(), tr("选择文件"));
    EXPECT_EQ(frame->choice_SPI->GetStringSelection(), "80MHz");
    EXPECT_EQ(frame->choice_FLASH->GetStringSelection(), "4MB");
    EXPECT_EQ(frame->choice_BAUD->GetCount(), 3u);
    EXPECT_EQ(frame->choice_BAUD->GetString(0), "9600");
    EXPECT_EQ(frame->choice_BAUD->GetStringSelection(), "921600");
    EXPECT_EQ(frame->button_refreshPort->GetBackgroundColour(), wxColour("#f59a23"));
    EXPECT_EQ(frame->button_burn->GetBackgroundColour(), wxColour("#d9031b"));
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k + 1);
        // Every panel lists the ports, none has one chosen yet.
        EXPECT_NE(frame->choice_Com[k]->findPort(boards[0]->portPath()), wxNOT_FOUND);
        EXPECT_EQ(frame->choice_Com[k]->GetSelection(), wxNOT_FOUND);
        EXPECT_EQ(frame->button_status[k]->GetLabel(), tr("空闲中"));
        EXPECT_EQ(frame->button_status[k]->GetBackgroundColour(), wxColour("#39d919"));
        EXPECT_EQ(frame->gauge[k]->GetRange(), 100);
        EXPECT_EQ(frame->gauge[k]->GetValue(), 0);
    }
    // The Chinese catalog, whatever the language file says.
    EXPECT_EQ(frame->button_start->GetLabel(), wxString::FromUTF8("开始"));
}

TEST_F(FactoryFrameTest, StartWithoutAFileOnlyAsksForOne) {
    plugIn({Fault::None});
    ESPFactoryFrame* frame = openWindow();
    click(frame->button_refreshPort);
    click(frame->button_start);
    ASSERT_EQ(fakeDialogs().messages.size(), 1u);
    EXPECT_EQ(fakeDialogs().messages[0].text, wxString::FromUTF8("请先选择固件文件"));
    EXPECT_EQ(fakeDialogs().messages[0].caption, wxMessageBoxCaptionStr);
    pumpFor(200ms);
    EXPECT_TRUE(labels(1).empty());
    EXPECT_EQ(boards[0]->burnCount(), 0);
    // The path field opens no chooser; the file button does.
    leftDown(frame->prjPath);
    EXPECT_TRUE(fakeDialogs().openRequests.empty());
}

// Four boards at once: a fresh chip, one already at 3.3 V, one whose fuses conflict and a
// silent one. Each panel ends where its board leads it, writes follow their results
// after 3 to 6 seconds, and every board leaves a line in the result log.
TEST_F(FactoryFrameTest, FourBoardsAtOnce) {
    plugIn({Fault::None, Fault::FusesAt33V, Fault::FusesConflicting, Fault::Silent});
    ESPFactoryFrame* frame = openWindow();
    chooseFirmware(frame);
    click(frame->button_refreshPort);
    std::map<Fault, int> panelOf;
    for (int num = 1; num <= 4; ++num) {
        Esp32Sim* board = boardOf(frame, num);
        ASSERT_NE(board, nullptr) << "panel " << num << " got no board";
        panelOf[board->options().fault] = num;
    }
    const auto block0Before = boardOf(frame, panelOf[Fault::FusesConflicting])->efuseBlock0();
    click(frame->button_start);
    // Nothing that changes what the run uses can be touched until it ends: the eFuse
    // checks and the waits before the writes too.
    for (wxWindow* w : std::initializer_list<wxWindow*>{frame->button_start, frame->button_refreshPort,
                                                       frame->button_burn, frame->button_selfile, frame->choice_BAUD,
                                                       frame->choice_FLASH, frame->choice_Com[0], frame->choice_Com[3]})
        EXPECT_FALSE(w->IsEnabled()) << toUtf8(w->GetLabel());

    const int fresh = panelOf[Fault::None], set = panelOf[Fault::FusesAt33V];
    const int conflicting = panelOf[Fault::FusesConflicting], silent = panelOf[Fault::Silent];
    ASSERT_TRUE(pumpUntil(
        [&] {
            return statusIs(frame, fresh, "完成") && statusIs(frame, set, "完成") &&
                   statusIs(frame, conflicting, "熔丝检测失败") && statusIs(frame, silent, "熔丝检测失败") &&
                   logLines().size() == 5;
        },
        90))
        << console(frame, fresh) << console(frame, silent);

    // Labels in the order they were shown.
    EXPECT_EQ(labels(fresh), (std::vector<wxString>{tr("检测熔丝中"), tr("熔丝完成"), tr("下载中"), tr("完成")}));
    EXPECT_EQ(labels(set), (std::vector<wxString>{tr("检测熔丝中"), tr("已熔丝"), tr("下载中"), tr("完成")}));
    EXPECT_EQ(labels(conflicting), (std::vector<wxString>{tr("检测熔丝中"), tr("熔丝检测失败")}));
    EXPECT_EQ(labels(silent), (std::vector<wxString>{tr("检测熔丝中"), tr("熔丝检测失败")}));
    EXPECT_EQ(frame->button_status[conflicting - 1]->GetBackgroundColour(), wxColour("#ff0000"));

    // Each write came its panel's delay after its result, never sooner.
    for (int num : {fresh, set}) {
        SCOPED_TRACE(num);
        const auto result = firstPaint(num, num == fresh ? "熔丝完成" : "已熔丝");
        const auto writing = lastPaint(num, "下载中");
        ASSERT_TRUE(result && writing);
        EXPECT_GE(*writing - *result, std::chrono::seconds(2 + num) - 20ms);
        EXPECT_EQ(frame->gauge[num - 1]->GetValue(), 100);
        const auto flash = boardOf(frame, num)->flash();
        EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin())) << "panel " << num;
        EXPECT_NE(console(frame, num).find("Hash of data verified."), std::string::npos);
    }
    EXPECT_NE(console(frame, fresh).find("Burn Successful"), std::string::npos);
    EXPECT_NE(console(frame, set).find("Nothing to burn"), std::string::npos);
    EXPECT_EQ(boardOf(frame, fresh)->burnCount(), 1);
    EXPECT_EQ(boardOf(frame, set)->burnCount(), 0);
    // Refused: nothing burned, nothing written.
    EXPECT_EQ(boardOf(frame, conflicting)->burnCount(), 0);
    EXPECT_EQ(boardOf(frame, conflicting)->efuseBlock0(), block0Before);
    EXPECT_EQ(boardOf(frame, conflicting)->stats().bytesWritten, 0u);
    EXPECT_EQ(frame->gauge[conflicting - 1]->GetValue(), 0);
    // Each failed panel's console says why.
    EXPECT_NE(console(frame, conflicting).find("Error: Refusing to set the flash voltage"), std::string::npos)
        << console(frame, conflicting);
    EXPECT_NE(console(frame, silent).find("Error: Failed to connect to ESP32"), std::string::npos)
        << console(frame, silent);
    EXPECT_TRUE(frame->button_start->IsEnabled());

    // One line per board: header first, then each board as it ended.
    const auto lines = logLines();
    std::map<int, std::string> byPanel;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto first = lines[i].find(',');
        const auto second = lines[i].find(',', first + 1);
        byPanel[std::stoi(lines[i].substr(first + 1, second - first - 1))] = lines[i];
    }
    ASSERT_EQ(byPanel.size(), 4u) << readFile(scratch() / "factory-log.csv");
    EXPECT_NE(byPanel[fresh].find(",burned now,firmware.bin,98304,"), std::string::npos) << byPanel[fresh];
    EXPECT_NE(byPanel[fresh].find(",finished,"), std::string::npos) << byPanel[fresh];
    EXPECT_NE(byPanel[fresh].find("24:0a:c4:12:34:10"), std::string::npos) << byPanel[fresh];
    EXPECT_NE(byPanel[set].find(",already 3.3 V,"), std::string::npos) << byPanel[set];
    EXPECT_NE(byPanel[conflicting].find(",refused,"), std::string::npos) << byPanel[conflicting];
    // Every message ends its line: the job's, the tool's and the window's own.
    const std::string refusedConsole = console(frame, conflicting);
    const std::string tag = "Panel-" + std::to_string(conflicting);
    EXPECT_NE(refusedConsole.find(tag + "----------FatalError------------\n"), std::string::npos) << refusedConsole;
    EXPECT_NE(refusedConsole.find("\nError: "), std::string::npos) << refusedConsole;
    for (const auto& line : linesOf(refusedConsole)) {
        EXPECT_EQ(line.find("Error: ", 1), std::string::npos) << line;
        EXPECT_EQ(line.find(tag, 1), std::string::npos) << line;
    }
    EXPECT_NE(byPanel[silent].find(",failed,"), std::string::npos) << byPanel[silent];
    EXPECT_NE(byPanel[silent].find(",not started,"), std::string::npos) << byPanel[silent];

    // The verdict at a glance: a reason under each console, and the counters.
    const std::map<int, const char*> verdicts = {{fresh, "通过"},
                                                 {set, "通过"},
                                                 {conflicting, "熔丝冲突 – 勿用此板"},
                                                 {silent, "无响应 – 检查连接/BOOT"}};
    for (const auto& [num, text] : verdicts) {
        SCOPED_TRACE(num);
        EXPECT_EQ(frame->staticText_verdict[num - 1]->GetLabel(), wxString::FromUTF8(text));
        EXPECT_EQ(frame->staticText_verdict[num - 1]->GetBackgroundColour(),
                  wxColour(num == fresh || num == set ? "#39d919" : "#ff0000"));
        // Fits its label in the window's font: seen whole, not cut.
        EXPECT_LE(frame->staticText_verdict[num - 1]->GetTextExtent(wxString::FromUTF8(text)).x, 390);
    }
    EXPECT_EQ(frame->staticText_counts->GetLabel(),
              wxString::FromUTF8("本次：通过 2  失败 2    累计：通过 2  失败 2"));
    // Every row names the chosen file with its size and MD5.
    for (const auto& [num, line] : byPanel) EXPECT_NE(line.find(",firmware.bin,98304,"), std::string::npos) << line;
}

// A refresh during the write delay (a click queued before the button went grey) is
// refused: the panel keeps its state, console and verdict, and the write still comes.
// Once the run has ended, the refresh hands the ports out again.
TEST_F(FactoryFrameTest, RefreshDuringTheDelayIsRefused) {
    plugIn({Fault::FusesAt33V});
    ESPFactoryFrame* frame = openWindow();
    chooseFirmware(frame, 32 * 1024);
    click(frame->button_refreshPort);
    ASSERT_NE(boardOf(frame, 1), nullptr);
    onlyPanelOne(frame);
    click(frame->button_start);
    ASSERT_TRUE(pumpUntil([&] { return firstPaint(1, "已熔丝").has_value(); }, 30));
    EXPECT_FALSE(frame->button_refreshPort->IsEnabled());
    frame->On_button_refreshPort();
    EXPECT_FALSE(statusIs(frame, 1, "空闲中"));
    EXPECT_FALSE(frame->console_ctrl[0]->GetValue().empty());
    EXPECT_EQ(frame->portOf(1), boards[0]->portPath());
    ASSERT_TRUE(pumpUntil([&] { return statusIs(frame, 1, "完成"); }, 30)) << console(frame, 1);
    const auto flash = boards[0]->flash();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));

    ASSERT_TRUE(pumpUntil([&] { return frame->button_refreshPort->IsEnabled(); }, 10));
    click(frame->button_refreshPort);
    EXPECT_TRUE(statusIs(frame, 1, "空闲中"));
    EXPECT_TRUE(frame->console_ctrl[0]->GetValue().empty());
    // Panel k has the k-th port of the list (the machine may have ports of its own).
    ASSERT_FALSE(frame->ports_list.empty());
    EXPECT_EQ(frame->portOf(1), frame->ports_list[0].name);
    // ... unless it is one of the machine's own ports: no board is ever handed one.
    const bool second = frame->ports_list.size() > 1 && !frame->ports_list[1].builtIn;
    EXPECT_EQ(frame->portOf(2), second ? std::optional(frame->ports_list[1].name) : std::nullopt);
    for (int num = 1; num <= 4; ++num)
        for (const auto& p : frame->ports_list)
            if (p.builtIn) {
                EXPECT_NE(frame->portOf(num), p.name) << num;
            }
}

// Close during the delay: the user is asked first, in Chinese on the buttons too;
// confirmed, the pending write never runs, nothing more is written, and the board's line
// says its write never started.
TEST_F(FactoryFrameTest, ClosingDuringTheDelayWritesNothing) {
    plugIn({Fault::None});
    ESPFactoryFrame* frame = openWindow();
    chooseFirmware(frame, 16 * 1024);
    click(frame->button_refreshPort);
    onlyPanelOne(frame);
    click(frame->button_start);
    ASSERT_TRUE(pumpUntil([&] { return firstPaint(1, "熔丝完成").has_value(); }, 30));
    paints.clear();
    fakeDialogs().yesNoAnswers = {true};
    closeBox(frame);
    ASSERT_EQ(fakeDialogs().questions.size(), 1u);
    EXPECT_EQ(fakeDialogs().answerLabels[0], std::make_pair(wxString::FromUTF8("关闭"), wxString::FromUTF8("取消")));
    ASSERT_TRUE(pumpUntil([] { return findFrame<ESPFactoryFrame>() == nullptr; }, 5));
    EXPECT_TRUE(frames().empty()) << "no launcher comes back";
    pumpFor(std::chrono::milliseconds(4000));
    EXPECT_EQ(boards[0]->stats().bytesWritten, 0u);
    EXPECT_EQ(boards[0]->burnCount(), 1);
    const auto lines = logLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find(",burned now,firmware.bin,16384,"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find(",not started,"), std::string::npos) << lines[1];
}

// "自动": each panel is bound to the USB socket behind its port. A board that comes into
// a socket starts its panel alone, without "开始"; the panel clears when the board leaves
// after its verdict, and the next board in that socket starts by itself. A board that
// already holds the firmware is not written and says so.
TEST_F(FactoryFrameTest, AutoStartFollowsTheSockets) {
    const auto folder = scratch() / "by-path";
    std::filesystem::create_directories(folder);
    setenv("LUMARET_SERIAL_BY_PATH", folder.c_str(), 1);
    const std::string socket1 = "pci-0000:00:14.0-usb-0:1:1.0-port0";
    plugIn({Fault::FusesAt33V});
    std::filesystem::create_symlink(boards[0]->portPath(), folder / socket1);
    ESPFactoryFrame* frame = openWindow();
    chooseFirmware(frame, 32 * 1024);
    click(frame->button_refreshPort);
    onlyPanelOne(frame);
    frame->OnAutoToggle(true);
    ASSERT_TRUE(frame->autoStation != nullptr) << (fakeDialogs().messages.empty() ? "" : toUtf8(fakeDialogs().messages[0].text));
    EXPECT_EQ(frame->autoStation->sockets()[0], std::optional<std::string>(socket1));
    EXPECT_FALSE(frame->autoStation->sockets()[1].has_value());
    // While the station runs by itself, nothing that changes its run can be touched.
    for (wxWindow* w : std::initializer_list<wxWindow*>{frame->button_start, frame->button_refreshPort,
                                                       frame->button_selfile, frame->choice_BAUD, frame->choice_Com[0]})
        EXPECT_FALSE(w->IsEnabled());
    EXPECT_TRUE(frame->check_auto->IsEnabled());

    // The board in the socket starts without a press and is written.
    ASSERT_TRUE(pumpUntil([&] { return statusIs(frame, 1, "完成"); }, 30)) << console(frame, 1);
    EXPECT_EQ(frame->staticText_verdict[0]->GetLabel(), wxString::FromUTF8("通过"));
    // Pulled out after its verdict: the panel waits for the next board.
    std::filesystem::remove(folder / socket1);
    boards[0]->hangUp();
    ASSERT_TRUE(pumpUntil([&] { return statusIs(frame, 1, "空闲中"); }, 10));
    EXPECT_TRUE(frame->staticText_verdict[0]->GetLabel().empty());

    // The next board already holds this firmware: not written, "已是此固件".
    Esp32SimOptions written;
    written.fault = Fault::FusesAt33V;
    written.mac[5] = 0x77;
    written.flashContents = image;
    boards.push_back(std::make_unique<Esp32Sim>(written));
    std::filesystem::create_symlink(boards[1]->portPath(), folder / socket1);
    ASSERT_TRUE(pumpUntil([&] { return statusIs(frame, 1, "已是此固件"); }, 30)) << console(frame, 1);
    EXPECT_EQ(frame->staticText_verdict[0]->GetLabel(), wxString::FromUTF8("已是此固件"));
    EXPECT_EQ(boards[1]->stats().bytesWritten, 0u);
    const auto lines = logLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[2].find(",already,"), std::string::npos) << lines[2];
    EXPECT_EQ(frame->staticText_counts->GetLabel(), wxString::FromUTF8("本次：通过 2  失败 0    累计：通过 2  失败 0"));

    // Off: nothing more starts, and the controls come back.
    frame->check_auto->SetValue(false);
    frame->OnAutoToggle(false);
    EXPECT_EQ(frame->autoStation, nullptr);
    EXPECT_TRUE(frame->button_start->IsEnabled());
    unsetenv("LUMARET_SERIAL_BY_PATH");
}

// Auto-start needs sockets: panels whose ports are no USB socket's leave it off.
TEST_F(FactoryFrameTest, AutoStartWithoutSocketsSaysWhy) {
    const auto folder = scratch() / "by-path";
    std::filesystem::create_directories(folder);
    setenv("LUMARET_SERIAL_BY_PATH", folder.c_str(), 1);
    plugIn({Fault::None});
    ESPFactoryFrame* frame = openWindow();
    chooseFirmware(frame);
    click(frame->button_refreshPort);
    frame->check_auto->SetValue(true);
    frame->OnAutoToggle(true);
    EXPECT_EQ(frame->autoStation, nullptr);
    EXPECT_FALSE(frame->check_auto->GetValue());
    ASSERT_EQ(fakeDialogs().messages.size(), 1u);
    EXPECT_NE(toUtf8(fakeDialogs().messages[0].text).find("USB"), std::string::npos);
    EXPECT_EQ(boards[0]->burnCount(), 0);
    unsetenv("LUMARET_SERIAL_BY_PATH");
}

// The lock freezes the firmware, baud and flash size and shows the firmware large; it
// comes off only after the operator confirms.
TEST_F(FactoryFrameTest, ALockedStationKeepsItsFirmware) {
    ESPFactoryFrame* frame = openWindow();
    const std::string path = chooseFirmware(frame);
    EXPECT_NE(toUtf8(frame->staticText_firmware->GetLabel()).find(" · MD5 " + md5Hex(image)),
              std::string::npos)
        << toUtf8(frame->staticText_firmware->GetLabel());
    EXPECT_GT(frame->staticText_firmware->GetFont().GetPointSize(), frame->prjPath->GetFont().GetPointSize());
    frame->check_lock->SetValue(true);
    frame->OnLockToggle(true);
    for (wxWindow* w : std::initializer_list<wxWindow*>{frame->button_selfile, frame->choice_BAUD, frame->choice_FLASH})
        EXPECT_FALSE(w->IsEnabled());
    EXPECT_TRUE(frame->button_start->IsEnabled());
    EXPECT_EQ(toUtf8(frame->staticText_firmware->GetLabel()).rfind("已锁定", 0), 0u);
    // A queued "..." press changes nothing.
    fakeDialogs().openAnswers.push_back(u8((scratch() / "other.bin").string()));
    frame->OnSelFile();
    EXPECT_EQ(toUtf8(frame->prjPath->GetValue()), path);

    // Unlocking asks; "取消" keeps the lock.
    fakeDialogs().yesNoAnswers = {false, true};
    frame->check_lock->SetValue(false);
    frame->OnLockToggle(false);
    EXPECT_TRUE(frame->locked());
    EXPECT_TRUE(frame->check_lock->GetValue());
    ASSERT_EQ(fakeDialogs().answerLabels.size(), 1u);
    EXPECT_EQ(fakeDialogs().answerLabels[0],
              std::make_pair(wxString::FromUTF8("解除锁定"), wxString::FromUTF8("取消")));
    frame->check_lock->SetValue(false);
    frame->OnLockToggle(false);
    EXPECT_FALSE(frame->locked());
    EXPECT_TRUE(frame->button_selfile->IsEnabled());

    // Opened locked (lumaret-factory --lock --firmware FILE).
    auto* locked = new ESPFactoryFrame(FactoryWindowOptions{true, path});
    locked->Show();
    EXPECT_TRUE(locked->locked());
    EXPECT_TRUE(locked->check_lock->GetValue());
    EXPECT_EQ(toUtf8(locked->prjPath->GetValue()), path);
    EXPECT_FALSE(locked->button_selfile->IsEnabled());
}

// Closing while a board is written: "no" keeps the window and the write; "yes" ends it
// and the board's line says "interrupted" before the window is gone.
TEST_F(FactoryFrameTest, ClosingWhileWritingAsksFirst) {
    Esp32SimOptions slow;
    slow.modelBaud = true;  // a write of seconds
    boards.push_back(std::make_unique<Esp32Sim>(slow));
    setenv("LUMARET_EXTRA_PORTS", boards[0]->portPath().c_str(), 1);
    ESPFactoryFrame* frame = openWindow();
    chooseFirmware(frame, 512 * 1024);
    click(frame->button_refreshPort);
    onlyPanelOne(frame);
    click(frame->button_start);
    ASSERT_TRUE(pumpUntil([&] { return boards[0]->stats().bytesWritten > 0; }, 30)) << console(frame, 1);
    fakeDialogs().yesNoAnswers = {false};
    closeBox(frame);
    pumpFor(200ms);
    ASSERT_EQ(fakeDialogs().questions.size(), 1u);
    EXPECT_EQ(fakeDialogs().questions[0].text.utf8_string().find("中断") != std::string::npos, true);
    EXPECT_EQ(fakeDialogs().questions[0].caption, "Quarnel ESP32 Download V2.0.4");
    ASSERT_EQ(findFrame<ESPFactoryFrame>(), frame) << "the window stays";
    EXPECT_EQ(logLines().size(), 0u);

    fakeDialogs().yesNoAnswers = {true};
    closeBox(frame);
    ASSERT_TRUE(pumpUntil([] { return findFrame<ESPFactoryFrame>() == nullptr; }, 5));
    const auto lines = logLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find(",burned now,firmware.bin,524288,"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find(",interrupted,"), std::string::npos) << lines[1];
    // Nothing more is written once the job ends later.
    pumpFor(500ms);
    EXPECT_EQ(logLines().size(), 2u);
}

// A merged image as builds ship it: the top strip names it with its version and MD5, the
// board is written so that it would boot, and the log row ends with project and version.
TEST_F(FactoryFrameTest, AMergedImageIsNamedWrittenAndLogged) {
    plugIn({Fault::FusesAt33V});
    ESPFactoryFrame* frame = openWindow();
    EXPECT_EQ(frame->staticText_firmware->GetLabel(), "");
    const auto merged = fixtures::mergedImage();
    const auto path = scratch() / "merged.bin";
    writeFile(path, std::string(merged.begin(), merged.end()));
    fakeDialogs().openAnswers.push_back(u8(path.string()));
    click(frame->button_selfile);
    EXPECT_EQ(frame->staticText_firmware->GetLabel(), u8("Grbl_ESP32 · 1.3a · MD5 " + md5Hex(merged)));
    click(frame->button_refreshPort);
    onlyPanelOne(frame);
    fakeDialogs().messages.clear();
    click(frame->button_start);
    ASSERT_TRUE(pumpUntil([&] { return statusIs(frame, 1, "完成") && logLines().size() == 2; }, 90))
        << console(frame, 1);
    EXPECT_TRUE(fakeDialogs().messages.empty());
    const BootReport boot = bootReport(boards[0]->flash());
    EXPECT_TRUE(boot.boots) << boot.text;
    const std::string row = logLines()[1];
    EXPECT_NE(row.find(",Grbl_ESP32,1.3a,v3.0,ef4016,4MB,"), std::string::npos) << row;

    // A file for another chip: the strip turns red, start refuses it before any board.
    const auto s3 = fixtures::mergedS3Image();
    writeFile(path, std::string(s3.begin(), s3.end()));
    const int burnsBefore = boards[0]->burnCount();
    click(frame->button_start);
    ASSERT_EQ(fakeDialogs().messages.size(), 1u);
    EXPECT_NE(fakeDialogs().messages[0].text.utf8_string().find("an image for ESP32-S3 at 0x0"), std::string::npos)
        << fakeDialogs().messages[0].text.utf8_string();
    EXPECT_EQ(frame->staticText_firmware->GetForegroundColour(), wxColour("#ff0000"));
    pumpFor(300ms);
    EXPECT_EQ(logLines().size(), 2u);
    EXPECT_EQ(boards[0]->burnCount(), burnsBefore);
}

// Refused firmware: one message box, no board touched, nothing logged.
TEST_F(FactoryFrameTest, StartRefusesAFileThatIsNoFirmware) {
    plugIn({Fault::None});
    ESPFactoryFrame* frame = openWindow();
    click(frame->button_refreshPort);
    struct Case {
        const char* name;
        std::string content;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"empty.bin", "", "固件文件是空的"},
        {"notes.bin", "hello", "0x0 和 0x1000 处都没有固件镜像"},
        {"huge.bin", "\xE9" + std::string(4 << 20, '\0'), "固件超出所选闪存大小 4MB"},
        {"broken.hex", ":0400000011\n", "固件文件格式错误"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(scratch() / c.name, c.content);
        fakeDialogs().openAnswers.push_back(u8((scratch() / c.name).string()));
        click(frame->button_selfile);
        fakeDialogs().messages.clear();
        click(frame->button_start);
        ASSERT_EQ(fakeDialogs().messages.size(), 1u);
        EXPECT_NE(fakeDialogs().messages[0].text.utf8_string().find(c.says), std::string::npos)
            << fakeDialogs().messages[0].text.utf8_string();
        EXPECT_EQ(fakeDialogs().messages[0].caption, "Quarnel ESP32 Download V2.0.4");
    }
    pumpFor(500ms);
    EXPECT_TRUE(labels(1).empty());
    EXPECT_EQ(boards[0]->burnCount(), 0);
    EXPECT_FALSE(std::filesystem::exists(scratch() / "factory-log.csv"));
}

// A double click on start (or the eFuse button pressed during a run) starts nothing
// more: one eFuse job per board, one line, no "port busy" failure.
TEST_F(FactoryFrameTest, ASecondPressDuringARunIsIgnored) {
    plugIn({Fault::None});
    ESPFactoryFrame* frame = openWindow();
    chooseFirmware(frame, 16 * 1024);
    click(frame->button_refreshPort);
    onlyPanelOne(frame);
    click(frame->button_start);
    click(frame->button_start);
    click(frame->button_burn);
    ASSERT_TRUE(pumpUntil([&] { return logLines().size() == 2; }, 60)) << console(frame, 1);
    pumpFor(300ms);
    EXPECT_TRUE(statusIs(frame, 1, "完成"));
    EXPECT_EQ(logLines().size(), 2u);
    EXPECT_EQ(boards[0]->burnCount(), 1);
    EXPECT_EQ(console(frame, 1).find("Error"), std::string::npos) << console(frame, 1);
    // The run has ended: the next start runs again, and the counters count both.
    click(frame->button_start);
    const wxString counts = wxString::FromUTF8("本次：通过 1  失败 0    累计：通过 2  失败 0");
    ASSERT_TRUE(pumpUntil([&] { return frame->staticText_counts->GetLabel() == counts; }, 60))
        << console(frame, 1) << frame->staticText_counts->GetLabel().utf8_string();
    EXPECT_EQ(logLines().size(), 3u);
}

// On a 1366x768 laptop (a work area of about 1366x730 under a title bar) the whole
// station is in view without scrolling: all four verdicts, the counters and the log.
TEST_F(FactoryFrameTest, FitsA1366x768ScreenWithoutScrolling) {
    ESPFactoryFrame* frame = openWindow();
    pumpFor(200ms);
    EXPECT_FALSE(frame->contentScrolls());
    const wxSize size = frame->GetSize();
    EXPECT_LE(size.x, 1366);
    EXPECT_LE(size.y, 700);
    const wxRect face(wxPoint(0, 0), frame->GetClientSize());
    std::vector<wxWindow*> shown = {frame->prjPath, frame->button_selfile, frame->choice_SPI, frame->choice_BAUD,
                                    frame->button_start, frame->check_auto, frame->check_lock,
                                    frame->staticText_firmware, frame->staticText_counts, frame->staticText_log};
    for (int k = 0; k < 4; ++k) {
        shown.push_back(frame->console_ctrl[k]);
        shown.push_back(frame->staticText_verdict[k]);
    }
    for (wxWindow* w : shown) {
        const wxRect at(frame->ScreenToClient(w->GetScreenPosition()), w->GetSize());
        EXPECT_TRUE(face.Contains(at)) << toUtf8(w->GetName()) << " at " << at.x << "," << at.y << " " << at.width
                                       << "x" << at.height;
    }
}

// Panels without a port get no job; the eFuse button alone writes nothing.
TEST_F(FactoryFrameTest, EFuseButtonChecksOnlyPanelsWithAPort) {
    plugIn({Fault::FusesAt33V});
    ESPFactoryFrame* frame = openWindow();
    click(frame->button_refreshPort);
    ASSERT_EQ(frame->portOf(1), boards[0]->portPath());
    onlyPanelOne(frame);
    click(frame->button_burn);
    ASSERT_TRUE(pumpUntil([&] { return logLines().size() == 2 && statusIs(frame, 1, "已熔丝"); }, 30))
        << console(frame, 1);
    for (int num = 2; num <= 4; ++num) {
        EXPECT_TRUE(statusIs(frame, num, "空闲中")) << num;
        EXPECT_TRUE(labels(num).empty()) << num;
    }
    pumpFor(std::chrono::milliseconds(3500));
    EXPECT_EQ(boards[0]->stats().bytesWritten, 0u);
    EXPECT_TRUE(statusIs(frame, 1, "已熔丝"));
    EXPECT_NE(logLines()[1].find(",skipped,"), std::string::npos) << logLines()[1];
}

// Panel 1's choice lists the ports again on a press and takes the first; the others
// keep their lists.
TEST_F(FactoryFrameTest, PanelOneReListsOnAPress) {
    plugIn({Fault::None});
    ESPFactoryFrame* frame = openWindow();
    Esp32Sim plugged;
    setenv("LUMARET_EXTRA_PORTS", (boards[0]->portPath() + ":" + plugged.portPath()).c_str(), 1);
    leftDown(frame->choice_Com[0]);
    EXPECT_NE(frame->choice_Com[0]->findPort(plugged.portPath()), wxNOT_FOUND);
    EXPECT_EQ(frame->choice_Com[0]->GetSelection(), 0);
    leftDown(frame->choice_Com[1]);
    EXPECT_EQ(frame->choice_Com[1]->findPort(plugged.portPath()), wxNOT_FOUND);
    EXPECT_EQ(frame->choice_Com[1]->GetSelection(), wxNOT_FOUND);
}

// The program as a user starts it: straight into the factory window, the language file
// left alone, and closing the window ends it.
TEST_F(FactoryFrameTest, TheFactoryProgramEndsWithItsWindow) {
    std::filesystem::create_symlink(LUMARET_FACTORY_PROGRAM, scratch() / "lumaret-factory");
    const std::string program = (scratch() / "lumaret-factory").string();
    const pid_t pid = fork();
    if (pid == 0) {
        if (::chdir(scratch().c_str()) != 0) _exit(126);
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    const char* title = "Quarnel ESP32 Download V2.0.4";
    const bool shown = pumpUntil([&] { return windowWithTitleExists(title, pid); }, 60);
    EXPECT_TRUE(shown);
    EXPECT_FALSE(std::filesystem::exists(resources() / "l.l")) << "the language file is neither read nor made";
    if (shown) {
        EXPECT_TRUE(closeWindowByTitle(title, pid));
    }
    int status = -1;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            FAIL() << "still running after its window was closed";
        }
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace lumaret::test
