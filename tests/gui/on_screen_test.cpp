// What the windows draw on screen, read back from the X server: busy buttons dimmed,
// labels level with the choices they name, the caption in the window's language.
// These tests read the screen, so they run alone (no other test's window on top).
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/image.h>

#include "widgets/controls_ui.h"
#include "widgets/i18n_ui.h"
#include "shell/main_frame.h"
#include "frames/param_config_frame.h"
#include "frames/wifi_frame.h"
#include "frames/esp_frame.h"
#include "frames/factory_frame.h"
#include "flashjob/state_codes.h"
#include "gui_harness.h"

namespace lumaret::test {
namespace {

using namespace std::chrono_literals;

class OnScreenTest : public GuiTest {};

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
TEST_F(OnScreenTest, BusyButtonsAreDrawnDimmed) {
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

// A label that names the choice or entry on its right shows its text level with it.
TEST_F(OnScreenTest, LabelsSitLevelWithTheChoicesTheyName) {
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
        {[] { return new WiFiFrame(); },
         [](wxFrame* frame) {
             auto* f = static_cast<WiFiFrame*>(frame);
             return Rows{{f->staticText_Com1, f->choice_Com1},
                         {f->staticText_wifiname, f->staticText_wifiname_ctrl},
                         {f->staticText_wifipass, f->staticText_wifipass_ctrl}};
         }},
        {[] { return new ParamConfigFrame(); },
         [](wxFrame* frame) {
             auto* f = static_cast<ParamConfigFrame*>(frame);
             return Rows{{f->staticText_Com1, f->choice_Com1}};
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
TEST_F(OnScreenTest, TheArtworkCaptionFollowsTheLanguage) {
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
