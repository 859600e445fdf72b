// The Wi-Fi setup window against the simulated Grbl board.
#include <cstdlib>

#include <wx/choice.h>
#include <wx/textctrl.h>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>

#include "app/i18n_ui.h"
#include "app/main_frame.h"
#include "boardlink/board_link.h"
#include "boardlink/wifi_frame.h"
#include "app/port_choice_ui.h"
#include "gui_harness.h"
#include "sim/grbl_sim.h"

namespace lumaret::test {
namespace {

using sim::GrblSim;
using sim::GrblSimOptions;

class WiFiFrameTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    }
    void TearDown() override {
        unsetenv("LUMARET_EXTRA_PORTS");
        unsetenv("LUMARET_FAKE_WIFI");
        setenv("PATH", oldPath_.c_str(), 1);
        GuiTest::TearDown();
    }

    WiFiFrame* openWindow(GrblSimOptions options = {}) {
        board = std::make_unique<GrblSim>(options);
        setenv("LUMARET_EXTRA_PORTS", board->portPath().c_str(), 1);
        auto* frame = new WiFiFrame();
        frame->Show();
        EXPECT_TRUE(dynamic_cast<PortChoice&>(*frame->choice_Com1).selectPort(board->portPath()));
        return frame;
    }
    void connect(WiFiFrame* frame) {
        click(frame->button_status1);
        ASSERT_TRUE(frame->isConnected());
        ASSERT_TRUE(pumpUntil([&] { return console(frame).find("ok\r\n") != std::string::npos; }));
    }
    static std::string console(WiFiFrame* frame) { return toUtf8(frame->console_ctrl->GetValue()); }
    // Presses `button` and returns the one message it shows.
    wxString messageOf(wxButton* button) {
        std::size_t before = fakeDialogs().messages.size();
        click(button);
        EXPECT_EQ(fakeDialogs().messages.size(), before + 1);
        if (fakeDialogs().messages.size() != before + 1) return {};
        EXPECT_EQ(fakeDialogs().messages.back().caption, "WiFi Configuration Tool");
        return fakeDialogs().messages.back().text;
    }
    static std::string clipboardText() {
        std::string text;
        if (wxTheClipboard->Open()) {
            wxTextDataObject data;
            if (wxTheClipboard->GetData(data)) text = toUtf8(data.GetText());
            wxTheClipboard->Close();
        }
        return text;
    }

    std::unique_ptr<GrblSim> board;

private:
    std::string oldPath_;
};

TEST_F(WiFiFrameTest, OpensDisconnectedWithItsControlsInPlace) {
    WiFiFrame* frame = openWindow();
    EXPECT_EQ(frame->GetTitle(), "WiFi Configuration Tool");
    EXPECT_EQ(frame->GetName(), "WiFiFrame");
    EXPECT_EQ(frame->GetSize(), wxSize(450, 600));
    EXPECT_EQ(frame->GetMaxSize(), wxSize(450, 600));
    struct Place {
        wxWindow* control;
        wxPoint pos;
        wxSize size;
    };
    const Place places[] = {
        {frame->staticText_Com1, {40, 35}, {50, 35}},       {frame->button_status1, {280, 35}, {100, 30}},
        {frame->button_stop, {280, 35}, {100, 30}},         {frame->staticText_wifiname_ctrl, {140, 115}, {240, 33}},
        {frame->staticText_wifipass_ctrl, {140, 160}, {240, 33}}, {frame->button_5, {40, 210}, {170, 30}},
        {frame->button_2, {222, 210}, {155, 30}},           {frame->button_3, {40, 260}, {80, 33}},
        {frame->staticText_IP, {130, 260}, {170, 33}},      {frame->button_4, {300, 260}, {75, 33}},
        {frame->console_ctrl, {20, 330}, {380, 200}},
    };
    for (auto& p : places) {
        EXPECT_EQ(p.control->GetPosition(), p.pos) << p.control->GetName();
        EXPECT_EQ(p.control->GetSize(), p.size) << p.control->GetName();
    }
    EXPECT_EQ(frame->choice_Com1->GetPosition(), wxPoint(100, 35));
    EXPECT_TRUE(frame->staticText_wifipass_ctrl->HasFlag(wxTE_PASSWORD));
    EXPECT_FALSE(frame->staticText_IP->IsEditable());
    EXPECT_TRUE(frame->button_status1->IsShown());
    EXPECT_FALSE(frame->button_stop->IsShown());
    EXPECT_EQ(frame->button_2->GetBackgroundColour(), wxColour("#1cadae"));
    EXPECT_EQ(frame->button_3->GetBackgroundColour(), wxColour("#30b515"));
    EXPECT_EQ(frame->button_4->GetForegroundColour(), wxColour("#d5d4d4"));
    EXPECT_EQ(frame->staticText_wifiname_ctrl->GetToolTipText(), tr("只能输入英文字母和数字，长度不能超过32位"));
    EXPECT_EQ(messageOf(frame->button_2), tr("请先连接"));
    EXPECT_EQ(messageOf(frame->button_3), tr("请先连接"));
    EXPECT_EQ(messageOf(frame->button_4), tr("请先获取IP"));
}

TEST_F(WiFiFrameTest, FromConnectToCopiedAddress) {
    WiFiFrame* frame = openWindow();
    frame->console_ctrl->AppendText("left over\n");
    connect(frame);
    EXPECT_EQ(console(frame), "<Idle|MPos:0.000,0.000,0.000|FS:0,0>\r\nok\r\n") << "connecting empties the console";
    EXPECT_EQ(frame->button_2->GetBackgroundColour(), wxColour("#1fbfc0"));
    EXPECT_EQ(frame->button_3->GetBackgroundColour(), wxColour("#39d919"));
    EXPECT_EQ(frame->button_4->GetForegroundColour(), wxColour("#ffffff"));

    frame->staticText_wifiname_ctrl->SetValue("HomeNet5G");
    frame->staticText_wifipass_ctrl->SetValue("Sunny2024pass");
    frame->staticText_IP->SetValue("10.0.0.1");
    click(frame->button_2);
    EXPECT_TRUE(fakeDialogs().messages.empty());
    EXPECT_EQ(frame->staticText_IP->GetValue(), "") << "sending the settings empties the IP field";
    ASSERT_TRUE(board->waitForLines(6, std::chrono::seconds(5)));
    std::vector<std::string> expected = {"?", "[ESP100]HomeNet5G", "[ESP101]Sunny2024pass", "[ESP110]STA",
                                         "[ESP131]8080", "[ESP115]ON"};
    EXPECT_EQ(board->received(), expected);
    EXPECT_EQ(board->wifiName(), "HomeNet5G");
    EXPECT_EQ(messageOf(frame->button_4), tr("请先获取IP"));

    click(frame->button_3);
    // (the board may answer before the click returns, so the flag is not looked at here)
    ASSERT_TRUE(pumpUntil([&] { return !frame->staticText_IP->GetValue().empty(); }));
    EXPECT_EQ(frame->staticText_IP->GetValue(), "192.168.1.57");
    EXPECT_FALSE(frame->isGettingIP());
    EXPECT_EQ(messageOf(frame->button_4), tr("已复制IP到粘贴板"));
    EXPECT_EQ(clipboardText(), "192.168.1.57");
    pumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(console(frame).find("Sunny2024pass"), std::string::npos) << "the password never shows";
    EXPECT_EQ(console(frame).find(toUtf8(tr("这是控制板自己的热点地址，它没有连上WiFi网络"))), std::string::npos);
}

TEST_F(WiFiFrameTest, TheBoardsOwnHotspotAddressGetsANoteInTheConsole) {
    GrblSimOptions options;
    options.joined = false;
    options.chunkSize = 4;
    WiFiFrame* frame = openWindow(options);
    connect(frame);
    click(frame->button_3);
    ASSERT_TRUE(pumpUntil([&] { return !frame->staticText_IP->GetValue().empty(); }));
    EXPECT_EQ(frame->staticText_IP->GetValue().Trim(), "192.168.4.1");
    const std::string note = toUtf8(tr("这是控制板自己的热点地址，它没有连上WiFi网络"));
    ASSERT_TRUE(pumpUntil([&] { return console(frame).find("ok\r\n192.168.4.1") != std::string::npos &&
                                       console(frame).find(note) != std::string::npos; }));
    std::string text = console(frame);
    EXPECT_EQ(text.find(note), text.rfind(note)) << "one line";
    EXPECT_EQ(text[text.find(note) - 1], '\n') << "on a line of its own";
}

TEST_F(WiFiFrameTest, NameAndPasswordTestsShowOneMessageEach) {
    WiFiFrame* frame = openWindow();
    connect(frame);
    struct Case {
        const char* name;
        const char* password;
        const char* message;
    };
    const std::string long33(33, 'a');
    const std::vector<Case> cases = {
        {"", "pass1234", "请先填写wifi名称"},
        {"Home", "", "请先填写wifi密码"},
        {long33.c_str(), "pass1234", "wifi名称或密码长度不能超过32位"},
        {"Home-Net", "bad pass", "wifi名称或密码只能输入英文字母和数字"},  // the name fails: the password is not tested
        {"Home", "bad pass", "wifi名称或密码只能输入英文字母和数字"},
        {"家里", "pass1234", "wifi名称或密码只能输入英文字母和数字"},
    };
    for (auto& c : cases) {
        frame->staticText_wifiname_ctrl->SetValue(u8(c.name));
        frame->staticText_wifipass_ctrl->SetValue(u8(c.password));
        EXPECT_EQ(messageOf(frame->button_2), tr(c.message)) << c.name << " / " << c.password;
    }
    pumpFor(std::chrono::milliseconds(100));
    EXPECT_EQ(board->received(), std::vector<std::string>{"?"}) << "nothing is sent after a failed test";
}

TEST_F(WiFiFrameTest, TakesThePcsWifiFromTheSystemTool) {
    setenv("PATH", (std::string(LUMARET_FIXTURES_DIR) + "/bin:/usr/bin:/bin").c_str(), 1);
    setenv("LUMARET_FAKE_WIFI", "home", 1);
    WiFiFrame* frame = openWindow();
    click(frame->button_5);
    ASSERT_TRUE(pumpUntil([&] { return !frame->staticText_wifiname_ctrl->GetValue().empty(); }));
    EXPECT_EQ(frame->staticText_wifiname_ctrl->GetValue(), "Home:Net 5G");
    EXPECT_EQ(frame->staticText_wifipass_ctrl->GetValue(), "Sunny2024pass");
    EXPECT_TRUE(fakeDialogs().messages.empty());
    EXPECT_EQ(console(frame).find("Sunny2024pass"), std::string::npos);

    setenv("LUMARET_FAKE_WIFI", "wired", 1);
    frame->staticText_wifiname_ctrl->SetValue("Typed");
    click(frame->button_5);
    ASSERT_TRUE(pumpUntil([&] { return !fakeDialogs().messages.empty(); }));
    EXPECT_EQ(fakeDialogs().messages[0].text, tr("获取失败，请手动输入wifi名称/密码"));
    EXPECT_EQ(frame->staticText_wifiname_ctrl->GetValue(), "Typed") << "the entries stay as they were";
}

TEST_F(WiFiFrameTest, UnplugShowsThePortLineAndTheNextSendReportsItsError) {
    WiFiFrame* frame = openWindow();
    connect(frame);
    board->hangUp();
    ASSERT_TRUE(pumpUntil([&] { return console(frame).find(BoardLink::kPortLostLine) != std::string::npos; }));
    EXPECT_TRUE(frame->button_stop->IsShown());
    EXPECT_TRUE(frame->isConnected());
    const std::string before = console(frame);
    click(frame->button_3);  // the send fails: its error text goes to the console
    ASSERT_TRUE(pumpUntil([&] { return console(frame).size() > before.size(); }));
    EXPECT_NE(console(frame).find("disconnected", before.size()), std::string::npos) << console(frame);
    EXPECT_TRUE(frame->isConnected()) << "a failed send changes nothing else";

    click(frame->button_stop);
    EXPECT_FALSE(frame->isConnected());
    EXPECT_TRUE(frame->button_status1->IsShown());
    EXPECT_EQ(frame->button_3->GetBackgroundColour(), wxColour("#30b515"));
}

TEST_F(WiFiFrameTest, ClosingStopsTheLinkAndReturnsToTheLauncher) {
    WiFiFrame* frame = openWindow();
    connect(frame);
    click(frame->button_3);
    closeBox(frame);
    ASSERT_TRUE(pumpUntil([] { return findFrame<MainFrame>() != nullptr && findFrame<WiFiFrame>() == nullptr; }));
    pumpFor(std::chrono::milliseconds(100));  // posted calls for the gone window are dropped
}

}  // namespace
}  // namespace lumaret::test
