// Wi-Fi texts (name/password test, address test and read-back), the command lines sent
// to the simulated board, and the readers of the PC's own Wi-Fi, run through fake
// netsh/nmcli programs found on PATH.
#include "boardlink/board_link.h"
#include "boardlink/link_answers.h"
#include "boardlink/wifi_commands.h"
#include "boardlink/wifi_credentials.h"
#include "boardlink/wifi_text.h"
#include "sim/grbl_sim.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace lumaret {
namespace {

std::string repeated(const char* piece, int times) {
    std::string s;
    for (int i = 0; i < times; ++i) s += piece;
    return s;
}

TEST(ValidateWifi, AcceptsOneToThirtyTwoPrintableAsciiCharacters) {
    using Kind = WifiTextCheck::Kind;
    struct Case {
        std::string text;
        Kind kind;
        std::size_t position;  // of the refused character
        char32_t character;
    };
    const std::vector<Case> cases = {
        {"HomeNet5G", Kind::Ok, 0, 0},
        {"TP-LINK_5G", Kind::Ok, 0, 0},
        {"ChinaNet-ab12", Kind::Ok, 0, 0},
        {"CMCC-xyz", Kind::Ok, 0, 0},
        {"Home Net", Kind::Ok, 0, 0},
        {" !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~", Kind::TooLong, 0, 0},  // 33 symbols: length first
        {"\"#$%&'()*+,-./:;<=>@[\\]^_`{|}", Kind::Ok, 0, 0},  // every ASCII symbol but ? ! ~
        // The firmware acts on these wherever they come: they never reach the board.
        {"Sunny2024!", Kind::RealtimeCharacter, 10, U'!'},
        {"Who?", Kind::RealtimeCharacter, 4, U'?'},
        {"~home", Kind::RealtimeCharacter, 1, U'~'},
        {"a", Kind::Ok, 0, 0},
        {std::string(32, 'x'), Kind::Ok, 0, 0},
        {std::string(33, 'x'), Kind::TooLong, 0, 0},
        {repeated("网", 33), Kind::TooLong, 0, 0},  // characters are counted, not bytes
        {repeated("网", 32), Kind::BadCharacter, 1, U'网'},
        {"Café", Kind::BadCharacter, 4, U'é'},  // only a later character is wrong
        {"Home\tNet", Kind::BadCharacter, 5, U'\t'},
        {"Home\x7fNet", Kind::BadCharacter, 5, 0x7F},
        {"ＴＰ-LINK", Kind::BadCharacter, 1, 0xFF34},  // full-width letters look like ASCII
        {"ab\xff", Kind::BadCharacter, 3, 0xFFFD},      // not UTF-8 at all
        {"ab\xe7\xbd", Kind::BadCharacter, 3, 0xFFFD},  // a cut sequence
    };
    for (auto& c : cases) {
        WifiTextCheck check = validateWIFI(c.text);
        EXPECT_EQ(check.kind, c.kind) << c.text;
        if (c.kind != Kind::BadCharacter && c.kind != Kind::RealtimeCharacter) continue;
        EXPECT_EQ(check.position, c.position) << c.text;
        EXPECT_EQ(check.character, c.character) << c.text;
    }
}

TEST(ValidateWifi, MessagesNameTheRefusedCharacterButNeverOneOfThePassword) {
    struct Case {
        const char* text;
        bool password;
        std::string message;
    };
    const Case cases[] = {
        {"家里", false, "wifi名称只能使用英文字母、数字、空格和英文符号，不能使用 “家” (U+5BB6)"},
        {"Home\tNet", false, "wifi名称只能使用英文字母、数字、空格和英文符号，不能使用 U+0009"},
        {"Home\xc2\xa0Net", false, "wifi名称只能使用英文字母、数字、空格和英文符号，不能使用 U+00A0"},
        {"pässwörd", true, "wifi密码只能使用英文字母、数字、空格和英文符号，第 2 个字符不符合"},
        {"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", true, "wifi名称或密码长度不能超过32位"},
        {"Cafe!", false, "wifi名称不能使用控制板的实时命令符号（? ! ~）：“!” (U+0021)"},
        {"secret~1", true, "wifi密码的第 7 个字符是控制板的实时命令符号（? ! ~），不能使用"},
    };
    for (auto& c : cases) {
        auto message = describeWifiTextCheck(validateWIFI(c.text), c.password);
        ASSERT_TRUE(message) << c.text;
        EXPECT_EQ(plainText(*message), c.message);
    }
    EXPECT_FALSE(describeWifiTextCheck(validateWIFI("TP-LINK_5G"), false));
}

TEST(ValidateIp, TakesOnlyDottedQuadsOfBytes) {
    struct Case {
        const char* text;
        bool ip;
    };
    const Case cases[] = {
        {"192.168.4.1", true}, {"0.0.0.0", true},     {"255.255.255.255", true}, {" 10.0.0.1", true},
        {"10. 0 .0.1", true},  {"+1.2.3.4", true},    {"-0.1.2.3", true},         {"192.168.001.010", true},
        {"256.1.1.1", false},  {"1.2.3", false},      {"1.2.3.4.5", false},       {"1.2.3.", false},
        {"a.b.c.d", false},    {"1.2.3.-1", false},   {"ok", false},              {"", false},
        {"1.2.3.4ok", false},  {"1..3.4", false},     {"1.2.3.0x1", false},
    };
    for (auto& c : cases) EXPECT_EQ(validateIP(c.text), c.ip) << c.text;
}

TEST(IpReadBack, FindsTheFirstAddressPieceOnceALineEndArrived) {
    struct Case {
        const char* collected;
        std::optional<std::string> ip;
    };
    const Case cases[] = {
        {"192.168.4.1\r\nok\r\n", "192.168.4.1"},
        {"192.168.1.57", std::nullopt},  // no "\r\n" yet
        {"ok\r\n192.168.1.5", std::nullopt},  // may still become 192.168.1.57
        {"ok\r\n192.168.1.57\r", "192.168.1.57"},  // the last piece counts once its "\r" came
        {"[ESP111]\r\n256.1.1.1\r\n10.0.0.9\r\nok\r\n", "10.0.0.9"},
        {"192.168.1.57\nok\n", std::nullopt},  // line feeds alone are not line ends here
        {"ok\r\n 10.0.0.9 \r\n", "10.0.0.9"},  // blanks around it are allowed, never kept
        {"ok\r\n", std::nullopt},
        {"", std::nullopt},
    };
    for (auto& c : cases) EXPECT_EQ(findIpAddress(c.collected), c.ip) << c.collected;
}

TEST(IpReadBack, CollectorEndsTheWaitAtTheFirstAddressAndNotBefore) {
    IpAnswer answer;
    EXPECT_FALSE(answer.feed("192.168.1.57\r\n"));  // not waiting: nothing collected
    answer.start();
    EXPECT_FALSE(answer.feed("<Idle|MPos:0.000,0.000,0.000|FS:0,0>\r\nok\r\n192.16"));
    EXPECT_TRUE(answer.waiting());
    // The last piece counts once its "\r" came, even when the chunk ends between "\r"
    // and "\n"; the address comes without the "\r".
    auto reply = answer.feed("8.1.57\r");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->address, "192.168.1.57");
    EXPECT_FALSE(answer.waiting());
    EXPECT_FALSE(answer.feed("\nok\r\n"));
    answer.start();  // a new press starts empty: no "\r\n" has come yet
    EXPECT_FALSE(answer.feed("10.0.0.1\r"));
    EXPECT_TRUE(answer.waiting());
}

// Fed in pieces of every size, the collector ends the wait exactly where a search of
// everything received so far would, with the same answer.
TEST(IpReadBack, AnyCutOfTheStreamGivesTheSameReply) {
    struct Case {
        std::string stream;
        std::optional<std::string> address;
        std::optional<int> error;
    };
    const std::string status = "<Idle|MPos:0.000,0.000,0.000|FS:0,0>\r\n";
    const std::vector<Case> cases = {
        {"[MSG:Connecting]\r\n192.168.1.57\r\nok\r\n", "192.168.1.57", std::nullopt},
        {status + status + "ok\r\n10.0.0.9\r\nok\r\n", "10.0.0.9", std::nullopt},
        {"\r\n256.1.1.1\r\n1.2.3\r\n 10.1.2.3 \r\nok\r\n", "10.1.2.3", std::nullopt},
        {"\r\r\n\n10.0.0.1\r\n", "10.0.0.1", std::nullopt},
        {"error:1\r\n", std::nullopt, 1},
        {"[MSG:x]\r\nerror:Bad number\r\n", std::nullopt, -1},
        {"192.168.1.57\nok\n", std::nullopt, std::nullopt},  // line feeds alone are no line ends
        {status + "ok\r\nok\r\n", std::nullopt, std::nullopt},
        {std::string(100000, 'x') + "\r\n10.0.0.7\r\n", "10.0.0.7", std::nullopt},  // a line that never ends in time
    };
    for (auto& c : cases) {
        for (std::size_t size = 1; size <= std::min<std::size_t>(c.stream.size(), 64); ++size) {
            IpAnswer answer;
            answer.start();
            std::optional<IpReply> reply;
            std::size_t lastStart = 0, endedAt = 0;
            for (std::size_t at = 0; at < c.stream.size() && !reply; at += size) {
                reply = answer.feed(std::string_view(c.stream).substr(at, size));
                lastStart = at;
                endedAt = std::min(at + size, c.stream.size());
            }
            SCOPED_TRACE(c.stream.substr(0, 40) + " in pieces of " + std::to_string(size));
            EXPECT_EQ(reply && !reply->refused() ? std::optional(reply->address) : std::nullopt, c.address);
            EXPECT_EQ(reply && reply->refused() ? std::optional(reply->error) : std::nullopt, c.error);
            EXPECT_EQ(answer.waiting(), !reply);
            if (c.address && reply) {
                // Not a chunk later than a search of the whole text would have found it.
                EXPECT_EQ(findIpAddress(c.stream.substr(0, endedAt)), c.address);
                EXPECT_NE(findIpAddress(c.stream.substr(0, lastStart)), c.address);
            }
        }
    }
}

TEST(IpReadBack, TheWaitEndsOnceWhenItsTimeIsUp) {
    IpAnswer answer;
    EXPECT_FALSE(answer.expire()) << "not waiting";
    answer.start();
    EXPECT_TRUE(answer.expire());
    EXPECT_FALSE(answer.waiting());
    EXPECT_FALSE(answer.feed("\r\n10.0.0.9\r\n")) << "an address after the time is up is not taken";
    answer.start();
    EXPECT_TRUE(answer.feed("\r\n10.0.0.9\r\n"));
    EXPECT_FALSE(answer.expire()) << "found first: the time-out has nothing to end";
}

TEST(IpReadBack, RecognisesTheBoardsOwnAccessPointAddress) {
    EXPECT_TRUE(isAccessPointAddress("192.168.4.1"));
    EXPECT_TRUE(isAccessPointAddress(" 192.168.004.1"));
    EXPECT_FALSE(isAccessPointAddress("192.168.1.57"));
    EXPECT_FALSE(isAccessPointAddress("192.168.4.10"));
}

// The five command lines against the simulated board over a pseudo-terminal, through
// the real link: each line goes out only after the one before was answered.
class WifiCommandsOnBoard : public ::testing::Test {
protected:
    WifiSendOutcome send(sim::GrblSimOptions options, std::string_view name, std::string_view password) {
        board = std::make_unique<sim::GrblSim>(options);
        auto waiter = std::make_shared<AckWaiter>();
        BoardLink link([waiter](const std::string& chunk) { waiter->feed(chunk); });
        link.connect(board->portPath(), "");
        WifiTimeouts timeouts;
        // Only the silent board waits this out; an answering one gets room to answer on a
        // loaded machine, which costs nothing when it answers at once.
        timeouts.answer = options.silent ? std::chrono::milliseconds(300) : std::chrono::milliseconds(10000);
        return sendWifiCommands(wifiJoinCommands(name, password),
                                [&](const std::string& line) { return link.sendData(line); }, *waiter, timeouts);
    }
    std::unique_ptr<sim::GrblSim> board;
};

TEST_F(WifiCommandsOnBoard, SendsEachLineAfterTheAnswerToTheOneBefore) {
    using Kind = WifiSendOutcome::Kind;
    struct Case {
        const char* what;
        sim::GrblSimOptions options;
        Kind kind;
        const char* command;  // the failing line
        int error;
        std::size_t linesReceived;
        std::string message;
    };
    sim::GrblSimOptions storing, plainGrbl, refusing, silent, cut;
    storing.storeDelay = std::chrono::milliseconds(40);  // input meanwhile is lost
    plainGrbl.espCommands = false;
    refusing.errors["[ESP131]"] = 3;
    silent.silent = true;
    cut.chunkSize = 1;
    const std::vector<Case> cases = {
        {"answering at once", {}, Kind::AllOk, "", 0, 5, ""},
        {"storing slowly", storing, Kind::AllOk, "", 0, 5, ""},
        {"answering byte by byte", cut, Kind::AllOk, "", 0, 5, ""},
        {"without [ESP] commands", plainGrbl, Kind::NotSupported, "[ESP100]", 1, 1,
         "控制板的固件不认识WiFi设置命令（[ESP…]），不能在这里设置WiFi"},
        {"refusing one", refusing, Kind::Refused, "[ESP131]", 3, 4,
         "WiFi设置失败，控制板拒绝了命令 [ESP131]，回答 error:3 ('$' command not recognised or not supported)"},
        {"silent", silent, Kind::NoAnswer, "[ESP100]", 0, 1, "WiFi设置失败，控制板没有回答命令 [ESP100]"},
    };
    const std::vector<std::string> all = {"[ESP100]TP-LINK_5G", "[ESP101]p@ss w0rd;(x)$%", "[ESP110]STA",
                                          "[ESP131]8080", "[ESP115]ON"};
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        WifiSendOutcome outcome = send(c.options, "TP-LINK_5G", "p@ss w0rd;(x)$%");
        EXPECT_EQ(outcome.kind, c.kind);
        EXPECT_EQ(outcome.command, c.command);
        EXPECT_EQ(outcome.error, c.error);
        ASSERT_TRUE(board->waitForLines(c.linesReceived, std::chrono::seconds(5)));
        EXPECT_EQ(board->received(), std::vector<std::string>(all.begin(), all.begin() + c.linesReceived))
            << "exactly these lines, exactly as typed, and none after a failure";
        EXPECT_EQ(board->droppedBytes(), 0u) << "no line arrived while the board was storing";
        auto message = describeWifiSendOutcome(outcome);
        EXPECT_EQ(message ? plainText(*message) : "", c.message);
    }
}

TEST(WifiCommands, ARefusedAddressRequestIsNamedAndTheTimeOutSaysSo) {
    EXPECT_EQ(plainText(describeIpFailure(std::nullopt)), "获取IP失败，控制板在限定时间内没有发来IP地址");
    EXPECT_EQ(plainText(describeIpFailure(1)), "控制板的固件不认识WiFi设置命令（[ESP…]），不能在这里设置WiFi");
    EXPECT_EQ(plainText(describeIpFailure(-1)), "获取IP失败，控制板拒绝了命令 [ESP111]，回答 error");
}

// Runs the readers with PATH pointing at the fake programs of tests/fixtures/bin.
class FakeWifiTools : public ::testing::Test {
protected:
    void SetUp() override {
        oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        argsFile_ = std::filesystem::temp_directory_path() /
                    ("lumaret-fake-args-" + std::to_string(::getpid()) + ".txt");
        std::filesystem::remove(argsFile_);
        setenv("PATH", (std::string(LUMARET_FIXTURES_DIR) + "/bin:/usr/bin:/bin").c_str(), 1);
        setenv("LUMARET_FAKE_ARGS", argsFile_.c_str(), 1);
    }
    void TearDown() override {
        setenv("PATH", oldPath_.c_str(), 1);
        unsetenv("LUMARET_FAKE_ARGS");
        unsetenv("LUMARET_FAKE_WIFI");
        std::filesystem::remove(argsFile_);
    }
    void scenario(const char* name) { setenv("LUMARET_FAKE_WIFI", name, 1); }
    std::vector<std::string> calls() const {
        std::ifstream in(argsFile_);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    static std::string fixture(const char* name) {
        std::ifstream in(std::string(LUMARET_FIXTURES_DIR) + "/" + name, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    ProgramRunner runner = [](const std::vector<std::string>& argv) { return runProgram(argv); };

private:
    std::string oldPath_;
    std::filesystem::path argsFile_;
};

TEST_F(FakeWifiTools, NetshParsersFollowTheAlignedMarkers) {
    struct Case {
        const char* interfaces;
        bool connected;
        const char* ssid;
        const char* profile;
        std::optional<std::string> key;
    };
    const Case cases[] = {
        {"netsh_zh_interfaces.txt", true, "Home Net 5G", "netsh_zh_profile.txt", "Sunny2024pass"},
        {"netsh_en_interfaces.txt", true, "Office", "netsh_en_profile.txt", "Office2024key"},
        {"netsh_de_interfaces.txt", false, "Buero", "netsh_de_profile.txt", std::nullopt},
        {"netsh_open_interfaces.txt", true, "CafeFree", "netsh_open_profile.txt", std::nullopt},
        {"netsh_disconnected_interfaces.txt", false, "", "netsh_open_profile.txt", std::nullopt},
    };
    for (auto& c : cases) {
        NetshInterfaces state = parseNetshInterfaces(fixture(c.interfaces));
        EXPECT_EQ(state.connected, c.connected) << c.interfaces;
        EXPECT_EQ(state.ssid, c.ssid) << c.interfaces;  // the BSSID line does not count
        EXPECT_EQ(parseNetshKey(fixture(c.profile)), c.key) << c.profile;
    }
    // A line with "SSID" but not the whole marker does not count.
    EXPECT_EQ(parseNetshInterfaces("    SSID : Short\r\n    状态 : 已连接\r\n").ssid, "");
    EXPECT_EQ(parseNetshKey("    关键内容 : short\r\n"), std::nullopt);
    // A later line replaces an earlier one; a marker with nothing after it is no name.
    EXPECT_EQ(parseNetshInterfaces("SSID                   : One\nSSID                   : Two\n").ssid, "Two");
    EXPECT_EQ(parseNetshInterfaces("SSID                   : \n").ssid, "");
}

TEST_F(FakeWifiTools, NetshReaderTakesNameAndKeyAndPassesTheNameWhole) {
    scenario("zh");
    auto wifi = readWifiWithNetsh(runner);
    ASSERT_TRUE(wifi);
    EXPECT_EQ(wifi->name, "Home Net 5G");
    EXPECT_EQ(wifi->key, "Sunny2024pass");
    std::vector<std::string> expected = {"[WLAN][show][interfaces]",
                                         "[WLAN][show][profiles][name=Home Net 5G][key=clear]"};
    EXPECT_EQ(calls(), expected);

    scenario("en");
    wifi = readWifiWithNetsh(runner);
    ASSERT_TRUE(wifi);
    EXPECT_EQ(wifi->name, "Office");
    EXPECT_EQ(wifi->key, "Office2024key");
}

TEST_F(FakeWifiTools, NetshReaderFailsWhereTheUserMustTypeThemIn) {
    for (const char* name : {"de", "open", "disconnected"}) {
        scenario(name);
        EXPECT_FALSE(readWifiWithNetsh(runner)) << name;
    }
    setenv("PATH", "/nonexistent-dir", 1);  // netsh missing
    EXPECT_FALSE(readWifiWithNetsh(runner));
}

TEST_F(FakeWifiTools, NmcliReaderTakesTheActiveWifiConnection) {
    scenario("home");
    auto wifi = readWifiWithNmcli(runner);
    ASSERT_TRUE(wifi);
    EXPECT_EQ(wifi->name, "Home:Net 5G");
    EXPECT_EQ(wifi->key, "Sunny2024pass");
    std::vector<std::string> expected = {
        "[-t][-f][TYPE,NAME][connection][show][--active]",
        "[-g][802-11-wireless.ssid][connection][show][id][Home:Net 5G]",
        "[-s][-g][802-11-wireless-security.psk][connection][show][id][Home:Net 5G]",
    };
    EXPECT_EQ(calls(), expected);
}

TEST_F(FakeWifiTools, NmcliReaderFailsWithoutWifiOrWithoutKey) {
    for (const char* name : {"wired", "open", "missing"}) {
        scenario(name);
        EXPECT_FALSE(readWifiWithNmcli(runner)) << name;
    }
    setenv("PATH", "/nonexistent-dir", 1);
    EXPECT_FALSE(readWifiWithNmcli(runner));
}

TEST(NmcliParse, FindsTheFirstWifiLineAndUnescapesItsName) {
    EXPECT_EQ(parseNmcliActiveWifi("ethernet:eth\n802-11-wireless:A\\:B\\\\C\n802-11-wireless:Other\n"), "A:B\\C");
    EXPECT_EQ(parseNmcliActiveWifi("ethernet:eth\nvpn:work\n"), std::nullopt);
    EXPECT_EQ(parseNmcliActiveWifi(""), std::nullopt);
}

TEST(NetworksetupParse, FindsTheWifiDeviceAndItsNetwork) {
    const char* ports =
        "\nHardware Port: Ethernet\nDevice: en1\nEthernet Address: aa\n\nHardware Port: Wi-Fi\nDevice: en0\n"
        "Ethernet Address: bb\n";
    EXPECT_EQ(parseWifiDevice(ports), "en0");
    EXPECT_EQ(parseWifiDevice("Hardware Port: Ethernet\nDevice: en1\n"), std::nullopt);
    EXPECT_EQ(parseAirportNetwork("Current Wi-Fi Network: Home Net\n"), "Home Net");
    EXPECT_EQ(parseAirportNetwork("You are not associated with an AirPort network.\n"), std::nullopt);
}

// A name or key read from the system tools arrives whole: blanks at its ends are part
// of it (the name and key tests accept spaces), only indentation and line ends are not.
TEST(WifiReaders, KeepBlanksAtTheEndsOfNamesAndKeys) {
    EXPECT_EQ(parseNetshKey("    关键内容            :  pass word \r\n"), " pass word ");
    EXPECT_EQ(parseNetshKey("    Key Content            : pass word  \r\n"), "pass word  ");
    EXPECT_EQ(parseNetshInterfaces("    SSID                   : Cafe Net \r\n").ssid, "Cafe Net ");
    EXPECT_EQ(parseAirportNetwork("Current Wi-Fi Network: Cafe Net \n"), "Cafe Net ");
    ProgramRunner nmcli = [](const std::vector<std::string>& argv) {
        ProgramRun run{true, 0, ""};
        if (argv[1] == "-t") run.output = "802-11-wireless:Cafe\n";
        if (argv[2] == "802-11-wireless.ssid") run.output = "Cafe Net \n";
        if (argv[3] == "802-11-wireless-security.psk") run.output = " pass word \n";
        return run;
    };
    auto wifi = readWifiWithNmcli(nmcli);
    ASSERT_TRUE(wifi);
    EXPECT_EQ(wifi->name, "Cafe Net ");
    EXPECT_EQ(wifi->key, " pass word ");
}

TEST(NetworksetupReader, AsksTheKeychainForTheCurrentNetwork) {
    std::vector<std::vector<std::string>> seen;
    ProgramRunner fake = [&](const std::vector<std::string>& argv) {
        seen.push_back(argv);
        ProgramRun run{true, 0, ""};
        if (argv[1] == "-listallhardwareports") run.output = "Hardware Port: Wi-Fi\nDevice: en0\n";
        if (argv[1] == "-getairportnetwork") run.output = "Current Wi-Fi Network: Home Net\n";
        if (argv[0] == "security") run.output = "Sunny2024pass\n";
        return run;
    };
    auto wifi = readWifiWithNetworksetup(fake);
    ASSERT_TRUE(wifi);
    EXPECT_EQ(wifi->name, "Home Net");
    EXPECT_EQ(wifi->key, "Sunny2024pass");
    ASSERT_EQ(seen.size(), 3u);
    std::vector<std::string> keychain = {"security", "find-generic-password", "-D", "AirPort network password",
                                         "-a", "Home Net", "-w"};
    EXPECT_EQ(seen[2], keychain);
}

TEST(ProgramRunner, PassesArgumentsWithoutAShellAndCollectsOutput) {
    ProgramRun run = runProgram({"printf", "%s|", "a b", "$HOME", "`id`", "; rm -rf x"});
    EXPECT_TRUE(run.started);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, "a b|$HOME|`id`|; rm -rf x|");
    EXPECT_FALSE(runProgram({"lumaret-no-such-program-xyz"}).started);
    ProgramRun slow = runProgram({"sleep", "5"}, std::chrono::milliseconds(200));
    EXPECT_EQ(slow.exitCode, -1);
}

}  // namespace
}  // namespace lumaret
