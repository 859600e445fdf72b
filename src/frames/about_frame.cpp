#include "frames/about_frame.h"

#include "widgets/controls_ui.h"
#include "widgets/dialogs_ui.h"
#include "widgets/i18n_ui.h"
#include "config/settings.h"

namespace lumaret {
namespace {

const int kSmallestPoints = 8;  // still readable on every screen

}  // namespace

AboutFrame::AboutFrame()
    : ScaffoldFrame(FrameLook{"About", "tool.ico", wxSize(615, 380), palette::field, 3,
                              "bg.bmp", "AboutFrame"}) {
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { OnCloseWindow(); });
    docsUrl = u8(loadSettings().docsUrl);

    const wxString product =
        tr("Orvane Lumaret为Keldwick开发在ESP32激光主板便捷使用。") + "\n\n" +
        tr("Orvane ESP32 Download Tool用于烧写ESP32激光程序。") + "\n\n" +
        tr("Orvane NC Tool用于识别文件大小，加快巡边时间，增加使用体验。") + "\n\n";
    const wxColour white("#ffffff");
    // The boxes keep their places and sizes; a longer translation gets a smaller font.
    // The product text ends above the documentation line, which starts inside its box.
    aboutText = makeLabel(background(), wxEmptyString, {40, 42}, {520, 165}, white);
    fitWrappedLabel(aboutText, product, kSmallestPoints, 205 - 42);
    // Lead-in and address are one catalog entry.
    aboutText2 = makeLabel(background(), wxEmptyString, {40, 205}, {520, 55}, white, wxNullColour, wxBORDER_NONE);
    fitWrappedLabel(aboutText2, wxGetTranslation(u8("所有资料可参考") + docsUrl), kSmallestPoints);
    aboutText2->Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent&) { openLink(); });

    button = makeFlatButton(background(), tr("确认"), {360, 270}, {200, 45}, palette::action);
    button->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnCloseWindow(); });
    finishScaffold(nullptr);
}

void AboutFrame::openLink() {
    outLine("open");
    // Whether the browser started is not reported; the window stays as it is.
    dialogs().openUrl(docsUrl);
}

void AboutFrame::OnCloseWindow() {
    outLine("close");
    returnHome(this);
}

}  // namespace lumaret
