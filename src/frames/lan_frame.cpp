#include "frames/lan_frame.h"

#include "widgets/controls_ui.h"
#include "widgets/i18n_ui.h"
#include "config/resources.h"

namespace lumaret {
namespace {


}  // namespace

LanFrame::LanFrame()
    : ScaffoldFrame(FrameLook{"Language", "tool.ico", wxSize(615, 380), palette::field, 3,
                              "bg.bmp", "LanFrame"}) {
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { OnCloseWindow(); });
    button = makeFlatButton(background(), u8("中文"), {40, 42}, {240, 45}, palette::action);
    button2 = makeFlatButton(background(), "English", {320, 42}, {240, 45}, palette::action);
    button3 = makeFlatButton(background(), tr("确认"), {320, 270}, {240, 45}, palette::action);
    button->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnChinese(); });
    button2->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnEnglish(); });
    button3->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnCloseWindow(); });
    selectLan = languagename;
    changeBtn();
    finishScaffold(nullptr);
}

void LanFrame::OnChinese() {
    selectLan = "zh_CN";
    changeBtn();
}

void LanFrame::OnEnglish() {
    selectLan = "en";
    changeBtn();
}

void LanFrame::changeBtn() {
    const bool chinese = selectLan == "zh_CN";
    paintButton(button, chinese ? palette::action : palette::white, chinese ? palette::white : palette::action);
    paintButton(button2, chinese ? palette::white : palette::action, chinese ? palette::action : palette::white);
}

void LanFrame::changelanguage() {
    outLine(languageFilePath());
    try {
        storeLanguage(selectLan);
    } catch (const std::exception& e) {
        // The launcher that follows reads the file as it is; nothing to show here.
        outLine(e.what());
    }
}

void LanFrame::OnCloseWindow() {
    changelanguage();
    returnHome(this);
}

}  // namespace lumaret
