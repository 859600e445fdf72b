#include "app/main_frame.h"

#include "app/about_frame.h"
#include "app/controls_ui.h"
#include "app/i18n_ui.h"
#include "app/lan_frame.h"
#include "app/settings.h"
#if __has_include("download/esp_frame.h")
#include "download/esp_frame.h"
#define LUMARET_HAS_ESP 1
#endif
#if __has_include("nctool/nc_frame.h")
#include "nctool/nc_frame.h"
#define LUMARET_HAS_NC 1
#endif
#if __has_include("boardlink/param_config_frame.h")
#include "boardlink/param_config_frame.h"
#define LUMARET_HAS_PARAM 1
#endif
#if __has_include("boardlink/wifi_frame.h")
#include "boardlink/wifi_frame.h"
#define LUMARET_HAS_WIFI 1
#endif

namespace lumaret {
namespace {

const wxColour kAction("#1fbfc0");
const wxColour kText("#ffffff");

}  // namespace

MainFrame::MainFrame()
    : ScaffoldFrame(FrameLook{"Lumaret V1.1.5", "tool.ico", wxSize(615, 380), wxColour("#1c1f28"),
                              3, "bg.bmp", "MainFrame"}) {
    const Settings settings = loadSettings();
    if (!settings.fullLauncher) {
        button1 = makeFlatButton(background(), tr("Download Tool"), {150, 100}, {300, 40}, kAction);
        button3 = makeFlatButton(background(), tr("语言"), {150, 180}, {300, 40}, kAction);
    } else {
        // Every tool, two columns of three, in the same fixed window.
        const wxSize size(250, 40);
        button1 = makeFlatButton(background(), tr("Download Tool"), {40, 90}, size, kAction);
        buttonNC = makeFlatButton(background(), tr("NC Tool"), {325, 90}, size, kAction);
        buttonParam = makeFlatButton(background(), tr("参数配置"), {40, 155}, size, kAction);
        buttonWiFi = makeFlatButton(background(), tr("WiFi配置"), {325, 155}, size, kAction);
        button3 = makeFlatButton(background(), tr("语言"), {40, 220}, size, kAction);
        buttonAbout = makeFlatButton(background(), tr("关于"), {325, 220}, size, kAction);
        buttonNC->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ChangeNCPanel(); });
        buttonParam->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ChangeParamPanel(); });
        buttonWiFi->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ChangeWiFiPanel(); });
        buttonAbout->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ChangeAboutPanel(); });
    }
    button1->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ChangeESPPanel(); });
    button3->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ChangeLanPanel(); });
    finishScaffold(nullptr);
}

void MainFrame::ChangeESPPanel() {
#ifdef LUMARET_HAS_ESP
    switchWindow(this, [] { return new ESPFrame(); });
#endif
}

void MainFrame::ChangeLanPanel() {
    switchWindow(this, [] { return new LanFrame(); });
}

void MainFrame::ChangeNCPanel() {
#ifdef LUMARET_HAS_NC
    switchWindow(this, [] { return new MyFrame(); });
#endif
}

void MainFrame::ChangeParamPanel() {
#ifdef LUMARET_HAS_PARAM
    switchWindow(this, [] { return new ParamConfigFrame(); });
#endif
}

void MainFrame::ChangeWiFiPanel() {
#ifdef LUMARET_HAS_WIFI
    switchWindow(this, [] { return new WiFiFrame(); });
#endif
}

void MainFrame::ChangeAboutPanel() {
    switchWindow(this, [] { return new AboutFrame(); });
}

wxFrame* returnToLauncher(wxFrame* from) {
    return switchWindow(from, [] { return new MainFrame(); });
}

}  // namespace lumaret
