// Wi-Fi texts (name/password test, address test and read-back) and the readers of the
// PC's own Wi-Fi, run through fake netsh/nmcli programs found on PATH.
#include "boardlink/link_answers.h"
#include "boardlink/wifi_credentials.h"
#include "boardlink/wifi_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace lumaret {
namespace {

TEST(ValidateWifi, AcceptsOneToThirtyTwoAsciiLettersAndDigits) {
    struct Case {
        std::string text;
        WifiTextCheck check;
    };
    const std::vector<Case> cases = {
        {"HomeNet5G", WifiTextCheck::Ok},
        {"a", WifiTextCheck::Ok},
        {std::string(32, 'x'), WifiTextCheck::Ok},
        {"abcdefghijklmnopqrstuvwxyz012345", WifiTextCheck::Ok},
        {std::string(33, 'x'), WifiTextCheck::TooLong},
        {std::string(33, '-'), WifiTextCheck::TooLong},  // the length is tested first
        {"Home-Net", WifiTextCheck::NotAlnum},
        {"Home Net", WifiTextCheck::NotAlnum},
        {"HomeNet_", WifiTextCheck::NotAlnum},  // only a later character is wrong
        {"家里网络", WifiTextCheck::NotAlnum},
        {"Ünïcode", WifiTextCheck::NotAlnum},
        // 32 Chinese characters are 32 characters, not 96 bytes: wrong letters, not too long.
        {[] { std::string s; for (int i = 0; i < 32; ++i) s += "网"; return s; }(), WifiTextCheck::NotAlnum},
        {[] { std::string s; for (int i = 0; i < 33; ++i) s += "网"; return s; }(), WifiTextCheck::TooLong},
    };
    for (auto& c : cases) EXPECT_EQ(validateWIFI(c.text), c.check) << c.text;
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
        {"ok\r\n192.168.1.57", "192.168.1.57"},  // the piece after the last "\r\n" counts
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
    // A piece counts as soon as a "\r\n" stands before it, even when the chunk ends
    // between "\r" and "\n"; the address comes without the "\r".
    EXPECT_EQ(answer.feed("8.1.57\r"), "192.168.1.57");
    EXPECT_FALSE(answer.waiting());
    EXPECT_FALSE(answer.feed("\nok\r\n"));
    answer.start();  // a new press starts empty
    EXPECT_FALSE(answer.feed("ok\r\n"));
}

TEST(IpReadBack, RecognisesTheBoardsOwnAccessPointAddress) {
    EXPECT_TRUE(isAccessPointAddress("192.168.4.1"));
    EXPECT_TRUE(isAccessPointAddress(" 192.168.004.1"));
    EXPECT_FALSE(isAccessPointAddress("192.168.1.57"));
    EXPECT_FALSE(isAccessPointAddress("192.168.4.10"));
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
