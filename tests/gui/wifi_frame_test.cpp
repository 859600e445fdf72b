// The Wi-Fi setup window against the simulated Grbl board.
#include <cstdlib>

#include <wx/choice.h>
#include <wx/textctrl.h>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>

#include "widgets/i18n_ui.h"
#include "shell/main_frame.h"
#include "boardlink/board_link.h"
#include "widgets/message_ui.h"
#include "frames/wifi_frame.h"
#include "widgets/port_choice_ui.h"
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
        {frame->staticText_Com1, {40, 35}, {50, 35}},       {frame->button_status1, {260, 35}, {120, 30}},
        {frame->button_stop, {260, 35}, {120, 30}},         {frame->staticText_wifiname_ctrl, {140, 115}, {240, 33}},
        {frame->staticText_wifipass_ctrl, {140, 160}, {240, 33}}, {frame->button_5, {40, 210}, {170, 30}},
        {frame->button_2, {222, 210}, {155, 30}},           {frame->button_3, {40, 260}, {80, 33}},
        {frame->staticText_IP, {130, 260}, {150, 33}},      {frame->button_4, {290, 260}, {90, 33}},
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
    EXPECT_EQ(frame->staticText_wifiname_ctrl->GetToolTipText(), tr("只能输入英文字母、数字、空格和英文符号（? ! ~ 除外），长度不能超过32位"));
    EXPECT_EQ(messageOf(frame->button_2), tr("请先连接"));
    EXPECT_EQ(messageOf(frame->button_3), tr("请先连接"));
    EXPECT_EQ(messageOf(frame->button_4), tr("请先获取IP"));
}

// In English every button keeps the window's font (no label shrunk to fit) and the
// address field keeps a gap before its button.
TEST_F(WiFiFrameTest, EnglishLabelsKeepTheirFontAndTheAddressFieldItsGap) {
    writeLanguageFile("en");
    WiFiFrame* frame = openWindow();
    const int points = frame->button_2->GetFont().GetPointSize();
    for (wxButton* b : {frame->button_status1, frame->button_stop, frame->button_3, frame->button_4})
        EXPECT_EQ(b->GetFont().GetPointSize(), points) << toUtf8(b->GetLabel());
    const wxRect ip = frame->staticText_IP->GetRect();
    EXPECT_GE(frame->button_4->GetPosition().x - ip.GetRight(), 8);
    EXPECT_LE(frame->button_4->GetRect().GetRight(), frame->button_2->GetRect().GetRight() + 3)
        << "the button stays inside the column";
}

TEST_F(WiFiFrameTest, FromConnectToCopiedAddress) {
    WiFiFrame* frame = openWindow();
    frame->console_ctrl->AppendText("left over\n");
    connect(frame);
    EXPECT_EQ(console(frame), "<Idle|MPos:0.000,0.000,0.000|FS:0,0>\r\nok\r\n") << "connecting empties the console";
    EXPECT_EQ(frame->button_2->GetBackgroundColour(), wxColour("#1fbfc0"));
    EXPECT_EQ(frame->button_3->GetBackgroundColour(), wxColour("#39d919"));
    EXPECT_EQ(frame->button_4->GetForegroundColour(), wxColour("#ffffff"));

    frame->staticText_wifiname_ctrl->SetValue("TP-LINK_5G");
    frame->staticText_wifipass_ctrl->SetValue("Sunny 2024@#;(x)");
    frame->staticText_IP->SetValue("10.0.0.1");
    click(frame->button_2);
    EXPECT_EQ(frame->staticText_IP->GetValue(), "") << "sending the settings empties the IP field";
    ASSERT_TRUE(pumpUntil([&] { return !frame->isSendingWifi(); }));
    EXPECT_TRUE(fakeDialogs().messages.empty());
    // Beyond the board's "ok" lines, the console says in words that it took the settings.
    EXPECT_NE(console(frame).find(toUtf8(tr("控制板已接受WiFi设置，正在连接 ")) + "TP-LINK_5G\n"), std::string::npos)
        << console(frame);
    std::vector<std::string> expected = {"?", "[ESP100]TP-LINK_5G", "[ESP101]Sunny 2024@#;(x)", "[ESP110]STA",
                                         "[ESP131]8080", "[ESP115]ON"};
    EXPECT_EQ(board->received(), expected);
    EXPECT_EQ(board->wifiName(), "TP-LINK_5G");
    EXPECT_EQ(messageOf(frame->button_4), tr("请先获取IP"));

    click(frame->button_3);
    // (the board may answer before the click returns, so the flag is not looked at here)
    ASSERT_TRUE(pumpUntil([&] { return !frame->staticText_IP->GetValue().empty(); }));
    EXPECT_EQ(frame->staticText_IP->GetValue(), "192.168.1.57");
    EXPECT_FALSE(frame->isGettingIP());
    EXPECT_EQ(messageOf(frame->button_4), tr("已复制IP到粘贴板"));
    EXPECT_EQ(clipboardText(), "192.168.1.57");
    pumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(console(frame).find("Sunny 2024"), std::string::npos) << "the password never shows";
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
        lumaret::Message message;
    };
    const std::string long33(33, 'a');
    const std::vector<Case> cases = {
        {"", "pass1234", {{"请先填写wifi名称", true}}},
        {"Home", "", {{"请先填写wifi密码", true}}},
        {long33.c_str(), "pass1234", {{"wifi名称或密码长度不能超过32位", true}}},
        {"Home", long33.c_str(), {{"wifi名称或密码长度不能超过32位", true}}},
        // The name fails: the password is not tested, and one message names the character.
        {"家里网络", "pässwörd", {{"wifi名称只能使用英文字母、数字、空格和英文符号，不能使用 ", true}, {"“家” (U+5BB6)", false}}},
        {"CMCC-xyz", "pässwörd",
         {{"wifi密码只能使用英文字母、数字、空格和英文符号，第 ", true}, {"2", false}, {" 个字符不符合", true}}},
        // The board acts on ? ! ~ wherever they come: they would never arrive.
        {"Cafe!", "pass1234", {{"wifi名称不能使用控制板的实时命令符号（? ! ~）：", true}, {"“!” (U+0021)", false}}},
        {"CMCC-xyz", "Sunny2024~",
         {{"wifi密码的第 ", true}, {"10", false}, {" 个字符是控制板的实时命令符号（? ! ~），不能使用", true}}},
    };
    for (auto& c : cases) {
        frame->staticText_wifiname_ctrl->SetValue(u8(c.name));
        frame->staticText_wifipass_ctrl->SetValue(u8(c.password));
        const wxString shown = messageOf(frame->button_2);
        EXPECT_EQ(shown, render(c.message)) << c.name << " / " << c.password;
        EXPECT_EQ(shown.Find(u8("ä")), wxNOT_FOUND) << "a password character is never shown";
    }
    pumpFor(std::chrono::milliseconds(100));
    EXPECT_EQ(board->received(), std::vector<std::string>{"?"}) << "nothing is sent after a failed test";
}

// The lines go out one by one: a board that stores slowly loses none, a refusal is
// named, and a board without the Wi-Fi commands gets one line and one clear message.
TEST_F(WiFiFrameTest, EachCommandLineWaitsForItsAnswer) {
    struct Case {
        const char* what;
        GrblSimOptions options;
        std::size_t linesSent;  // after "?"
        lumaret::Message message;  // none when empty
    };
    GrblSimOptions storing, plainGrbl, refusing;
    storing.storeDelay = std::chrono::milliseconds(50);
    plainGrbl.espCommands = false;
    refusing.errors["[ESP101]"] = 2;
    const std::vector<Case> cases = {
        {"storing slowly", storing, 5, {}},
        {"without [ESP] commands", plainGrbl, 1,
         {{"控制板的固件不认识WiFi设置命令（[ESP…]），不能在这里设置WiFi", true}}},
        {"refusing the password", refusing, 2,
         {{"WiFi设置失败，控制板拒绝了命令 ", true}, {"[ESP101]", false}, {"，回答 ", true}, {"error:2", false},
          {" (", false}, {"Missing or badly formatted number", true}, {")", false}}},
    };
    const std::string password = "k3y`'\"{}|\\ ";
    const std::vector<std::string> all = {"?", "[ESP100]ChinaNet-ab12", "[ESP101]" + password, "[ESP110]STA",
                                          "[ESP131]8080", "[ESP115]ON"};
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        fakeDialogs().messages.clear();
        WiFiFrame* frame = openWindow(c.options);
        connect(frame);
        frame->staticText_wifiname_ctrl->SetValue("ChinaNet-ab12");
        frame->staticText_wifipass_ctrl->SetValue(password);
        click(frame->button_2);
        EXPECT_TRUE(frame->isSendingWifi());
        ASSERT_TRUE(pumpUntil([&] { return !frame->isSendingWifi(); }));
        EXPECT_EQ(board->received(), std::vector<std::string>(all.begin(), all.begin() + 1 + c.linesSent));
        EXPECT_EQ(board->droppedBytes(), 0u) << "no line arrived while the board was storing";
        if (c.message.empty()) {
            EXPECT_TRUE(fakeDialogs().messages.empty());
        } else {
            ASSERT_EQ(fakeDialogs().messages.size(), 1u);
            EXPECT_EQ(fakeDialogs().messages[0].text, render(c.message));
        }
        const std::string text = console(frame);
        EXPECT_EQ(text.find("error:1"), text.rfind("error:1")) << "at most one refusal in the console";
        click(frame->button_stop);
        frame->Destroy();
        pumpFor(std::chrono::milliseconds(20));
    }
}

// "获取IP" ends: with the address, with the board's refusal at once, or after its
// bound with a message.
TEST_F(WiFiFrameTest, TheWaitForTheAddressEndsWithAMessage) {
    struct Case {
        const char* what;
        GrblSimOptions options;
        std::chrono::milliseconds bound;  // long where the answer must end the wait first
        lumaret::Message message;
    };
    GrblSimOptions plainGrbl, refusing;
    plainGrbl.espCommands = false;
    refusing.errors["[ESP111]"] = 3;
    const std::vector<Case> cases = {
        {"silent board", {}, std::chrono::milliseconds(300), {{"获取IP失败，控制板在限定时间内没有发来IP地址", true}}},
        {"without [ESP] commands", plainGrbl, std::chrono::minutes(10),
         {{"控制板的固件不认识WiFi设置命令（[ESP…]），不能在这里设置WiFi", true}}},
        {"refusing", refusing, std::chrono::minutes(10),
         {{"获取IP失败，控制板拒绝了命令 ", true}, {"[ESP111]", false}, {"，回答 ", true}, {"error:3", false},
          {" (", false}, {"'$' command not recognised or not supported", true}, {")", false}}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        fakeDialogs().messages.clear();
        WiFiFrame* frame = openWindow(c.options);
        frame->timeouts.address = c.bound;
        connect(frame);
        if (c.bound < std::chrono::seconds(1)) board->setSilent(true);
        click(frame->button_3);  // (a board that answers may do so before the click returns)
        ASSERT_TRUE(pumpUntil([&] { return !fakeDialogs().messages.empty(); }));
        EXPECT_EQ(fakeDialogs().messages[0].text, render(c.message));
        EXPECT_FALSE(frame->isGettingIP());
        EXPECT_EQ(frame->staticText_IP->GetValue(), "");
        pumpFor(std::chrono::milliseconds(50));
        EXPECT_EQ(fakeDialogs().messages.size(), 1u) << "one message per press";
        click(frame->button_stop);
        frame->Destroy();
        pumpFor(std::chrono::milliseconds(20));
    }
}

TEST_F(WiFiFrameTest, ACopyThatFailsSaysSo) {
    WiFiFrame* frame = openWindow();
    connect(frame);
    click(frame->button_3);
    ASSERT_TRUE(pumpUntil([&] { return !frame->staticText_IP->GetValue().empty(); }));
    std::vector<wxString> placed;
    frame->copyToClipboard = [&](const wxString& text) {
        placed.push_back(text);
        return false;  // the clipboard could not be opened
    };
    EXPECT_EQ(messageOf(frame->button_4), tr("无法打开粘贴板，IP没有复制"));
    frame->copyToClipboard = [&](const wxString& text) {
        placed.push_back(text);
        return true;
    };
    EXPECT_EQ(messageOf(frame->button_4), tr("已复制IP到粘贴板"));
    EXPECT_EQ(placed, (std::vector<wxString>{"192.168.1.57", "192.168.1.57"}));
}

// While the lines go out the buttons that send wait their turn; a disconnect ends the
// sending at once and without a message.
TEST_F(WiFiFrameTest, SendingWaitsForItsTurnAndEndsOnDisconnect) {
    WiFiFrame* frame = openWindow();
    frame->timeouts.answer = std::chrono::minutes(10);
    connect(frame);
    board->setSilent(true);
    frame->staticText_wifiname_ctrl->SetValue("CMCC-xyz");
    frame->staticText_wifipass_ctrl->SetValue("pass word");
    click(frame->button_2);
    ASSERT_TRUE(board->waitForLines(2, std::chrono::seconds(5)));
    EXPECT_TRUE(frame->isSendingWifi());
    EXPECT_EQ(messageOf(frame->button_2), tr("请等待WiFi设置发送完毕"));
    EXPECT_EQ(messageOf(frame->button_3), tr("请等待WiFi设置发送完毕"));
    click(frame->button_stop);
    ASSERT_TRUE(pumpUntil([&] { return !frame->isSendingWifi(); }));
    pumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(fakeDialogs().messages.size(), 2u) << "no message for a sending the user ended";
    EXPECT_EQ(board->received(), (std::vector<std::string>{"?", "[ESP100]CMCC-xyz"}));

    board->setSilent(false);  // connecting again: sending works as before
    connect(frame);
    click(frame->button_2);
    ASSERT_TRUE(pumpUntil([&] { return !frame->isSendingWifi(); }));
    EXPECT_EQ(board->received().back(), "[ESP115]ON");
    EXPECT_EQ(fakeDialogs().messages.size(), 2u);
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
    // What the PC's Wi-Fi gives passes the tests and goes out as it is.
    connect(frame);
    click(frame->button_2);
    ASSERT_TRUE(pumpUntil([&] { return !frame->isSendingWifi(); }));
    EXPECT_TRUE(fakeDialogs().messages.empty());
    EXPECT_EQ(board->wifiName(), "Home:Net 5G");

    setenv("LUMARET_FAKE_WIFI", "wired", 1);
    frame->staticText_wifiname_ctrl->SetValue("Typed");
    click(frame->button_5);
    ASSERT_TRUE(pumpUntil([&] { return !fakeDialogs().messages.empty(); }));
    EXPECT_EQ(fakeDialogs().messages[0].text, tr("获取失败，请手动输入wifi名称/密码"));
    EXPECT_EQ(frame->staticText_wifiname_ctrl->GetValue(), "Typed") << "the entries stay as they were";
}

// An unplugged board ends the reader: the window says so (console and message) and
// goes back to its disconnected state instead of showing a dead link as connected.
TEST_F(WiFiFrameTest, ALostBoardIsAnnouncedAndTheWindowDisconnects) {
    WiFiFrame* frame = openWindow();
    connect(frame);
    board->hangUp();
    ASSERT_TRUE(pumpUntil([&] { return !fakeDialogs().messages.empty(); }));
    EXPECT_TRUE(fakeDialogs().messages[0].text.StartsWith(tr("与控制板的连接已断开") + "\n"))
        << fakeDialogs().messages[0].text;
    EXPECT_EQ(fakeDialogs().messages[0].caption, "WiFi Configuration Tool");
    EXPECT_FALSE(frame->isConnected());
    EXPECT_TRUE(frame->button_status1->IsShown());
    EXPECT_FALSE(frame->button_stop->IsShown());
    EXPECT_EQ(frame->button_3->GetBackgroundColour(), wxColour("#30b515"));
    EXPECT_NE(console(frame).find(BoardLink::kPortLostLine), std::string::npos);
    EXPECT_NE(console(frame).find(toUtf8(tr("与控制板的连接已断开"))), std::string::npos);
    EXPECT_EQ(messageOf(frame->button_3), tr("请先连接"));
}

// A port that cannot be opened (gone, busy, not a serial port) is named with the reason.
TEST_F(WiFiFrameTest, APortThatCannotBeOpenedIsShown) {
    WiFiFrame* frame = openWindow();
    const std::string port = board->portPath();
    board.reset();  // the device is gone
    const wxString shown = messageOf(frame->button_status1);
    EXPECT_TRUE(shown.StartsWith(tr("无法打开串口 ") + u8(port) + "\n")) << shown;
    EXPECT_FALSE(frame->isConnected());
    EXPECT_TRUE(frame->button_status1->IsShown());
}

// The PC's Wi-Fi with a password the board could not take is not filled in: the user is told why.
TEST_F(WiFiFrameTest, ThePcsWifiWithARealtimeCharacterIsNotFilledIn) {
    setenv("PATH", (std::string(LUMARET_FIXTURES_DIR) + "/bin:/usr/bin:/bin").c_str(), 1);
    setenv("LUMARET_FAKE_WIFI", "bang", 1);  // the key ends in "!"
    WiFiFrame* frame = openWindow();
    click(frame->button_5);
    ASSERT_TRUE(pumpUntil([&] { return !fakeDialogs().messages.empty(); }));
    EXPECT_EQ(fakeDialogs().messages[0].text,
              render({{"wifi密码的第 ", true}, {"14", false}, {" 个字符是控制板的实时命令符号（? ! ~），不能使用", true}}));
    EXPECT_EQ(frame->staticText_wifiname_ctrl->GetValue(), "");
    EXPECT_EQ(frame->staticText_wifipass_ctrl->GetValue(), "");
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
