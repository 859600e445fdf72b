#include "shell/main_frame.h"

#include "frames/about_frame.h"
#include "widgets/controls_ui.h"
#include "widgets/i18n_ui.h"
#include "frames/lan_frame.h"
#include "config/settings.h"
#include "frames/esp_frame.h"
#include "frames/nc_frame.h"
#include "frames/param_config_frame.h"
#include "frames/wifi_frame.h"

namespace lumaret {
namespace {


}  // namespace

MainFrame::MainFrame()
    : ScaffoldFrame(FrameLook{"Lumaret V" LUMARET_VERSION, "tool.ico", wxSize(615, 380), palette::field,
                              3, "bg.bmp", "MainFrame"}) {
    const Settings settings = loadSettings();
    if (!settings.fullLauncher) {
        button1 = makeFlatButton(background(), tr("Download Tool"), {150, 100}, {300, 40}, palette::action);
        button3 = makeFlatButton(background(), tr("语言"), {150, 180}, {300, 40}, palette::action);
    } else {
        // Every tool, two columns of three, in the same fixed window.
        const wxSize size(250, 40);
        button1 = makeFlatButton(background(), tr("Download Tool"), {40, 90}, size, palette::action);
        buttonNC = makeFlatButton(background(), tr("NC Tool"), {325, 90}, size, palette::action);
        buttonParam = makeFlatButton(background(), tr("参数配置"), {40, 155}, size, palette::action);
        buttonWiFi = makeFlatButton(background(), tr("WiFi配置"), {325, 155}, size, palette::action);
        button3 = makeFlatButton(background(), tr("语言"), {40, 220}, size, palette::action);
        buttonAbout = makeFlatButton(background(), tr("关于"), {325, 220}, size, palette::action);
        buttonNC->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ChangeNCPanel(); });
        buttonParam->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ChangeParamPanel(); });
        buttonWiFi->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ChangeWiFiPanel(); });
        buttonAbout->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ChangeAboutPanel(); });
    }
    button1->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ChangeESPPanel(); });
    button3->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ChangeLanPanel(); });
    finishScaffold();
}

void MainFrame::ChangeESPPanel() {
    switchWindow(this, [] { return new ESPFrame(); });
}

void MainFrame::ChangeLanPanel() {
    switchWindow(this, [] { return new LanFrame(); });
}

void MainFrame::ChangeNCPanel() {
    switchWindow(this, [] { return new MyFrame(); });
}

void MainFrame::ChangeParamPanel() {
    switchWindow(this, [] { return new ParamConfigFrame(); });
}

void MainFrame::ChangeWiFiPanel() {
    switchWindow(this, [] { return new WiFiFrame(); });
}

void MainFrame::ChangeAboutPanel() {
    switchWindow(this, [] { return new AboutFrame(); });
}

void MainFrame::installAsHome() {
    setHomeWindow([] { return new MainFrame(); });
}

}  // namespace lumaret
