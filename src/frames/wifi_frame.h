#pragma once
// The Wi-Fi setup window: gives the board a network name and password, makes it join
// as a station, reads back the address it got and copies it to the clipboard.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <wx/textctrl.h>
#include <wx/timer.h>

#include "widgets/frame_scaffold_ui.h"
#include "boardlink/board_link.h"
#include "boardlink/link_answers.h"
#include "widgets/link_controls_ui.h"
#include "boardlink/wifi_commands.h"

namespace lumaret {

class WiFiFrame : public ScaffoldFrame {
public:
    WiFiFrame();
    ~WiFiFrame() override;

    std::unique_ptr<LinkControls> link_controls;
    wxStaticTextBase* staticText_Com1 = nullptr;
    wxChoice* choice_Com1 = nullptr;
    wxButton* button_status1 = nullptr;
    wxButton* button_stop = nullptr;
    wxStaticTextBase* staticText_wifiname = nullptr;
    wxTextCtrl* staticText_wifiname_ctrl = nullptr;
    wxStaticTextBase* staticText_wifipass = nullptr;
    wxTextCtrl* staticText_wifipass_ctrl = nullptr;
    wxButton* button_5 = nullptr;  // "本机WiFi名称/密码"
    wxButton* button_2 = nullptr;  // "连接WiFi"
    wxButton* button_3 = nullptr;  // "获取IP"
    wxTextCtrl* staticText_IP = nullptr;
    wxButton* button_4 = nullptr;  // "复制IP"
    wxTextCtrl* console_ctrl = nullptr;

    bool isGettingIP() const { return ip_->waiting(); }
    bool isConnected() const { return com_->isOpen(); }
    // From "连接WiFi" until the last command line was answered (or the sending ended).
    bool isSendingWifi() const { return sendingWifi_; }

    // How long the board may take to answer (tests shorten them).
    WifiTimeouts timeouts;
    // Places a text on the system clipboard; false when the clipboard could not be
    // opened. Tests replace it (the desktop's clipboard is outside the program).
    std::function<bool(const wxString&)> copyToClipboard;

    void OnConnectButton();
    void OnGetLocalWifiButton();
    void OnwifiButton();
    void OnGetIPButton();
    void OnCopyIPButton();
    void OnCloseWindow();
    // Tests a name or (`password`) a password; shows the message and answers false when it fails.
    bool validateWIFI(const wxString& text, bool password);
    void updateUI();
    void refresh_serial_ports() { link_controls->fillPorts(); }

private:
    // False when the port is closed or the write failed (its error text goes to the console).
    bool sendData(const std::string& text);
    // On the UI thread: the answer to "[ESP111]" (the address or a refusal).
    void dealRecvString(const IpReply& reply);
    void OnIpTimeout();
    // Sends the command lines one by one on a worker; the outcome comes back to the UI thread.
    void startSending(std::vector<WifiCommand> commands);
    void finishSending(const WifiSendOutcome& outcome);
    // A connect, disconnect or close ends both waits.
    void stopWaits();
    void show(const char* message);
    void show(const Message& message);

    std::shared_ptr<BoardLink> com_;
    std::shared_ptr<IpAnswer> ip_ = std::make_shared<IpAnswer>();
    std::shared_ptr<AckWaiter> ack_ = std::make_shared<AckWaiter>();
    // Set to stop the running send; a new one per send.
    std::shared_ptr<std::atomic<bool>> sendStop_;
    bool sendingWifi_ = false;
    wxTimer ipTimer_;
};

}  // namespace lumaret
