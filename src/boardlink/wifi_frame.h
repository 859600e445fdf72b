#pragma once
// The Wi-Fi setup window: gives the board a network name and password, makes it join
// as a station, reads back the address it got and copies it to the clipboard.

#include <memory>
#include <string>

#include <wx/textctrl.h>

#include "app/frame_scaffold_ui.h"
#include "boardlink/board_link.h"
#include "boardlink/link_answers.h"
#include "boardlink/link_controls_ui.h"

namespace lumaret {

class WiFiFrame : public ScaffoldFrame {
public:
    WiFiFrame();
    ~WiFiFrame() override;

    std::unique_ptr<LinkControls> link_controls;
    wxStaticText* staticText_Com1 = nullptr;
    wxChoice* choice_Com1 = nullptr;
    wxButton* button_status1 = nullptr;
    wxButton* button_stop = nullptr;
    wxStaticText* staticText_wifiname = nullptr;
    wxTextCtrl* staticText_wifiname_ctrl = nullptr;
    wxStaticText* staticText_wifipass = nullptr;
    wxTextCtrl* staticText_wifipass_ctrl = nullptr;
    wxButton* button_5 = nullptr;  // "本机WiFi名称/密码"
    wxButton* button_2 = nullptr;  // "连接WiFi"
    wxButton* button_3 = nullptr;  // "获取IP"
    wxTextCtrl* staticText_IP = nullptr;
    wxButton* button_4 = nullptr;  // "复制IP"
    wxTextCtrl* console_ctrl = nullptr;

    bool isGettingIP() const { return ip_->waiting(); }
    bool isConnected() const { return com_->isOpen(); }

    void OnConnectButton();
    void OnGetLocalWifiButton();
    void OnwifiButton();
    void OnGetIPButton();
    void OnCopyIPButton();
    void OnCloseWindow();
    bool validateWIFI(const wxString& text);
    void updateUI();
    void refresh_serial_ports() { link_controls->fillPorts(); }

private:
    void sendData(const std::string& text);
    // On the UI thread: the address found in the answer to "[ESP111]".
    void dealRecvString(const std::string& ip);
    void show(const char* message);

    std::shared_ptr<BoardLink> com_;
    std::shared_ptr<IpAnswer> ip_ = std::make_shared<IpAnswer>();
};

}  // namespace lumaret
