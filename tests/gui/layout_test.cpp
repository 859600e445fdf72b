// Every window in both languages (the factory window in its own) as the user sees it:
// every text fits its control, nothing reaches out of its parent, nothing overlaps —
// as built and in the states that put other texts into the controls.
#include <cstdlib>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include <wx/choice.h>
#include <wx/stattext.h>

#include "app/about_frame.h"
#include "app/controls_ui.h"
#include "app/i18n_ui.h"
#include "app/lan_frame.h"
#include "app/main_frame.h"
#include "boardlink/param_config_frame.h"
#include "boardlink/wifi_frame.h"
#include "download/esp_frame.h"
#include "factory/factory_frame.h"
#include "factory/panel_sequence.h"
#include "flashjob/state_codes.h"
#include "flashjob/status_look.h"
#include "gui_harness.h"
#include "layout_check.h"
#include "nctool/nc_frame.h"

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
    for (const auto label : {kFuseCheckFailedLabel, kNoFuseResultLabel, kNotWrittenLabel}) labels.push_back(label);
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
                    const auto problems = layoutProblems(frame);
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

// The colour most pixels of an image have: a flat button's fill.
wxColour dominantColour(const wxImage& image) {
    std::map<unsigned long, int> counts;
    const unsigned char* p = image.GetData();
    for (int i = 0; i < image.GetWidth() * image.GetHeight(); ++i, p += 3)
        ++counts[(unsigned long)p[0] << 16 | (unsigned long)p[1] << 8 | p[2]];
    const auto most = std::max_element(counts.begin(), counts.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    return {static_cast<unsigned char>(most->first >> 16), static_cast<unsigned char>(most->first >> 8),
            static_cast<unsigned char>(most->first)};
}

int distance(const wxColour& a, const wxColour& b) {
    return std::abs(a.Red() - b.Red()) + std::abs(a.Green() - b.Green()) + std::abs(a.Blue() - b.Blue());
}

// Waits (bounded) until the button shows `fill` on screen.
bool showsFill(wxWindow* button, const wxColour& fill) {
    wxColour seen;
    const bool ok = pumpUntil([&] { seen = dominantColour(grabScreen(button)); return distance(seen, fill) <= 12; }, 5);
    if (!ok) ADD_FAILURE() << "shows " << seen.GetAsString(wxC2S_HTML_SYNTAX).utf8_string() << " instead of " << fill.GetAsString(wxC2S_HTML_SYNTAX).utf8_string();
    return ok;
}

// A button that cannot be pressed while a job runs must look so on screen.
TEST_F(LayoutTest, BusyButtonsAreDrawnDimmed) {
    struct Case {
        const char* window;
        std::function<wxFrame*()> open;
        std::function<std::vector<wxButton*>(wxFrame*)> buttons;
        std::function<void(wxFrame*, bool busy)> setBusy;
    };
    const std::vector<Case> cases = {
        {"download", [] { return new ESPFrame(); },
         [](wxFrame* f) {
             auto* e = static_cast<ESPFrame*>(f);
             return std::vector<wxButton*>{e->button_start, e->button_eraser};
         },
         [](wxFrame* f, bool busy) {
             auto* e = static_cast<ESPFrame*>(f);
             e->states->ESP_FDL_STATE = busy ? ESP_DL_DOWNLOADING : ESP_DL_FINISH;
             e->update_picNew();
         }},
        {"factory", [] { return new ESPFactoryFrame(); },
         [](wxFrame* f) {
             auto* e = static_cast<ESPFactoryFrame*>(f);
             return std::vector<wxButton*>{e->button_refreshPort, e->button_start, e->button_burn};
         },
         [](wxFrame* f, bool busy) {
             auto* e = static_cast<ESPFactoryFrame*>(f);
             for (wxButton* b : {e->button_refreshPort, e->button_start, e->button_burn}) b->Enable(!busy);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.window);
        wxFrame* frame = c.open();
        frame->Show();
        const auto buttons = c.buttons(frame);
        std::vector<wxColour> fills;
        for (wxButton* b : buttons) {
            fills.push_back(b->GetBackgroundColour());
            EXPECT_TRUE(showsFill(b, fills.back())) << b->GetLabel();
        }
        c.setBusy(frame, true);
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            wxButton* b = buttons[i];
            SCOPED_TRACE(b->GetLabel().utf8_string());
            EXPECT_FALSE(b->IsEnabled());
            EXPECT_TRUE(showsFill(b, dimmedBackground(fills[i])));
            EXPECT_GE(distance(dimmedBackground(fills[i]), fills[i]), 90) << "plainly different";
            EXPECT_GE(distance(b->GetForegroundColour(), palette::white), 90) << "the text is dimmed too";
        }
        c.setBusy(frame, false);
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            EXPECT_TRUE(buttons[i]->IsEnabled());
            EXPECT_TRUE(showsFill(buttons[i], fills[i])) << buttons[i]->GetLabel();
        }
        frame->Destroy();
        pumpFor(20ms);
    }
}

// The rows of an image that hold something other than `background` (a label's text).
std::pair<int, int> inkRows(const wxImage& image, const wxColour& background) {
    int first = -1, last = -1;
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x) {
            const wxColour c(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y));
            if (distance(c, background) > 150) {
                if (first < 0) first = y;
                last = y;
                break;
            }
        }
    return {first, last};
}

// A label that names the choice on its right shows its text level with the choice's.
TEST_F(LayoutTest, LabelsSitLevelWithTheChoicesTheyName) {
    using Rows = std::vector<std::pair<wxWindow*, wxWindow*>>;
    const std::vector<std::pair<std::function<wxFrame*()>, std::function<Rows(wxFrame*)>>> windows = {
        {[] { return new ESPFrame(); },
         [](wxFrame* frame) {
             auto* f = static_cast<ESPFrame*>(frame);
             return Rows{{f->staticText_SPI, f->choice_SPI}, {f->staticText_FLASH, f->choice_FLASH},
                         {f->staticText_Com, f->choice_Com}, {f->staticText_BAUD, f->choice_BAUD}};
         }},
        {[] { return new ESPFactoryFrame(); },
         [](wxFrame* frame) {
             auto* f = static_cast<ESPFactoryFrame*>(frame);
             Rows rows{{f->staticText_SPI, f->choice_SPI}, {f->staticText_FLASH, f->choice_FLASH},
                       {f->staticText_BAUD, f->choice_BAUD}};
             for (int k = 0; k < 4; ++k) rows.push_back({f->staticText_Com[k], f->choice_Com[k]});
             return rows;
         }},
    };
    for (const char* language : {"en", "zh_CN"}) {
        writeLanguageFile(language);
        for (const auto& [open, rowsOf] : windows) {
            wxFrame* frame = open();
            frame->Show();
            for (const auto& [label, choice] : rowsOf(frame)) {
                SCOPED_TRACE(std::string(language) + " " + label->GetLabel().utf8_string());
                std::pair<int, int> ink;
                ASSERT_TRUE(pumpUntil([&] {
                    ink = inkRows(grabScreen(label), label->GetBackgroundColour());
                    return ink.first >= 0;
                }, 5));
                const double textMiddle = label->GetPosition().y + (ink.first + ink.second) / 2.0;
                const double choiceMiddle = choice->GetPosition().y + choice->GetSize().y / 2.0;
                EXPECT_NEAR(textMiddle, choiceMiddle, 3.0);
            }
            frame->Destroy();
            pumpFor(20ms);
        }
    }
}

// Pixels of `image` that differ clearly from `colour`.
int inkPixels(const wxImage& image, const wxColour& colour) {
    int count = 0;
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x)
            if (distance(wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y)), colour) > 60) ++count;
    return count;
}

// The caption at the top of the small windows' picture is the window's text, in the
// window's language; the picture itself leaves its place plain.
TEST_F(LayoutTest, TheArtworkCaptionFollowsTheLanguage) {
    const wxRect caption(40, 13, 160, 16);
    wxImage picture(u8((resources() / "images" / "bg.bmp").string()));
    ASSERT_TRUE(picture.IsOk());
    const wxImage plain = picture.GetSubImage(caption);
    EXPECT_EQ(inkPixels(plain, dominantColour(plain)), 0) << "no text drawn into the picture";

    std::map<std::string, wxImage> shown;
    for (const char* language : {"en", "zh_CN"}) {
        writeLanguageFile(language);
        auto* launcher = new MainFrame();
        launcher->Show();
        wxWindow* picture = launcher->button1->GetParent();
        ASSERT_TRUE(pumpUntil([&] {
            shown[language] = grabScreen(picture).GetSubImage(caption);
            return inkPixels(shown[language], dominantColour(plain)) > 20;
        }, 5)) << language;
        launcher->Destroy();
        pumpFor(20ms);
    }
    int differing = 0;
    for (int y = 0; y < caption.height; ++y)
        for (int x = 0; x < caption.width; ++x) {
            const wxImage& en = shown["en"];
            const wxImage& zh = shown["zh_CN"];
            if (distance(wxColour(en.GetRed(x, y), en.GetGreen(x, y), en.GetBlue(x, y)),
                         wxColour(zh.GetRed(x, y), zh.GetGreen(x, y), zh.GetBlue(x, y))) > 60)
                ++differing;
        }
    EXPECT_GT(differing, 20) << "the Chinese caption is not the English one";
}

}  // namespace
}  // namespace lumaret::test
