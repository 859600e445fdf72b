// The simulated Grbl board, spoken to through the real serial port class, and the
// `lumaret-cli simulate grbl` command that serves it for demos.
#include "serial/serial_error.h"
#include "serial/serial_port.h"
#include "sim/grbl_sim.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace std::chrono_literals;

namespace lumaret::sim {
namespace {

class GrblSimTest : public ::testing::Test {
protected:
    void open(GrblSimOptions options = {}) {
        board = std::make_unique<GrblSim>(options);
        port.open(board->portPath(), 115200);
    }
    // Sends `line` and reads until the answer ends with `end` (bounded).
    std::string ask(const std::string& line, const std::string& end = "ok\r\n") {
        port.write(line);
        std::string text;
        auto deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline &&
               (text.size() < end.size() || text.compare(text.size() - end.size(), end.size(), end) != 0)) {
            auto bytes = port.read(4096, 20ms);
            text.append(bytes.begin(), bytes.end());
        }
        return text;
    }
    std::unique_ptr<GrblSim> board;
    SerialPort port;
};

TEST_F(GrblSimTest, ListsGrbl11sSettingsInItsOrderAndForm) {
    open();
    EXPECT_EQ(ask("?\n"), "<Idle|MPos:0.000,0.000,0.000|FS:0,0>\r\nok\r\n");
    std::string expected;
    for (auto& [key, value] : GrblSim::defaultSettings()) expected += key + "=" + value + "\r\n";
    EXPECT_EQ(ask("$$\n"), expected + "ok\r\n");
    EXPECT_EQ(expected.find("$28="), std::string::npos) << "Grbl 1.1 has no $28";
    EXPECT_NE(expected.find("$31=0\r\n$32=1\r\n$100=80.000\r\n"), std::string::npos);
    EXPECT_EQ(GrblSim::defaultSettings().size(), 34u);
}

// "$I" in Grbl 1.1's form: the version line with the user's build string, the options
// line; "$I=TEXT" stores the string as Grbl's line handling leaves it.
TEST_F(GrblSimTest, AnswersBuildInfoAsGrbl11Does) {
    GrblSimOptions options;
    options.buildInfo = "SHOP-7";
    open(options);
    EXPECT_EQ(ask("$I\n"), "[VER:1.1h.20190825:SHOP-7]\r\n[OPT:V,15,128]\r\nok\r\n");
    EXPECT_EQ(ask("$I=laser two\n"), "ok\r\n");
    EXPECT_EQ(ask("$I\n"), "[VER:1.1h.20190825:LASERTWO]\r\n[OPT:V,15,128]\r\nok\r\n");
}

// The successor firmware: its banner and "$I", "$CD" prints its YAML, "$$" lists only the
// Grbl numbers it maps, and it stores none of them.
TEST_F(GrblSimTest, AFluidNCBoardAnswersInItsOwnForm) {
    GrblSimOptions options;
    options.firmware = GrblSimOptions::Firmware::FluidNC;
    open(options);
    EXPECT_EQ(ask("$I\n"), "[VER:3.7 FluidNC v3.7.8:]\r\n[OPT:PHS]\r\n[MSG: Machine: Lumaret laser]\r\nok\r\n");
    std::string yaml;
    for (char c : GrblSim::fluidConfig()) yaml += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(ask("$CD\n"), yaml + "ok\r\n");
    EXPECT_EQ(ask("$Config/Dump\n"), yaml + "ok\r\n");
    const std::string list = ask("$$\n");
    EXPECT_EQ(list.find("$0="), std::string::npos) << list;
    EXPECT_EQ(list.find("$23="), std::string::npos);
    EXPECT_NE(list.find("$32=1\r\n$100=80.000\r\n"), std::string::npos) << list;
    EXPECT_EQ(ask("$100=90\n"), "error:3\r\n");
    EXPECT_EQ(board->settings()["$100"], "80.000");
    board->reset();
    EXPECT_NE(ask("", "for help]\r\n").find(GrblSim::kFluidBanner), std::string::npos);
}

// Grbl 1.1's own checks on "$N=V" (settings.c and system.c of the firmware), and what it
// stores and prints back.
TEST_F(GrblSimTest, StoresAndRefusesSettingsAsGrbl11Does) {
    open();
    struct Case {
        const char* line;
        const char* answer;
        const char* key;      // "" = nothing to check
        const char* printed;  // what "$$" shows afterwards
    };
    const Case cases[] = {
        {"$0=12\n", "ok\r\n", "$0", "12"},
        {"$0=12.9\n", "ok\r\n", "$0", "12"},            // byte settings keep the whole part
        {"$0=3\n", "ok\r\n", "$0", "3"},                // 3 is allowed
        {"$0=2\n", "error:6\r\n", "$0", "3"},
        {"$1=300\n", "ok\r\n", "$1", "44"},             // modulo 256
        {"$4=7\n", "ok\r\n", "$4", "1"},                // a flag: any whole number but 0 is on
        {"$10=2\n", "ok\r\n", "$10", "2"},
        {"$11=0.005\n", "ok\r\n", "$11", "0.005"},
        {"$24=100\n", "ok\r\n", "$24", "100.000"},
        {"$30=1000.4\n", "ok\r\n", "$30", "1000"},
        {"$100 = 90.5\n", "ok\r\n", "$100", "90.500"},  // blanks dropped
        {"$132=-1\n", "error:4\r\n", "$132", "200.000"},
        {"$100=1e3\n", "error:3\r\n", "$100", "90.500"},  // no exponent: junk after the number
        {"$0=abc\n", "error:2\r\n", "$0", "3"},
        {"$28=1000\n", "error:3\r\n", "", ""},
        {"$103=1\n", "error:3\r\n", "", ""},
        {"$140=1\n", "error:3\r\n", "", ""},
        {"$999=1\n", "error:3\r\n", "", ""},
        {"$20=1\n", "error:10\r\n", "$20", "0"},       // soft limits need homing
        {"$22=1\n", "ok\r\n", "$22", "1"},
        {"$20=1\n", "ok\r\n", "$20", "1"},
        {"$22=0\n", "ok\r\n", "$20", "0"},             // homing off turns soft limits off
        {"$32=0\n", "ok\r\n", "$32", "0"},
        {"g0 x1\n", "ok\r\n", "", ""},
        {"\n", "ok\r\n", "", ""},
        {"G1X1.000000000Y1.000000000Z1.000000000F100.000000000G1X1.000000000Y1.000000000Z1.000000000\n", "error:11\r\n",
         "", ""},  // over 79 characters
    };
    for (auto& c : cases) {
        EXPECT_EQ(ask(c.line, "\r\n"), c.answer) << c.line;
        if (*c.key) {
            EXPECT_EQ(board->settings()[c.key], c.printed) << c.line;
        }
    }
    EXPECT_NE(ask("$$\n").find("$0=3\r\n$1=44\r\n"), std::string::npos) << "read back as stored";

    board->setError("$22", 9);
    EXPECT_EQ(ask("$22=1\n", "\r\n"), "error:9\r\n");
    EXPECT_EQ(board->settings()["$22"], "0");
}

TEST_F(GrblSimTest, ResetsOnCtrlXWithTheBannerAndLocksWhenHomingIsOn) {
    open();
    EXPECT_EQ(ask("$0=1\x18", "]\r\n"), "\r\nGrbl 1.1h ['$' for help]\r\n");
    EXPECT_EQ(board->settings()["$0"], "10") << "the line cut by the reset is dropped";
    EXPECT_EQ(ask("$22=1\n"), "ok\r\n");
    EXPECT_EQ(ask("\x18", "unlock]\r\n"), "\r\nGrbl 1.1h ['$' for help]\r\n[MSG:'$H'|'$X' to unlock]\r\n");
    EXPECT_EQ(ask("G0 X1\n", "\r\n"), "error:9\r\n");
    EXPECT_EQ(ask("?", ">\r\n"), "<Alarm|MPos:0.000,0.000,0.000|FS:0,0>\r\n");
    EXPECT_EQ(ask("\n"), "ok\r\n");
    EXPECT_NE(ask("$$\n").find("$22=1\r\n"), std::string::npos) << "settings can be read while locked";
    EXPECT_EQ(ask("$X\n"), "[MSG:Caution: Unlocked]\r\nok\r\n");
    EXPECT_EQ(ask("G0 X1\n", "\r\n"), "ok\r\n");
    EXPECT_EQ(board->resets(), 2);
}

TEST(GrblSimOpen, AResettingBoardLosesWhatCameWhileItStartedThenPrintsItsBanner) {
    GrblSimOptions options;
    options.resetOnOpen = true;
    options.bootTime = 300ms;
    options.extraSettings = {{"$28", "1000"}};
    GrblSim board(options);
    for (int open = 1; open <= 2; ++open) {
        SerialPort port;
        port.open(board.portPath(), 115200);
        port.write(std::string("$$\n"));  // sent at once: lost while the board starts
        std::string text;
        auto deadline = std::chrono::steady_clock::now() + 5s;
        while (text.find("help]\r\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            auto bytes = port.read(256, 20ms);
            text.append(bytes.begin(), bytes.end());
        }
        EXPECT_EQ(text, "\r\nGrbl 1.1h ['$' for help]\r\n") << "open " << open;
        EXPECT_EQ(board.resets(), open);
        port.write(std::string("$$\n"));
        text.clear();
        while (text.find("ok\r\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            auto bytes = port.read(4096, 20ms);
            text.append(bytes.begin(), bytes.end());
        }
        EXPECT_NE(text.find("$27=1.000\r\n$28=1000\r\n$30=1000\r\n"), std::string::npos) << "the board's own $28";
    }
    EXPECT_EQ(board.received(), std::vector<std::string>({"$$", "$$"}));
}

// Reads what the port gives until `end` arrived (bounded).
std::string readUntil(SerialPort& port, const std::string& end) {
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (text.find(end) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        auto bytes = port.read(4096, 20ms);
        text.append(bytes.begin(), bytes.end());
    }
    return text;
}

// Grbl 1.1h with no stored settings: "error:7", the restored settings (stored now), the
// banner; at its first start only. Printed while nobody had the port open, it waits
// there for the next opener, as a pseudo-terminal keeps it.
TEST(GrblSimOpen, AFreshBoardPrintsError7ItsSettingsAndTheBannerAtItsFirstStartOnly) {
    std::string settings;
    for (auto& [key, value] : GrblSim::defaultSettings()) settings += key + "=" + value + "\r\n";
    const std::string startUp = "error:7\r\n" + settings + "\r\nGrbl 1.1h ['$' for help]\r\n";
    for (bool resetOnOpen : {false, true}) {
        GrblSimOptions options;
        options.noStoredSettings = true;
        options.resetOnOpen = resetOnOpen;
        options.bootTime = 100ms;
        GrblSim board(options);
        std::this_thread::sleep_for(50ms);  // powered up before anyone opens the port
        for (int open = 1; open <= 2; ++open) {
            SerialPort port;
            port.open(board.portPath(), 115200);
            const std::string expected = open == 1 ? startUp : resetOnOpen ? "\r\nGrbl 1.1h ['$' for help]\r\n" : "";
            if (!expected.empty()) {
                EXPECT_EQ(readUntil(port, "help]\r\n"), expected) << resetOnOpen << open;
            }
            port.write(std::string("$$\n"));
            EXPECT_EQ(readUntil(port, "ok\r\n"), settings + "ok\r\n") << "the defaults are stored now";
        }
    }
}

// "?", "!" and "~" are commands wherever they come, inside a line too: the line goes on
// without them, so "[ESP100]Cafe!" stores "Cafe" and holds the machine.
TEST_F(GrblSimTest, ActsOnRealtimeCharactersWhereverTheyArrive) {
    open();
    EXPECT_EQ(ask("[ESP100]Ca?fe!\n"), "<Idle|MPos:0.000,0.000,0.000|FS:0,0>\r\nok\r\n");
    EXPECT_EQ(board->wifiName(), "Cafe");
    EXPECT_TRUE(board->held());
    EXPECT_EQ(ask("?", "\r\n"), "<Hold:0|MPos:0.000,0.000,0.000|FS:0,0>\r\n");
    EXPECT_EQ(ask("$1=2~5\n"), "ok\r\n");
    EXPECT_FALSE(board->held()) << "cycle start resumes";
    EXPECT_EQ(board->settings().at("$1"), "25");
    EXPECT_EQ(board->realtimeCommands(), "?!?~");
    EXPECT_EQ(board->received(), (std::vector<std::string>{"[ESP100]Ca?fe!", "?$1=2~5"})) << "the bytes as sent";
}

TEST_F(GrblSimTest, AnswersTheWifiCommandsAndReportsItsAddress) {
    open();
    for (const char* line : {"[ESP100]HomeNet\n", "[ESP101]secret99\n", "[ESP110]STA\n", "[ESP131]8080\n",
                             "[ESP115]ON\n"})
        EXPECT_EQ(ask(line), "ok\r\n") << line;
    EXPECT_EQ(board->wifiName(), "HomeNet");
    EXPECT_EQ(ask("[ESP111]\n"), "192.168.1.57\r\nok\r\n");
    board->setJoined(false);
    EXPECT_EQ(ask("[ESP111]\n"), "192.168.4.1\r\nok\r\n");
}

TEST_F(GrblSimTest, MisbehavesOnRequest) {
    GrblSimOptions options;
    options.highBytes = true;
    open(options);
    std::string noisy = ask("?\n", "k\r\xff\xfe\n");
    EXPECT_NE(noisy.find('\xff'), std::string::npos);
    std::string clean;
    for (char c : noisy)
        if (static_cast<unsigned char>(c) <= 127) clean += c;
    EXPECT_EQ(clean, "<Idle|MPos:0.000,0.000,0.000|FS:0,0>\r\nok\r\n");

    board->setSilent(true);
    port.write(std::string("?\n"));
    EXPECT_TRUE(port.read(16, 200ms).empty());
    ASSERT_TRUE(board->waitForLines(2, 5s));

    board->hangUp();
    EXPECT_THROW(port.read(1, 5s), SerialError);
}

TEST_F(GrblSimTest, DropsInputWhileStoringASetting) {
    GrblSimOptions options;
    options.storeDelay = 200ms;
    open(options);
    port.write(std::string("$0=11\n$1=30\n"));
    ASSERT_TRUE(board->waitForLines(1, 5s));
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(board->received(), std::vector<std::string>{"$0=11"});
    EXPECT_EQ(board->settings()["$1"], "25");
    EXPECT_GT(board->droppedBytes(), 0u);
}

// Runs lumaret-cli with its standard output in a pipe.
class CliBoard {
public:
    explicit CliBoard(std::vector<std::string> args) {
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::vector<char*> argv;
        args.insert(args.begin(), LUMARET_CLI);
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int rc = ::posix_spawn(&pid_, LUMARET_CLI, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        out_ = fds[0];
        if (rc != 0) throw std::runtime_error("spawn");
    }
    ~CliBoard() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
    }
    // The next line of its output, or "" after `timeout`.
    std::string line(std::chrono::milliseconds timeout = 10s) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                std::string l = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return l;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return "";
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char b[256];
            ssize_t n = ::read(out_, b, sizeof b);
            if (n <= 0) return "";
            buffer_.append(b, static_cast<std::size_t>(n));
        }
    }
    // Sends SIGTERM and returns the exit status (-1 when it did not end in time).
    int stop() {
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 500; ++i) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
};

TEST(GrblSimCli, PrintsThePortFirstServesItAndStopsOnSigterm) {
    CliBoard cli({"simulate", "grbl", "--not-joined"});
    std::string path = cli.line();
    ASSERT_EQ(path.rfind("/dev/", 0), 0u) << path;
    SerialPort port;
    port.open(path, 115200);
    port.write(std::string("[ESP101]hunter22\n[ESP111]\n"));
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (text.find("192.168.4.1\r\nok\r\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        auto bytes = port.read(256, 20ms);
        text.append(bytes.begin(), bytes.end());
    }
    EXPECT_EQ(text, "ok\r\n192.168.4.1\r\nok\r\n");
    EXPECT_EQ(cli.line(), "< [ESP101]********") << "the password is never printed";
    EXPECT_EQ(cli.line(), "< [ESP111]");
    port.close();
    EXPECT_EQ(cli.stop(), 0);
}

// A vendor's board that restarts when its port opens, served for a manual try.
TEST(GrblSimCli, ServesABoardThatResetsOnOpenWithItsOwnSettings) {
    CliBoard cli({"simulate", "grbl", "--quiet", "--reset-on-open", "--boot-time", "50", "--extra", "$28=1000"});
    std::string path = cli.line();
    ASSERT_EQ(path.rfind("/dev/", 0), 0u) << path;
    SerialPort port;
    port.open(path, 115200);
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + 5s;
    auto readUntil = [&](const std::string& end) {
        while (text.find(end) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            auto bytes = port.read(4096, 20ms);
            text.append(bytes.begin(), bytes.end());
        }
    };
    readUntil("help]\r\n");
    EXPECT_EQ(text, "\r\nGrbl 1.1h ['$' for help]\r\n");
    port.write(std::string("$$\n"));
    readUntil("ok\r\n");
    EXPECT_NE(text.find("$27=1.000\r\n$28=1000\r\n"), std::string::npos);
    port.close();
    EXPECT_EQ(cli.stop(), 0);
}

TEST(GrblSimCli, RefusesUnknownOptions) {
    CliBoard cli({"simulate", "grbl", "--bogus"});
    EXPECT_EQ(cli.line(2s), "");
    EXPECT_EQ(cli.stop(), 2);
}

}  // namespace
}  // namespace lumaret::sim
