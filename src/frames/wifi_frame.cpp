#include "frames/wifi_frame.h"

#include <thread>

#include <wx/clipbrd.h>
#include <wx/dataobj.h>

#include "widgets/controls_ui.h"
#include "widgets/dialogs_ui.h"
#include "widgets/i18n_ui.h"
#include "widgets/message_ui.h"
#include "boardlink/wifi_credentials.h"
#include "boardlink/wifi_text.h"
#include "output/output.h"
#include "platform/text_key.h"

namespace lumaret {
namespace {

const wxString kCaption = "WiFi Configuration Tool";
const char* const kPrintableTip = textKey("只能输入英文字母、数字、空格和英文符号（? ! ~ 除外），长度不能超过32位");
const char* const kWaitForSending = textKey("请等待WiFi设置发送完毕");

bool placeOnClipboard(const wxString& text) {
    if (!wxTheClipboard->Open()) return false;
    const bool placed = wxTheClipboard->SetData(new wxTextDataObject(text));
    wxTheClipboard->Flush();  // stays after the window (or the program) is gone
    wxTheClipboard->Close();
    return placed;
}

FrameLook look() {
    FrameLook l;
    l.title = "WiFi Configuration Tool";
    l.size = wxSize(450, 600);
    l.panelColour = palette::black;
    l.background = "bg_wifi.bmp";
    l.windowName = "WiFiFrame";
    return l;
}

// The room the theme gives a button around its text (a bordered button of this font).
wxSize buttonPadding(wxButton* button) {
    const wxString sample(wxString('W', 20));
    // Made on the window itself: on the background picture a bordered button reports no
    // natural size of its own.
    auto* probe = new wxButton();
    probe->SetFont(button->GetFont());  // before the widget is made, so it is measured in it
    probe->Create(wxGetTopLevelParent(button), wxID_ANY, sample, {-300, -300}, wxDefaultSize);
    probe->InvalidateBestSize();
    const wxSize padding = probe->GetBestSize() - probe->GetTextExtent(sample);
    probe->Destroy();
    return padding;
}

// The buttons keep their fixed sizes: a label that would leave less than the theme's
// room around it (longer translations) gets a smaller font, a point at a time.
void fitButtonLabel(wxButton* button) {
    constexpr int kMinPoints = 7;
    wxFont font = button->GetFont();
    const wxSize padding = buttonPadding(button);
    while (font.GetPointSize() > kMinPoints) {
        const wxSize need = textBlockExtent(button, button->GetLabelText()) + padding;
        if (need.x <= button->GetSize().x && need.y <= button->GetSize().y) break;
        font.SetPointSize(font.GetPointSize() - 1);
        button->SetFont(font);
    }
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
    // Wide enough for "Disconnect" in the window's own font.
    button_status1->SetSize(260, 35, 120, 30);
    button_stop->SetSize(260, 35, 120, 30);
    button_status1->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnConnectButton(); });
    button_stop->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnConnectButton(); });

    // Control table: position, size, text, colours.
    // Each entry first, so the label naming it can sit level with it.
    staticText_wifiname_ctrl = makeEntry(bg, {140, 115}, {240, 33}, 0);
    staticText_wifiname_ctrl->SetToolTip(tr(kPrintableTip));
    staticText_wifiname = makeSideLabel(bg, tr("WiFi名称 : "), {40, 120}, {100, 35}, palette::white, palette::field,
                                        staticText_wifiname_ctrl);
    staticText_wifipass_ctrl = makeEntry(bg, {140, 160}, {240, 33}, wxTE_PASSWORD);
    staticText_wifipass_ctrl->SetToolTip(tr(kPrintableTip));
    staticText_wifipass = makeSideLabel(bg, tr("WiFi密码 : "), {40, 160}, {100, 35}, palette::white, palette::field,
                                        staticText_wifipass_ctrl);
    button_5 = makeFlatButton(bg, tr("本机WiFi名称/密码"), {40, 210}, {170, 30}, palette::action);
    button_2 = makeFlatButton(bg, tr("连接WiFi"), {222, 210}, {155, 30}, palette::action);
    button_3 = makeFlatButton(bg, tr("获取IP"), {40, 260}, {80, 33}, palette::green);
    // The address field keeps a gap before its button, which ends with the column.
    staticText_IP = makeEntry(bg, {130, 260}, {150, 33}, wxTE_READONLY);
    button_4 = makeFlatButton(bg, tr("复制IP"), {290, 260}, {90, 33}, palette::action);
    console_ctrl = makeEntry(bg, {20, 330}, {380, 200}, wxTE_MULTILINE | wxTE_READONLY | wxHSCROLL);
    console_ctrl->SetBackgroundColour(palette::black);

    for (wxButton* b : {button_status1, button_stop, button_5, button_2, button_3, button_4}) fitButtonLabel(b);

    button_5->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnGetLocalWifiButton(); });
    button_2->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnwifiButton(); });
    button_3->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnGetIPButton(); });
    button_4->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnCopyIPButton(); });

    copyToClipboard = placeOnClipboard;
    ipTimer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { OnIpTimeout(); });

    // The reader: every chunk goes to the console; it also carries the answers to the
    // command lines and, while an address is awaited, the address. Only posted calls
    // touch the controls.
    auto life = liveness();
    com_ = std::make_shared<BoardLink>(
        [this, life, ip = ip_, ack = ack_](const std::string& chunk) {
            postToUi(life, [this, chunk] { console_ctrl->AppendText(u8(chunk)); });
            ack->feed(chunk);
            if (auto reply = ip->feed(chunk)) postToUi(life, [this, reply = *reply] { dealRecvString(reply); });
        },
        [this, life, ack = ack_](std::uint64_t connection, const std::string& reason) {
            ack->cancel();  // a send waiting for an answer ends now
            postToUi(life, [this, connection, reason] { onLinkEnded(connection, reason); });
        });

    updateUI();
    finishScaffold(makeConsoleTarget(liveness(), console_ctrl));
}

WiFiFrame::~WiFiFrame() {
    stopWaits();
    com_->disconnect();
}

void WiFiFrame::show(const char* message) { dialogs().showMessage(this, tr(message), kCaption); }

void WiFiFrame::show(const Message& message) { dialogs().showMessage(this, render(message), kCaption); }

void WiFiFrame::stopWaits() {
    ip_->stop();
    ipTimer_.Stop();
    if (sendStop_) *sendStop_ = true;
    ack_->cancel();  // the sending worker ends at once; its report comes back to the UI thread
}

void WiFiFrame::updateUI() {
    const bool open = com_->isOpen();
    const wxColour text = open ? palette::white : wxColour("#d5d4d4");
    paintButton(button_2, open ? palette::action : wxColour("#1cadae"), text);
    paintButton(button_3, open ? palette::green : wxColour("#30b515"), text);
    paintButton(button_4, open ? palette::action : wxColour("#1cadae"), text);
}

void WiFiFrame::OnConnectButton() {
    stopWaits();
    std::optional<Message> failure = link_controls->toggle(*com_, "?\n", [this] { console_ctrl->Clear(); });
    updateUI();
    if (failure) show(*failure);
}

void WiFiFrame::onLinkEnded(std::uint64_t connection, const std::string& reason) {
    if (connection == 0 || com_->connection() != connection) return;  // an older link, already closed
    stopWaits();
    com_->disconnect();
    link_controls->showConnected(false);
    updateUI();
    const Message message{{"与控制板的连接已断开", true}, {"\n" + reason, false}};
    outLine(toUtf8(render(message)));
    show(message);
}

bool WiFiFrame::sendData(const std::string& text) {
    try {
        return com_->sendData(text);
    } catch (const std::exception& e) {
        outLine(e.what());
        return false;
    }
}

void WiFiFrame::OnGetLocalWifiButton() {
    // The system tools may take a moment (the keychain may even ask the user): run them
    // off the UI thread and fill the entries when they are done.
    std::thread([this, life = liveness()] {
        std::optional<WifiCredentials> wifi = readLocalWifi();
        postToUi(life, [this, wifi = std::move(wifi)] {
            if (!wifi) return show("获取失败，请手动输入wifi名称/密码");
            // A name or key the board could not take is not filled in: say why instead.
            for (auto [text, password] : {std::pair{&wifi->name, false}, std::pair{&wifi->key, true}})
                if (auto problem = describeWifiTextCheck(lumaret::validateWIFI(*text), password)) return show(*problem);
            staticText_wifiname_ctrl->SetValue(u8(wifi->name));
            staticText_wifipass_ctrl->SetValue(u8(wifi->key));
        });
    }).detach();
}

bool WiFiFrame::validateWIFI(const wxString& text, bool password) {
    const std::optional<Message> problem = describeWifiTextCheck(lumaret::validateWIFI(toUtf8(text)), password);
    if (problem) show(*problem);
    return !problem;
}

void WiFiFrame::OnwifiButton() {
    if (!com_->isOpen()) return show("请先连接");
    if (sendingWifi_) return show(kWaitForSending);
    const wxString name = staticText_wifiname_ctrl->GetValue();
    const wxString password = staticText_wifipass_ctrl->GetValue();
    if (name.empty()) return show("请先填写wifi名称");
    if (password.empty()) return show("请先填写wifi密码");
    if (!validateWIFI(name, false) || !validateWIFI(password, true)) return;
    ip_->stop();
    ipTimer_.Stop();
    staticText_IP->Clear();
    startSending(wifiJoinCommands(toUtf8(name), toUtf8(password)));
}

void WiFiFrame::startSending(std::vector<WifiCommand> commands) {
    sendingWifi_ = true;
    auto stop = std::make_shared<std::atomic<bool>>(false);
    sendStop_ = stop;
    std::thread([this, life = liveness(), link = com_, ack = ack_, stop, commands = std::move(commands),
                 timeouts = timeouts] {
        const WifiSendOutcome outcome = sendWifiCommands(
            commands, [&](const std::string& line) { return !*stop && link->sendData(line); }, *ack, timeouts);
        postToUi(life, [this, outcome, stop] {
            sendingWifi_ = false;
            if (sendStop_ == stop) sendStop_.reset();
            if (!*stop) finishSending(outcome);  // a disconnect ended it: nothing to report
        });
    }).detach();
}

void WiFiFrame::finishSending(const WifiSendOutcome& outcome) {
    if (outcome.kind == WifiSendOutcome::Kind::SendFailed) outLine(outcome.detail);
    if (outcome.kind == WifiSendOutcome::Kind::AllOk) {
        // The board's "ok" lines, said in words.
        wxString line = tr("控制板已接受WiFi设置，正在连接 ") + staticText_wifiname_ctrl->GetValue();
        const wxString so_far = console_ctrl->GetValue();
        if (!so_far.empty() && !so_far.EndsWith("\n")) line = "\n" + line;
        console_ctrl->AppendText(line + "\n");
    }
    if (auto message = describeWifiSendOutcome(outcome)) show(*message);
}

void WiFiFrame::OnGetIPButton() {
    if (!com_->isOpen()) return show("请先连接");
    if (sendingWifi_) return show(kWaitForSending);
    ip_->start();
    if (sendData(std::string(kGetIpLine)))
        ipTimer_.StartOnce(static_cast<int>(timeouts.address.count()));
    else
        ip_->stop();  // the port's error text is in the console already
}

void WiFiFrame::OnIpTimeout() {
    if (ip_->expire()) show(describeIpFailure(std::nullopt));
}

void WiFiFrame::dealRecvString(const IpReply& reply) {
    if (!ip_->waiting()) ipTimer_.Stop();
    if (reply.refused()) return show(describeIpFailure(reply.error));
    const std::string& ip = reply.address;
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
    if (!copyToClipboard(ip)) return show("无法打开粘贴板，IP没有复制");
    show("已复制IP到粘贴板");
}

void WiFiFrame::OnCloseWindow() {
    stopWaits();
    com_->disconnect();
    returnHome(this);
}

}  // namespace lumaret
