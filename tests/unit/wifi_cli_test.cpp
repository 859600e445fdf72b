// lumaret-cli wifi as a script runs it, against the simulated board on a real
// pseudo-terminal: the password comes from the standard input and never shows.
#include "cli_runner.h"
#include "sim/grbl_sim.h"

#include <gtest/gtest.h>

namespace lumaret::test {
namespace {

using sim::GrblSim;
using sim::GrblSimOptions;

TEST(WifiCli, SendsTheFiveLinesWithThePasswordFromStandardInputAndReadsTheAddress) {
    GrblSimOptions options;
    options.resetOnOpen = true;  // deaf while it starts: the command waits for it
    options.bootTime = std::chrono::milliseconds(200);
    GrblSim board(options);
    const std::string password = "Sunny 2024@#;(x)";
    CliRun run = runCliWithInput({"wifi", "--port", board.portPath(), "--ssid", "TP-LINK_5G", "--get-ip"},
                                 password + "\n");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "the board took the Wi-Fi settings and is joining \"TP-LINK_5G\"\n192.168.1.57\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ((run.out + run.err).find(password), std::string::npos) << "the password is never printed";
    std::vector<std::string> lines = board.received();
    ASSERT_GE(lines.size(), 6u);
    const std::vector<std::string> sent(lines.end() - 6, lines.end());
    EXPECT_EQ(sent, (std::vector<std::string>{"[ESP100]TP-LINK_5G", "[ESP101]" + password, "[ESP110]STA",
                                               "[ESP131]8080", "[ESP115]ON", "[ESP111]"}));
    EXPECT_EQ(board.wifiName(), "TP-LINK_5G");
    EXPECT_EQ(board.realtimeCommands(), "") << "nothing the board would act on was sent";
}

TEST(WifiCli, RefusalsAndFailuresHaveTheirStatus) {
    GrblSim board;
    GrblSimOptions notJoined;
    notJoined.joined = false;
    GrblSim hotspot(notJoined);
    GrblSimOptions plain;
    plain.espCommands = false;
    GrblSim plainGrbl(plain);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string out;
        std::string err;  // the start of the standard error
    };
    const std::vector<Case> cases = {
        {"a realtime character in the name", {"wifi", "--port", board.portPath(), "--ssid", "Cafe!"}, "pw\n", 2, "",
         "the name: '!' is one of ? ! ~, which the board takes as commands"},
        {"a realtime character in the password named by its place",
         {"wifi", "--port", board.portPath(), "--ssid", "Cafe"}, "secret~1\n", 2, "",
         "the password: character 7 is one of ? ! ~, which the board takes as commands (read from the standard "
         "input)"},
        {"no password", {"wifi", "--port", board.portPath(), "--ssid", "Cafe"}, "", 2, "", "the password is empty"},
        {"the password on the command line is refused unseen",
         {"wifi", "--port", board.portPath(), "--ssid", "Cafe", "hunter2"}, "", 2, "",
         "unexpected argument #5 (the password is read from the standard input)"},
        {"nothing to do", {"wifi", "--port", board.portPath()}, "", 2, "", "usage:"},
        {"firmware without the commands", {"wifi", "--port", plainGrbl.portPath(), "--ssid", "Cafe"}, "pw\n", 1, "",
         "the board's firmware does not know the Wi-Fi commands ([ESP...])\n"},
        {"the board's own hotspot address", {"wifi", "--port", hotspot.portPath(), "--get-ip"}, "", 1,
         "192.168.4.1\n", "this is the board's own access-point address"},
        {"no such port", {"wifi", "--port", "/dev/lumaret-no-such-port", "--get-ip"}, "", 3, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CliRun run = runCliWithInput(c.args, c.input);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err.substr(0, c.err.size()), c.err) << run.err;
        EXPECT_EQ(run.err.find("hunter2"), std::string::npos);
    }
    EXPECT_TRUE(board.received().empty()) << "a refused name or password sends nothing";
}

}  // namespace
}  // namespace lumaret::test
