// Closing the last window while work runs ends the program: the real program, started
// as a user starts it, on an X server of its own (so that its windows are the only ones
// the pointer can land on), driven with xdotool's pointer and keys. The program must end
// with status 0, not by a signal, while a flash job or an NC scan is still running.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gui_harness.h"
#include "sim/esp32_sim.h"
#include "x11_close.h"
#include "../unit/cli_runner.h"

// Last: Xlib's macros (None, Status) would clash with the names above.
#include <X11/Xlib.h>

namespace lumaret::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* const kLauncherTitle = "Lumaret V" LUMARET_VERSION;

bool accepts(const std::string& display) {
    Display* d = XOpenDisplay(display.c_str());
    if (d) XCloseDisplay(d);
    return d != nullptr;
}

bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// An Xvfb of our own; it picks a free display number and tells it through a pipe.
// -noreset: a server that resets when its last client leaves refuses the next one for
// a moment; -ac: nobody else can reach a server that listens on no network.
class PrivateDisplay {
public:
    PrivateDisplay() {
        int fds[2];
        if (pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> args = {"Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-ac", "-noreset"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (pid_ > 0 && std::chrono::steady_clock::now() < deadline && number.find('\n') == std::string::npos) {
            if (poll(&p, 1, 100) <= 0) continue;
            char buf[16];
            const ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            number.append(buf, static_cast<std::size_t>(n));
        }
        close(fds[0]);
        if (number.find('\n') == std::string::npos) return;
        // Ready once a client gets in.
        const std::string name = ":" + number.substr(0, number.find('\n'));
        if (waitFor([&] { return accepts(name); }, 30s)) name_ = name;
    }
    ~PrivateDisplay() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;
    const std::string& name() const { return name_; }  // empty when the server did not start

private:
    pid_t pid_ = -1;
    std::string name_;
};

class ExitWhileWorkTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        writeFile(resources() / "settings.ini", "launcher=full\n");
        fs::create_symlink(LUMARET_PROGRAM, scratch() / "lumaret");
    }
    void TearDown() override {
        if (pid_ > 0) {  // a test that failed half-way leaves nothing running
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        GuiTest::TearDown();
    }

    // The program on our display, in the scratch folder, with `ports` listed as serial ports.
    void start(const std::string& ports = {}) {
        ASSERT_FALSE(display_.name().empty()) << "Xvfb did not start";
        const std::string program = (scratch() / "lumaret").string();
        // Everything the child needs is made before the fork: it only changes folder and execs.
        std::vector<std::string> vars = {"DISPLAY=" + display_.name(), "LUMARET_EXTRA_PORTS=" + ports};
        for (char** e = environ; *e; ++e) {
            const std::string var = *e;
            if (var.rfind("DISPLAY=", 0) != 0 && var.rfind("LUMARET_EXTRA_PORTS=", 0) != 0) vars.push_back(var);
        }
        std::vector<char*> envp;
        for (auto& v : vars) envp.push_back(v.data());
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        const std::string folder = scratch().string();
        pid_ = fork();
        if (pid_ == 0) {
            if (::chdir(folder.c_str()) != 0) _exit(126);
            execve(program.c_str(), argv, envp.data());
            _exit(127);
        }
        ASSERT_TRUE(shown(kLauncherTitle)) << "on display " << display_.name();
    }

    bool shown(const std::string& title) {
        return waitFor([&] { return windowWithTitleExists(title, pid_, display_.name()); }, 60s);
    }
    bool gone(const std::string& title) {
        return waitFor([&] { return !windowWithTitleExists(title, pid_, display_.name()); }, 60s);
    }

    // xdotool on our display; its output.
    std::string xdotool(const std::vector<std::string>& args) {
        const CliRun run = runChild("xdotool", args, {}, 30s, {"DISPLAY=" + display_.name()});
        EXPECT_EQ(run.status, 0) << "xdotool failed: " << run.err;
        return run.out;
    }
    // The window's id. xdotool's search walks the window tree and fails with BadWindow
    // when a window (a closing file chooser, say) goes away under it: search again.
    std::string windowId(const std::string& title) {
        std::string out;
        waitFor([&] {
            const CliRun run = runChild("xdotool",
                                        {"search", "--onlyvisible", "--pid", std::to_string(pid_), "--name", "^" + title + "$"},
                                        {}, 30s, {"DISPLAY=" + display_.name()});
            out = run.status == 0 ? run.out : std::string();
            return !out.empty();
        }, 10s);
        return out.substr(0, out.find('\n'));
    }
    // A left click at (x, y) of the window's client area, as the user's mouse does it.
    void clickAt(const std::string& title, int x, int y) {
        const std::string id = windowId(title);
        ASSERT_FALSE(id.empty()) << title;
        xdotool({"mousemove", "--window", id, std::to_string(x), std::to_string(y), "click", "1"});
    }

    // Closes `title` (which returns to the launcher), then the launcher: the program
    // must end by itself with status 0.
    void closeBothAndExpectACleanEnd(const std::string& title) {
        ASSERT_TRUE(closeWindowByTitle(title, pid_, display_.name()));
        ASSERT_TRUE(shown(kLauncherTitle));
        ASSERT_TRUE(closeWindowByTitle(kLauncherTitle, pid_, display_.name()));
        int status = 0;
        const bool ended = waitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, 60s);
        ASSERT_TRUE(ended) << "still running after its last window was closed";
        pid_ = -1;
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }

    PrivateDisplay display_;
    pid_t pid_ = -1;
};

// A window opened later without its background picture ends the program (status 0)
// after its constructor has unwound; it does not hang or crash half-built.
TEST_F(ExitWhileWorkTest, ALaterWindowWithoutItsBackgroundPictureEndsTheProgram) {
    fs::remove(resources() / "images" / "bg_big.bmp");
    start();
    clickAt(kLauncherTitle, 40 + 125, 90 + 20);  // "Download Tool"
    int status = 0;
    const bool ended = waitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, 60s);
    ASSERT_TRUE(ended) << "still running without the window's picture";
    pid_ = -1;
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(ExitWhileWorkTest, ClosingTheLastWindowWhileAFlashJobWritesEndsTheProgram) {
    // Random bytes do not compress: at the modelled 921600 baud the write takes about ten seconds.
    std::vector<char> image(1 << 20);
    std::mt19937 random(7);
    for (auto& b : image) b = static_cast<char>(random());
    // Written at 0x0, the window takes it as an image there (older builds' layout), not as
    // data the board could not boot.
    image[0] = static_cast<char>(0xE9);
    image[1] = 0;
    const fs::path firmware = scratch() / "firmware.bin";
    std::ofstream(firmware, std::ios::binary).write(image.data(), static_cast<std::streamsize>(image.size()));
    sim::Esp32SimOptions options;
    options.modelBaud = true;
    sim::Esp32Sim board(options);

    start(board.portPath());
    clickAt(kLauncherTitle, 40 + 125, 90 + 20);  // "Download Tool"
    ASSERT_TRUE(shown("Download Tool"));
    clickAt("Download Tool", 500 + 30, 42 + 20);  // "..."
    ASSERT_TRUE(shown("Choose file"));
    // The file chooser takes a typed path in its location field (Ctrl+L). The field
    // comes up a moment after the keys that ask for it, so a try that went astray is
    // made again.
    const std::string dialog = windowId("Choose file");
    bool chosen = false;
    for (int attempt = 0; attempt < 5 && !chosen; ++attempt) {
        xdotool({"windowfocus", "--sync", dialog});
        xdotool({"key", "--window", dialog, "ctrl+l"});
        std::this_thread::sleep_for(500ms);
        xdotool({"key", "ctrl+a"});
        xdotool({"type", "--delay", "5", firmware.string()});
        std::this_thread::sleep_for(200ms);
        xdotool({"key", "Return"});
        chosen = waitFor([&] { return !windowWithTitleExists("Choose file", pid_, display_.name()); }, 5s);
    }
    ASSERT_TRUE(chosen) << "the file chooser did not take the path";
    clickAt("Download Tool", 40 + 75, 100 + 20);  // "Start"

    ASSERT_TRUE(waitFor([&] { return board.stats().bytesWritten > 0; }, 60s)) << "the write never started";
    closeBothAndExpectACleanEnd("Download Tool");
    EXPECT_LT(board.stats().bytesWritten, image.size()) << "the job had ended before the windows were closed";
}

TEST_F(ExitWhileWorkTest, ClosingTheLastWindowWhileAnNcScanRunsEndsTheProgram) {
    const fs::path job = scratch() / "big.nc";
    {
        std::ofstream out(job, std::ios::binary);
        for (int i = 0; i < 300000; ++i) out << "G1 X" << i % 977 << ".125 Y-" << i % 661 << ".5 F1200\n";
    }
    writeFile(scratch() / "jsonFile.json", "{\"prjPath\": \"" + job.string() + "\"}");
    start();
    // The scan's temporary copy (the program's first: "tempfile-<process>-1.gcode") is
    // a pipe that this test opens and never reads: once its buffer is full the scan
    // waits in a write, still running whatever the machine's speed, until the program ends.
    const fs::path copy = scratch() / ("tempfile-" + std::to_string(pid_) + "-1.gcode");
    ASSERT_EQ(mkfifo(copy.c_str(), 0600), 0);
    const int reader = ::open(copy.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    clickAt(kLauncherTitle, 325 + 125, 90 + 20);  // "NC Tool"
    ASSERT_TRUE(shown("NC Tool"));
    clickAt("NC Tool", 40 + 100, 110 + 25);  // "Convert"
    pollfd p{reader, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 60000), 1) << "the scan never wrote its copy";
    closeBothAndExpectACleanEnd("NC Tool");
    ::close(reader);
}

}  // namespace
}  // namespace lumaret::test
