#include "boardlink/wifi_frame.h"

#include <thread>

#include <wx/clipbrd.h>
#include <wx/dataobj.h>

#include "app/controls_ui.h"
#include "app/dialogs_ui.h"
#include "app/i18n_ui.h"
#include "boardlink/wifi_credentials.h"
#include "boardlink/wifi_text.h"
#include "output/output.h"
#include "platform/text_key.h"

namespace lumaret {
namespace {

const wxString kCaption = "WiFi Configuration Tool";
const char* const kOnlyLettersTip = textKey("只能输入英文字母和数字，长度不能超过32位");

FrameLook look() {
    FrameLook l;
    l.title = "WiFi Configuration Tool";
    l.size = wxSize(450, 600);
    l.panelColour = palette::black;
    l.background = "bg_wifi.bmp";
    l.windowName = "WiFiFrame";
    return l;
}

wxTextCtrl* makeEntry(wxWindow* parent, const wxPoint& pos, const wxSize& size, long style) {
    auto* entry = new wxTextCtrl(parent, wxID_ANY, wxString(), pos, size, style);
    entry->SetForegroundColour(palette::white);
    entry->SetBackgroundColour(palette::field);
    return entry;
}

}  // namespace

WiFiFrame::WiFiFrame() : ScaffoldFrame(look()) {
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { OnCloseWindow(); });
    wxWindow* bg = background();

    link_controls = std::make_unique<LinkControls>(bg, palette::field);
    staticText_Com1 = link_controls->staticText_Com1;
    choice_Com1 = link_controls->choice_Com1;
    button_status1 = link_controls->button_status1;
    button_stop = link_controls->button_stop;
    staticText_Com1->SetSize(40, 35, 50, 35);
    choice_Com1->SetSize(100, 35, 120, 40);
    button_status1->SetSize(280, 35, 100, 30);
    button_stop->SetSize(280, 35, 100, 30);
    button_status1->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnConnectButton(); });
    button_stop->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnConnectButton(); });

    // Control table: position, size, text, colours.
    staticText_wifiname = makeLabel(bg, tr("WiFi名称 : "), {40, 120}, {100, 35}, palette::white, palette::field);
    staticText_wifiname_ctrl = makeEntry(bg, {140, 115}, {240, 33}, 0);
    staticText_wifiname_ctrl->SetToolTip(tr(kOnlyLettersTip));
    staticText_wifipass = makeLabel(bg, tr("WiFi密码 : "), {40, 160}, {100, 35}, palette::white, palette::field);
    staticText_wifipass_ctrl = makeEntry(bg, {140, 160}, {240, 33}, wxTE_PASSWORD);
    staticText_wifipass_ctrl->SetToolTip(tr(kOnlyLettersTip));
    button_5 = makeFlatButton(bg, tr("本机WiFi名称/密码"), {40, 210}, {170, 30}, palette::action);
    button_2 = makeFlatButton(bg, tr("连接WiFi"), {222, 210}, {155, 30}, palette::action);
    button_3 = makeFlatButton(bg, tr("获取IP"), {40, 260}, {80, 33}, palette::green);
    staticText_IP = makeEntry(bg, {130, 260}, {170, 33}, wxTE_READONLY);
    button_4 = makeFlatButton(bg, tr("复制IP"), {300, 260}, {75, 33}, palette::action);
    console_ctrl = makeEntry(bg, {20, 330}, {380, 200}, wxTE_MULTILINE | wxTE_READONLY | wxHSCROLL);
    console_ctrl->SetBackgroundColour(palette::black);

    button_5->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnGetLocalWifiButton(); });
    button_2->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnwifiButton(); });
    button_3->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnGetIPButton(); });
    button_4->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnCopyIPButton(); });

    // The reader: every chunk goes to the console; while an address is awaited it is
    // also searched. Only posted calls touch the controls.
    auto life = liveness();
    com_ = std::make_shared<BoardLink>([this, life, ip = ip_](const std::string& chunk) {
        postToUi(life, [this, chunk] { console_ctrl->AppendText(u8(chunk)); });
        if (auto address = ip->feed(chunk)) postToUi(life, [this, address = *address] { dealRecvString(address); });
    });

    updateUI();
    finishScaffold(makeConsoleTarget(liveness(), console_ctrl));
}

WiFiFrame::~WiFiFrame() { com_->disconnect(); }

void WiFiFrame::show(const char* message) { dialogs().showMessage(this, tr(message), kCaption); }

void WiFiFrame::updateUI() {
    const bool open = com_->isOpen();
    const wxColour text = open ? palette::white : wxColour("#d5d4d4");
    paintButton(button_2, open ? palette::action : wxColour("#1cadae"), text);
    paintButton(button_3, open ? palette::green : wxColour("#30b515"), text);
    paintButton(button_4, open ? palette::action : wxColour("#1cadae"), text);
}

void WiFiFrame::OnConnectButton() {
    ip_->stop();
    link_controls->toggle(*com_, "?\n", [this] { console_ctrl->Clear(); });
    updateUI();
}

void WiFiFrame::sendData(const std::string& text) {
    try {
        com_->sendData(text);
    } catch (const std::exception& e) {
        outLine(e.what());
    }
}

void WiFiFrame::OnGetLocalWifiButton() {
    // The system tools may take a moment (the keychain may even ask the user): run them
    // off the UI thread and fill the entries when they are done.
    std::thread([this, life = liveness()] {
        std::optional<WifiCredentials> wifi = readLocalWifi();
        postToUi(life, [this, wifi = std::move(wifi)] {
            if (!wifi) return show("获取失败，请手动输入wifi名称/密码");
            staticText_wifiname_ctrl->SetValue(u8(wifi->name));
            staticText_wifipass_ctrl->SetValue(u8(wifi->key));
        });
    }).detach();
}

bool WiFiFrame::validateWIFI(const wxString& text) {
    switch (lumaret::validateWIFI(toUtf8(text))) {
        case WifiTextCheck::TooLong:
            show("wifi名称或密码长度不能超过32位");
            return false;
        case WifiTextCheck::NotAlnum:
            show("wifi名称或密码只能输入英文字母和数字");
            return false;
        case WifiTextCheck::Ok:
            break;
    }
    return true;
}

void WiFiFrame::OnwifiButton() {
    if (!com_->isOpen()) return show("请先连接");
    const wxString name = staticText_wifiname_ctrl->GetValue();
    const wxString password = staticText_wifipass_ctrl->GetValue();
    if (name.empty()) return show("请先填写wifi名称");
    if (password.empty()) return show("请先填写wifi密码");
    if (!validateWIFI(name) || !validateWIFI(password)) return;
    staticText_IP->Clear();
    sendData("[ESP100]" + toUtf8(name) + "\n");
    sendData("[ESP101]" + toUtf8(password) + "\n");
    sendData("[ESP110]STA\n");
    sendData("[ESP131]8080\n");
    sendData("[ESP115]ON\n");
}

void WiFiFrame::OnGetIPButton() {
    if (!com_->isOpen()) return show("请先连接");
    ip_->start();
    sendData("[ESP111]\n");
}

void WiFiFrame::dealRecvString(const std::string& ip) {
    staticText_IP->SetValue(u8(ip));
    if (isAccessPointAddress(ip)) {
        // The board answers with its own hotspot address when it did not join the network.
        wxString line = tr("这是控制板自己的热点地址，它没有连上WiFi网络");
        const wxString so_far = console_ctrl->GetValue();
        if (!so_far.empty() && !so_far.EndsWith("\n")) line = "\n" + line;
        console_ctrl->AppendText(line + "\n");
    }
}

void WiFiFrame::OnCopyIPButton() {
    const wxString ip = staticText_IP->GetValue();
    if (ip.empty()) return show("请先获取IP");
    if (wxTheClipboard->Open()) {
        wxTheClipboard->SetData(new wxTextDataObject(ip));
        wxTheClipboard->Flush();  // stays after the window (or the program) is gone
        wxTheClipboard->Close();
    }
    show("已复制IP到粘贴板");
}

void WiFiFrame::OnCloseWindow() {
    ip_->stop();
    com_->disconnect();
    returnToLauncher(this);
}

}  // namespace lumaret
