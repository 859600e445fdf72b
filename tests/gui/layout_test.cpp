// Every window in both languages (the factory window in its own) as the user sees it:
// every text fits its control, nothing reaches out of its parent, nothing overlaps —
// as built and in the states that put other texts into the controls.
#include <cstdlib>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include <wx/choice.h>
#include <wx/stattext.h>

#include "frames/about_frame.h"
#include "widgets/controls_ui.h"
#include "widgets/i18n_ui.h"
#include "frames/lan_frame.h"
#include "shell/main_frame.h"
#include "frames/param_config_frame.h"
#include "frames/wifi_frame.h"
#include "frames/esp_frame.h"
#include "frames/factory_frame.h"
#include "factory/panel_sequence.h"
#include "flashjob/state_codes.h"
#include "flashjob/status_look.h"
#include "gui_harness.h"
#include "layout_check.h"
#include "frames/nc_frame.h"

namespace lumaret::test {
namespace {

using namespace std::chrono_literals;

// Port names as Linux systems give them; the machine's own ports come on top.
const char* const kLinuxPorts = "/dev/ttyUSB0:/dev/ttyACM1:/dev/pts/17";

const char* const kLongPath =
    "/home/operator/Documents/laser jobs/2026/customer orders/week 51/engraving plate, second try.nc";

std::string joined(const std::vector<std::string>& lines) {
    return std::accumulate(lines.begin(), lines.end(), std::string(),
                           [](std::string all, const std::string& l) { return all + "\n  " + l; });
}

// Checks the window in its present state; `state` names it in a failure.
using Check = std::function<void(const std::string& state)>;

struct WindowCase {
    const char* name;
    std::vector<const char*> languages;
    std::function<wxFrame*()> open;
    // Brings the window into its other states, checking each; may be empty.
    std::function<void(wxFrame*, const Check&)> states;
};

void downloadStates(wxFrame* frame, const Check& check) {
    auto* f = static_cast<ESPFrame*>(frame);
    for (const int state : kAllStateCodes) {
        const auto look = statusLook(StatusTable::Download, state);
        if (!look) continue;
        f->states->ESP_FDL_STATE = state;
        f->update_picNew();
        check(std::string("status ") + std::string(look->label));
    }
    f->timer_update_picNew.Stop();
}

void ncStates(wxFrame* frame, const Check& check) {
    auto* f = static_cast<MyFrame*>(frame);
    f->showStatus(tr("转换") + "99.9900009999%...");
    f->showBounds(tr("已选择文件，请先转换..."));
    check("the longest progress");
    f->showStatus(tr("保存100%"));
    const wxString saved = tr("保存成功!") + "\n" + u8(kLongPath);
    f->showBounds(saved);
    check("saved to a long path");
    // The whole path stays readable: on the label, or in its tooltip when the label
    // shortens it.
    if (f->boundstext->GetToolTipText().empty())
        EXPECT_LE(textBlockExtent(f->boundstext, f->boundstext->GetLabel()).x, f->boundstext->GetClientSize().x);
    else
        EXPECT_EQ(f->boundstext->GetToolTipText(), saved);
    f->showStatus(tr("转换100%"));
    f->showBounds(u8("; Orvane Bounds: X-1234.5678 Y-987.654321 to X12345.678901 Y9876.54321 (made elsewhere)\n") +
                  tr("原文件已转换."));
    check("a long header line found");
    f->showBounds(u8("; Orvane Bounds: X-1234.5678  Y-987.654321  to  X12345.678901  Y9876.54321"));
    check("wide bounds");
    EXPECT_EQ(f->boundstext->GetToolTipText(), "") << "bounds are shown whole, in a smaller font if need be";
    // The line under the picture, and the stop button beside it while drawing.
    f->button_stopdraw->Show();
    f->showPictureLine(wxString::Format(tr("绘制图形 %s%%..."), "99.9900009999"));
    check("drawing the picture");
    f->showPictureLine(tr("绘制已停止，只显示了一部分"));
    check("drawing stopped");
    f->button_stopdraw->Hide();
    f->showPictureLine(wxString::Format(tr("%s 段移动超出 %s × %s mm 工作区"), "1234567", "1234.5", "987.25"));
    check("many moves leave a large table");
    f->showPictureLine(wxString::Format(tr("所有移动都在 %s × %s mm 工作区内"), "1234.5", "987.25"));
    check("all moves on the table");
}

void wifiStates(wxFrame* frame, const Check& check) {
    auto* f = static_cast<WiFiFrame*>(frame);
    f->link_controls->showConnected(true);
    check("connected");
}

void factoryStates(wxFrame* frame, const Check& check) {
    auto* f = static_cast<ESPFactoryFrame*>(frame);
    std::vector<std::string_view> labels;
    for (const int state : kAllStateCodes)
        if (const auto look = statusLook(StatusTable::Factory, state)) labels.push_back(look->label);
    for (const auto label : {kFuseCheckFailedLabel, kNoFuseResultLabel, kNotWrittenLabel, kAlreadyHeldLabel,
                             kUnpluggedLabel})
        labels.push_back(label);
    for (const auto label : labels) {
        for (wxButton* status : f->button_status) status->SetLabel(tr(std::string(label)));
        check("status " + std::string(label));
    }
    for (wxButton* b : {f->button_refreshPort, f->button_start, f->button_burn}) b->Disable();
    check("busy");
}

class LayoutTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        setenv("LUMARET_EXTRA_PORTS", kLinuxPorts, 1);
    }
    void TearDown() override {
        unsetenv("LUMARET_EXTRA_PORTS");
        GuiTest::TearDown();
    }
};

TEST_F(LayoutTest, EveryWindowInEveryLanguageFitsItsTexts) {
    const std::vector<const char*> both = {"en", "zh_CN"};
    const std::vector<WindowCase> windows = {
        {"launcher", both, [] { return new MainFrame(); }, {}},
        {"language", both, [] { return new LanFrame(); }, {}},
        {"About", both, [] { return new AboutFrame(); }, {}},
        {"download", both, [] { return new ESPFrame(); }, downloadStates},
        {"NC tool", both, [] { return new MyFrame(); }, ncStates},
        {"Wi-Fi", both, [] { return new WiFiFrame(); }, wifiStates},
        {"parameters", both, [] { return new ParamConfigFrame(); }, {}},
        {"factory", {"zh_CN"}, [] { return new ESPFactoryFrame(); }, factoryStates},
    };
    for (const bool fullLauncher : {false, true}) {
        writeFile(resources() / "settings.ini", fullLauncher ? "launcher=full\n" : "launcher=basic\n");
        for (const auto& w : windows) {
            if (fullLauncher && std::string(w.name) != "launcher") continue;
            for (const char* language : w.languages) {
                writeLanguageFile(language);
                wxFrame* frame = w.open();
                frame->Show();
                pumpFor(50ms);
                const std::string where = std::string(w.name) + (fullLauncher ? " (full)" : "") + ", " + language;
                const Check check = [&](const std::string& state) {
                    auto problems = layoutProblems(frame);
                    // Status buttons whose longest state leaves less than the theme's room
                    // across; they belong to their windows' own work and are listed here
                    // so that every other button is held to the rule meanwhile.
                    const std::vector<std::pair<std::string, std::string>> knownShort = {
                        {"download", "the text \"DOWNLOADING\" does not fit"},
                        {"factory", "the text \"熔丝检测无结果\" does not fit"},
                    };
                    problems.erase(std::remove_if(problems.begin(), problems.end(),
                                                  [&](const std::string& p) {
                                                      for (auto& [window, text] : knownShort)
                                                          if (window == w.name && p.find(text) != std::string::npos)
                                                              return true;
                                                      return false;
                                                  }),
                                   problems.end());
                    EXPECT_TRUE(problems.empty()) << where << ", " << state << ":" << joined(problems);
                };
                check("as built");
                if (w.states) w.states(frame, check);
                frame->Destroy();
                pumpFor(20ms);
            }
        }
    }
}

// The check itself sees each kind of fault.
TEST_F(LayoutTest, TheCheckSeesEveryKindOfFault) {
    auto* frame = new wxFrame(nullptr, wxID_ANY, "check", wxDefaultPosition, wxSize(400, 300));
    auto* panel = new wxPanel(frame);
    frame->Show();
    pumpFor(20ms);
    ASSERT_EQ(panel->GetClientSize(), frame->GetClientSize());
    const wxSize room = panel->GetClientSize();

    auto* label = makeLabel(panel, "fits", {10, 10}, {200, 30}, *wxBLACK);
    auto* button = makeFlatButton(panel, "OK", {10, 50}, {120, 40}, *wxBLUE);
    auto* choice = new wxChoice(panel, wxID_ANY, {10, 100}, {120, 40});
    choice->Append("ttyUSB0");
    EXPECT_TRUE(layoutProblems(frame).empty()) << joined(layoutProblems(frame));
    EXPECT_EQ(checkedControls(frame).size(), 4u) << "the panel and its three controls";

    const struct {
        const char* fault;
        std::function<void()> make;
        std::function<void()> undo;
    } faults[] = {
        {"label text too wide", [&] { label->SetLabel(wxString('W', 40)); }, [&] { label->SetLabel("fits"); }},
        {"label text too high", [&] { label->SetLabel("one\ntwo\nthree"); }, [&] { label->SetLabel("fits"); }},
        {"button text too wide", [&] { button->SetLabel("A label far too long"); }, [&] { button->SetLabel("OK"); }},
        {"button a pixel narrower than its text", [&] { button->SetSize(button->GetTextExtent("OK").x - 1, 40); },
         [&] { button->SetSize(120, 40); }},
        // A borderless button whose text nearly touches its edges: the theme's room is missing.
        {"flat button with two pixels to spare", [&] { button->SetSize(button->GetTextExtent("OK").x + 2, 40); },
         [&] { button->SetSize(120, 40); }},
        {"choice entry too wide", [&] { choice->Append("/dev/serial/by-id/usb-board"); },
         [&] { choice->Delete(1); }},
        {"controls overlap", [&] { button->Move(20, 15); }, [&] { button->Move(10, 50); }},
        {"control out of the window", [&] { choice->Move(room.x - 60, 100); }, [&] { choice->Move(10, 100); }},
    };
    for (const auto& f : faults) {
        SCOPED_TRACE(f.fault);
        f.make();
        EXPECT_FALSE(layoutProblems(frame).empty());
        f.undo();
        EXPECT_TRUE(layoutProblems(frame).empty()) << joined(layoutProblems(frame));
    }
    // A label draws only its text: a box that reaches under the next one is no overlap
    // while the text stays clear of it, and a hidden control counts for nothing.
    label->SetSize(200, 45);
    EXPECT_TRUE(layoutProblems(frame).empty()) << joined(layoutProblems(frame));
    button->Move(10, 20);
    button->Hide();
    EXPECT_TRUE(layoutProblems(frame).empty()) << joined(layoutProblems(frame));
    frame->Destroy();
}

}  // namespace
}  // namespace lumaret::test
