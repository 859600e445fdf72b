// The simulated Grbl board, spoken to through the real serial port class, and the
// `lumaret-cli simulate grbl` command that serves it for demos.
#include "serial/serial_error.h"
#include "serial/serial_port.h"
#include "sim/grbl_sim.h"

#include <gtest/gtest.h>

#include <csignal>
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

TEST_F(GrblSimTest, AnswersStatusSettingsAndSettingWrites) {
    open();
    EXPECT_EQ(ask("?\n"), "<Idle|MPos:0.000,0.000,0.000|FS:0,0>\r\nok\r\n");

    std::string dump = ask("$$\n");
    EXPECT_EQ(dump.substr(0, 13), "$0=10\r\n$1=25\r");
    EXPECT_NE(dump.find("$32=1\r\n"), std::string::npos) << "a setting the toolkit's table lacks";
    EXPECT_NE(dump.find("$132=200.000\r\n$140=0\r\nok\r\n"), std::string::npos);

    struct Case {
        const char* line;
        const char* answer;
    };
    const Case cases[] = {
        {"$0=12\n", "ok\r\n"},      {"$11=0.005\n", "ok\r\n"}, {"$999=1\n", "error:3\r\n"},
        {"$0=abc\n", "error:2\r\n"}, {"G0 X1\n", "ok\r\n"},
    };
    for (auto& c : cases) EXPECT_EQ(ask(c.line, "\r\n"), c.answer) << c.line;
    EXPECT_EQ(board->settings()["$0"], "12");
    EXPECT_EQ(board->settings()["$11"], "0.005");

    board->setError("$22", 9);
    EXPECT_EQ(ask("$22=1\n", "\r\n"), "error:9\r\n");
    EXPECT_EQ(board->settings()["$22"], "0");

    std::vector<std::string> expected = {"?", "$$", "$0=12", "$11=0.005", "$999=1", "$0=abc", "G0 X1", "$22=1"};
    EXPECT_EQ(board->received(), expected);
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

TEST(GrblSimCli, RefusesUnknownOptions) {
    CliBoard cli({"simulate", "grbl", "--bogus"});
    EXPECT_EQ(cli.line(2s), "");
    EXPECT_EQ(cli.stop(), 2);
}

}  // namespace
}  // namespace lumaret::sim
