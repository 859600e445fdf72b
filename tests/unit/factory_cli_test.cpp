// lumaret-cli factory against simulated boards: the whole sequence of a production
// line run by a script, in a folder of its own for the result log.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <functional>
#include <tuple>
#include <vector>

#include "esp_image_fixtures.h"
#include "factory/panel_sequence.h"
#include "firmware/firmware_file.h"
#include "flasher/md5.h"
#include "sim/esp32_sim.h"
#include "cli_runner.h"
#include "held_port.h"

namespace {

using lumaret::test::CliRun;
using lumaret::test::runCli;
using lumaret::sim::Esp32Sim;
using lumaret::sim::Esp32SimOptions;
using Fault = lumaret::sim::Esp32SimOptions::Fault;

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool hasLine(const std::string& text, const std::string& line) {
    for (const auto& l : linesOf(text))
        if (l == line) return true;
    return false;
}

std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class FactoryCli : public ::testing::Test {
protected:
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("lumaret-factory-cli-" + std::to_string(::getpid()));
    std::vector<std::uint8_t> firmware;
    std::string firmwarePath;

    void SetUp() override {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        std::mt19937 random(7);
        firmware.resize(64 * 1024);
        for (auto& b : firmware) b = static_cast<std::uint8_t>(random());
        firmware[0] = 0xE9;  // an application image
        firmwarePath = (dir / "app.bin").string();
        std::ofstream(firmwarePath, std::ios::binary)
            .write(reinterpret_cast<const char*>(firmware.data()), static_cast<std::streamsize>(firmware.size()));
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
};

TEST_F(FactoryCli, WritesEveryBoardAfterItsFuseCheck) {
    Esp32Sim fresh;
    Esp32SimOptions at33;
    at33.fault = Fault::FusesAt33V;
    at33.mac = {0x24, 0x0a, 0xc4, 0xaa, 0xbb, 0xcc};
    Esp32Sim set(at33);
    const std::string p1 = fresh.portPath(), p2 = set.portPath();

    const CliRun run = runCli({"factory", "--firmware", firmwarePath, "--port", p1, "--port", p2}, dir);
    ASSERT_EQ(run.status, 0) << run.out << run.err;

    const std::string b1 = "[1 " + p1 + "] ", b2 = "[2 " + p2 + "] ";
    // Every line of the run names its board, its summary too.
    for (const auto& line : linesOf(run.out)) EXPECT_TRUE(line.rfind(b1, 0) == 0 || line.rfind(b2, 0) == 0) << line;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(hasLine(run.out, b1 + "Chip is ESP32-D0WD-V3 (revision v3.0)")) << run.out;
    EXPECT_TRUE(hasLine(run.out, b1 + "Burn Successful")) << run.out;
    EXPECT_TRUE(hasLine(run.out, b2 + "Nothing to burn")) << run.out;
    EXPECT_TRUE(hasLine(run.out, b2 + "MAC: 24:0a:c4:aa:bb:cc")) << run.out;
    EXPECT_TRUE(hasLine(run.out, b1 + "status: checking fuse")) << run.out;
    EXPECT_TRUE(hasLine(run.out, b1 + "status: fuse burned")) << run.out;
    EXPECT_TRUE(hasLine(run.out, b2 + "status: fuse already set")) << run.out;
    EXPECT_TRUE(hasLine(run.out, b1 + "status: finished")) << run.out;
    EXPECT_TRUE(hasLine(run.out, b2 + "status: finished")) << run.out;
    EXPECT_NE(run.out.find(b1 + "summary: panel 1, port " + p1 + ", eFuse burned now, write finished, "), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("summary: panel 2, port " + p2 + ", eFuse already 3.3 V, write finished, "),
              std::string::npos)
        << run.out;

    EXPECT_EQ(fresh.burnCount(), 1);
    EXPECT_EQ(set.burnCount(), 0);
    for (const Esp32Sim* board : {&fresh, &set}) {
        const auto flash = board->flash();
        EXPECT_TRUE(std::equal(firmware.begin(), firmware.end(), flash.begin()));
    }

    const auto log = linesOf(fileText(dir / "factory-log.csv"));
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0], lumaret::FactoryLogLine::csvHeader());
    const std::string md5 = lumaret::md5Hex(firmware);
    for (const auto& [panel, port, efuse, mac] :
         {std::tuple{1, p1, "burned now", "24:0a:c4:12:34:56"}, std::tuple{2, p2, "already 3.3 V", "24:0a:c4:aa:bb:cc"}}) {
        const std::string middle = "," + std::to_string(panel) + "," + port + "," + mac + "," + efuse +
                                   ",app.bin,65536," + md5 + ",finished,";
        bool found = false;
        for (const auto& line : log) {
            if (line.find(middle) == std::string::npos) continue;
            found = true;
            // Which board it was: the chip's revision, its flash chip and size; no earlier pass.
            EXPECT_EQ(line.substr(line.size() - std::string(",v3.0,ef4016,4MB,").size()), ",v3.0,ef4016,4MB,") << line;
        }
        EXPECT_TRUE(found) << middle << "\n" << fileText(dir / "factory-log.csv");
    }
}

// Every board's write goes through the flasher stub by default and through the ROM
// loader alone with --no-stub; either way the board holds the image.
TEST_F(FactoryCli, NoStubWritesEveryBoardThroughTheRomLoader) {
    const struct {
        const char* name;
        std::vector<std::string> extra;
        bool stub;
    } cases[] = {{"default", {}, true}, {"--no-stub", {"--no-stub"}, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Esp32Sim first, second;
        const std::string p1 = first.portPath(), p2 = second.portPath();
        std::vector<std::string> args{"factory", "--firmware", firmwarePath, "--port", p1, "--port", p2};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const CliRun run = runCli(args, dir);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        for (const auto& [board, port] : {std::pair{&first, p1}, std::pair{&second, p2}}) {
            const std::string tag = "[" + std::string(board == &first ? "1 " : "2 ") + port + "] ";
            EXPECT_EQ(hasLine(run.out, tag + "Stub running..."), c.stub) << run.out;
            EXPECT_EQ(board->stats().stubStarts > 0, c.stub);
            EXPECT_TRUE(hasLine(run.out, tag + "Hash of data verified.")) << run.out;
            EXPECT_TRUE(hasLine(run.out, tag + "status: finished")) << run.out;
            const auto flash = board->flash();
            EXPECT_TRUE(std::equal(firmware.begin(), firmware.end(), flash.begin()));
        }
    }
}

// A firmware path holding what looks like a panel tag, a MAC, progress, a percentage
// and an eFuse result: every board's lines stay with that board, the boards are
// written, and the command line tool takes the same path as it is.
TEST_F(FactoryCli, OddTextInTheFirmwarePathIsNeverTakenForATagOrProgress) {
    const auto folder = dir / "Panel-1 MAC: 11:22:33:44:55:66 Writing at 0x0 (37 %)";
    std::filesystem::create_directories(folder);
    const std::string odd = (folder / "Nothing to burn 50%.bin").string();
    std::filesystem::copy_file(firmwarePath, odd);

    Esp32SimOptions at33;
    at33.fault = Fault::FusesAt33V;
    at33.mac = {0x24, 0x0a, 0xc4, 0xaa, 0xbb, 0xcc};
    Esp32Sim one(at33), two(at33);
    const std::string p1 = one.portPath(), p2 = two.portPath();
    const CliRun run = runCli({"factory", "--firmware", odd, "--port", p1, "--port", p2}, dir);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const std::string b1 = "[1 " + p1 + "] ", b2 = "[2 " + p2 + "] ";
    for (const auto& line : linesOf(run.out)) {
        const bool mine1 = line.rfind(b1, 0) == 0, mine2 = line.rfind(b2, 0) == 0;
        EXPECT_TRUE(mine1 || mine2 || line.rfind("summary: ", 0) == 0) << line;
        // A board's line names no other board's port.
        if (mine1) {
            EXPECT_EQ(line.find(p2), std::string::npos) << line;
        }
        if (mine2) {
            EXPECT_EQ(line.find(p1), std::string::npos) << line;
        }
    }
    for (const auto& [b, port] : {std::pair{b1, p1}, std::pair{b2, p2}}) {
        EXPECT_TRUE(hasLine(run.out, b + "Command: --port " + port +
                                         " --baud 921600 --after no_reset write_flash --flash_size 4MB "
                                         "--flash_mode dout 0x00 " + odd))
            << run.out;
        EXPECT_TRUE(hasLine(run.out, b + "status: fuse already set")) << run.out;
        EXPECT_TRUE(hasLine(run.out, b + "status: finished")) << run.out;
    }
    for (const Esp32Sim* board : {&one, &two}) {
        const auto flash = board->flash();
        EXPECT_TRUE(std::equal(firmware.begin(), firmware.end(), flash.begin()));
    }
    // The MAC in the log is the chip's, not the path's.
    const std::string log = fileText(dir / "factory-log.csv");
    EXPECT_EQ(log.find("11:22:33:44:55:66,"), std::string::npos) << log;

    // The flash subcommand with that path: written and verified, progress lines its own.
    Esp32Sim three;
    const CliRun flash = runCli({"flash", "--port", three.portPath(), "write_flash", "0x0", odd});
    ASSERT_EQ(flash.status, 0) << flash.out << flash.err;
    bool done = false;
    for (const auto& line : linesOf(flash.out))
        done = done || (line.rfind("Panel-0 Writing at 0x", 0) == 0 && line.find("... (100 %)") != std::string::npos);
    EXPECT_TRUE(done) << flash.out;
    EXPECT_TRUE(hasLine(flash.out, "Panel-0 Hash of data verified.")) << flash.out;
    const auto written = three.flash();
    EXPECT_TRUE(std::equal(firmware.begin(), firmware.end(), written.begin()));
}

TEST_F(FactoryCli, EfuseOnlyFailsWhenABoardGivesNoResult) {
    Esp32SimOptions at33;
    at33.fault = Fault::FusesAt33V;
    Esp32Sim set(at33);
    Esp32SimOptions quiet;
    quiet.fault = Fault::Silent;
    Esp32Sim silent(quiet);

    const CliRun run = runCli({"factory", "--efuse-only", "--port", set.portPath(), "--port", silent.portPath()}, dir);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    const std::string b2 = "[2 " + silent.portPath() + "] ";
    EXPECT_TRUE(hasLine(run.out, b2 + "status: fuse check failed")) << run.out;
    // The error and its hint on standard error, every line naming its board.
    EXPECT_NE(run.err.find(b2 + "error: Failed to connect to ESP32"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(b2 + "Hint: "), std::string::npos) << run.err;
    for (const auto& line : linesOf(run.err)) EXPECT_EQ(line.rfind(b2, 0), 0u) << line;
    EXPECT_EQ(run.out.find("error: "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("summary: panel 1, port " + set.portPath() + ", eFuse already 3.3 V, write skipped, "),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("summary: panel 2, port " + silent.portPath() + ", eFuse failed, write skipped, "),
              std::string::npos)
        << run.out;
    const auto flash = set.flash();
    EXPECT_TRUE(std::all_of(flash.begin(), flash.begin() + 1024, [](auto b) { return b == 0xFF; }));
    EXPECT_EQ(linesOf(fileText(dir / "factory-log.csv")).size(), 3u);
}

// A board's port that another program holds: its stream names the holder and says what
// to do, on standard error; the other board goes on.
TEST_F(FactoryCli, APortAnotherProgramHoldsIsNamedOnItsBoardsStream) {
    Esp32SimOptions at33;
    at33.fault = Fault::FusesAt33V;
    Esp32Sim set(at33);
    lumaret::test::HeldPort held;
    const CliRun run = runCli({"factory", "--efuse-only", "--port", set.portPath(), "--port", held.path()}, dir);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    const std::string b2 = "[2 " + held.path() + "] ";
    EXPECT_NE(run.err.find(b2 + "error: The port " + held.path() + " is in use by sleep (PID " +
                           std::to_string(held.pid()) + ")\n" + b2 + "Hint: close the program"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.out.find("summary: panel 1, port " + set.portPath() + ", eFuse already 3.3 V, write skipped, "),
              std::string::npos)
        << run.out;
}

TEST_F(FactoryCli, AnUnwritableLogIsReportedAndTheRunGoesOn) {
    Esp32SimOptions at33;
    at33.fault = Fault::FusesAt33V;
    Esp32Sim set(at33);
    std::filesystem::create_directories(dir / "factory-log.csv");  // a folder where the file should be
    const CliRun run = runCli({"factory", "--efuse-only", "--port", set.portPath()}, dir);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.err.find("[1 " + set.portPath() + "] could not write factory-log.csv: "), std::string::npos)
        << run.err;
}

// A firmware file that cannot be written whole and booted is refused before any port is
// opened: one line on standard error, status 2, no board touched, nothing logged.
TEST_F(FactoryCli, RefusedFirmwareTouchesNoBoard) {
    struct Case {
        const char* name;
        std::string content;
        std::vector<std::string> extra;
        const char* says;
    };
    const std::string big(5 << 20, '\xE9');
    const auto text = [](const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); };
    std::vector<std::uint8_t> corrupt = lumaret::fixtures::mergedImage();
    corrupt[0x10000 + 0x3000] ^= 1;
    auto wide = lumaret::fixtures::defaultPartitions();
    wide.push_back({1, 0x82, 0x400000, 0x100000, "spiffs"});
    const std::vector<Case> cases = {
        {"s3.bin", text(lumaret::fixtures::mergedS3Image()), {}, "an image for ESP32-S3 at 0x0"},
        {"corrupt.bin", text(corrupt), {}, "checksum"},
        {"wide.bin", text(lumaret::fixtures::mergedImage(lumaret::fixtures::bootloaderImage(),
                                                         lumaret::fixtures::partitionTable(wide))),
         {}, "last partition ends at 0x500000, beyond a flash of 4MB"},
        {"empty.bin", "", {}, "holds no data"},
        {"notes.bin", "hello", {}, "no ESP32 image at 0x0 or at 0x1000"},
        {"large.bin", big, {}, "beyond a flash of 4MB"},
        {"large2.bin", std::string(3 << 20, '\xE9'), {"--flash-size", "2MB"}, "beyond a flash of 2MB"},
        {"empty.hex", ":00000001FF\n", {}, "holds no data"},
        {"broken.hex", ":0400000011223344\n:00000001FF\n", {}, "broken.hex line 1"},
        {"text.hex", ":040000001122334452\n:00000001FF\n", {}, "no ESP32 image at 0x0 or at 0x1000"},
        {"folder", "", {}, "Could not read firmware file"},
    };
    Esp32Sim fresh;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / c.name;
        if (std::string(c.name) == "folder") std::filesystem::create_directories(path);
        else std::ofstream(path, std::ios::binary) << c.content;
        std::vector<std::string> args = {"factory", "--firmware", path.string(), "--port", fresh.portPath()};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const CliRun run = runCli(args, dir);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(linesOf(run.err).size(), 1u) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
    EXPECT_EQ(fresh.burnCount(), 0);
    EXPECT_EQ(fresh.stats().bytesWritten, 0u);
    EXPECT_FALSE(std::filesystem::exists(dir / "factory-log.csv"));
}

// The firmware as builds ship it, one merged file for 0x0: written, the board would boot
// it, and its project and version close every board's line in the log.
TEST_F(FactoryCli, AMergedImageIsWrittenAndLoggedWithItsProjectAndVersion) {
    const auto merged = lumaret::fixtures::mergedImage();
    const auto path = dir / "merged.bin";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(merged.data()), merged.size());
    Esp32Sim board;
    const CliRun run = runCli({"factory", "--firmware", path.string(), "--port", board.portPath()}, dir);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const auto boot = lumaret::bootReport(board.flash());
    EXPECT_TRUE(boot.boots) << boot.text;
    const auto log = linesOf(fileText(dir / "factory-log.csv"));
    ASSERT_EQ(log.size(), 2u);
    const std::string tail = ",finished,";
    ASSERT_NE(log[1].find(",merged.bin," + std::to_string(merged.size()) + "," + lumaret::md5Hex(merged) + tail),
              std::string::npos)
        << log[1];
    // The firmware's project and version follow the earlier columns, then which board it was.
    EXPECT_NE(log[1].find(",Grbl_ESP32,1.3a,v3.0,ef4016,4MB,"), std::string::npos) << log[1];
}

// SIGINT or SIGTERM in the middle of a run: every board still in work gets its
// "interrupted" line before the process ends, and a board that ended before the signal
// keeps its summary on standard output.
TEST_F(FactoryCli, ASignalRecordsEveryUnfinishedBoard) {
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        std::filesystem::remove(dir / "factory-log.csv");
        Esp32SimOptions slow;
        slow.modelBaud = true;  // the write takes seconds: time to end it in the middle
        Esp32Sim writing(slow);
        Esp32SimOptions set = slow;
        set.fault = Fault::FusesAt33V;
        Esp32Sim waiting(set);  // its write comes a second later
        Esp32SimOptions conflicting;
        conflicting.fault = Fault::FusesConflicting;
        Esp32Sim refused(conflicting);  // ends at its check, long before the signal
        std::vector<std::uint8_t> large(1 << 20);
        std::mt19937 random(3);
        for (auto& b : large) b = static_cast<std::uint8_t>(random());
        large[0] = 0xE9;
        const std::string path = (dir / "large.bin").string();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(large.data()), static_cast<std::streamsize>(large.size()));

        const pid_t pid = fork();
        if (pid == 0) {
            // The child as a script starts it, output thrown away; stdin from nowhere.
            if (::chdir(dir.c_str()) != 0) _exit(126);
            if (!std::freopen("out.txt", "w", stdout)) _exit(126);
            execl(LUMARET_CLI, LUMARET_CLI, "factory", "--firmware", path.c_str(), "--port",
                  writing.portPath().c_str(), "--port", waiting.portPath().c_str(), "--port",
                  refused.portPath().c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // Wait until the first board is being written, then end the run.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (writing.stats().bytesWritten == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_GT(writing.stats().bytesWritten, 0u);
        kill(pid, signal);
        int status = 0;
        const auto waitLimit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > waitLimit) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                FAIL() << "the run did not end on its signal";
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
        const auto log = linesOf(fileText(dir / "factory-log.csv"));
        ASSERT_EQ(log.size(), 4u) << fileText(dir / "factory-log.csv");
        const std::string out = fileText(dir / "out.txt");
        EXPECT_NE(out.find("[3 " + refused.portPath() + "] summary: panel 3, port " + refused.portPath() +
                           ", eFuse refused, write not started, "),
                  std::string::npos)
            << out;
        for (int panel : {1, 2})
            EXPECT_NE(out.find("summary: panel " + std::to_string(panel) + ", "), std::string::npos) << out;
        std::string board1, board2;
        for (const auto& line : log) {
            if (line.find(",1," + writing.portPath() + ",") != std::string::npos) board1 = line;
            if (line.find(",2," + waiting.portPath() + ",") != std::string::npos) board2 = line;
        }
        EXPECT_NE(board1.find(",burned now,large.bin,1048576," + lumaret::md5Hex(large) + ",interrupted,"),
                  std::string::npos)
            << board1;
        // Its write was still waiting: it never began.
        EXPECT_NE(board2.find(",already 3.3 V,large.bin,1048576," + lumaret::md5Hex(large) + ",not started,"),
                  std::string::npos)
            << board2;
    }
}

// USB sockets for whole-process runs: a folder of by-path-like links that the child
// finds through LUMARET_SERIAL_BY_PATH. Plugging a board makes its socket's link to the
// board's port; unplugging removes the link and drops the board's line, as a board
// pulled from its socket does.
class SocketFolder {
public:
    explicit SocketFolder(std::filesystem::path dir) : dir_(std::move(dir)) {
        std::filesystem::create_directories(dir_);
        setenv("LUMARET_SERIAL_BY_PATH", dir_.c_str(), 1);
    }
    ~SocketFolder() { unsetenv("LUMARET_SERIAL_BY_PATH"); }
    static std::string socket(int n) { return "pci-0000:00:14.0-usb-0:" + std::to_string(n) + ":1.0-port0"; }
    void plug(int n, const Esp32Sim& board) const { std::filesystem::create_symlink(board.portPath(), dir_ / socket(n)); }
    void unplug(int n, Esp32Sim& board) const {
        std::filesystem::remove(dir_ / socket(n));
        board.hangUp();
    }

private:
    std::filesystem::path dir_;
};

// A child `lumaret-cli` run in `dir`, its output in files there.
pid_t startCli(const std::filesystem::path& dir, const std::vector<std::string>& args) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0) _exit(126);
        if (!std::freopen("out.txt", "w", stdout) || !std::freopen("err.txt", "w", stderr)) _exit(126);
        std::vector<char*> argv{const_cast<char*>(LUMARET_CLI)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(LUMARET_CLI, argv.data());
        _exit(127);
    }
    return pid;
}

// The child's exit status; killed and -1 when it does not end within `seconds`.
int waitCli(pid_t pid, int seconds) {
    int status = 0;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > limit) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool waitUntil(const std::function<bool()>& done, int seconds) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Auto-start as a whole process: boards plugged at different times each start their own
// panel; one unplugged mid-write is logged interrupted at once; one that already holds
// the firmware is not written; a MAC that passed earlier in the run is flagged.
TEST_F(FactoryCli, AutoStartFollowsBoardsInAndOut) {
    firmware.resize(256 * 1024);
    std::mt19937 random(5);
    for (std::size_t i = 1; i < firmware.size(); ++i) firmware[i] = static_cast<std::uint8_t>(random());
    std::ofstream(firmwarePath, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(firmware.data()), static_cast<std::streamsize>(firmware.size()));
    SocketFolder sockets(dir / "by-path");
    auto board = [](std::uint8_t id, Fault fault = Fault::None) {
        Esp32SimOptions o;
        o.fault = fault;
        o.mac[5] = id;
        return o;
    };
    Esp32Sim a(board(1));
    Esp32Sim b(board(2, Fault::FusesAt33V));
    Esp32SimOptions slow = board(3, Fault::FusesAt33V);
    slow.modelBaud = true;  // its write takes seconds: time to pull it out mid-write
    Esp32Sim c(slow);
    Esp32SimOptions written = board(4, Fault::FusesAt33V);
    written.flashContents = firmware;
    Esp32Sim d(written);
    Esp32Sim again(board(1, Fault::FusesAt33V));  // board 1 put back on the line

    const pid_t pid = startCli(dir, {"factory", "--auto", "--boards", "5", "--firmware", firmwarePath, "--port",
                                     SocketFolder::socket(1), "--port", SocketFolder::socket(2), "--port",
                                     SocketFolder::socket(3), "--port", SocketFolder::socket(4)});
    const auto log = [&] { return fileText(dir / "factory-log.csv"); };
    // Nothing plugged: nothing starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_FALSE(std::filesystem::exists(dir / "factory-log.csv"));
    sockets.plug(3, c);
    ASSERT_TRUE(waitUntil([&] { return c.stats().bytesWritten > 0; }, 60)) << fileText(dir / "err.txt");
    sockets.plug(2, b);  // a board plugged into panel 2 does not wait for panel 1
    sockets.unplug(3, c);
    // The pulled board's line comes at once, not when its job gives up.
    ASSERT_TRUE(waitUntil([&] { return log().find(",interrupted,") != std::string::npos; }, 5)) << log();
    sockets.plug(1, a);
    sockets.plug(4, d);
    ASSERT_TRUE(waitUntil([&] { return log().find("24:0a:c4:12:34:01,burned now") != std::string::npos; }, 60))
        << log();
    sockets.unplug(1, a);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    sockets.plug(1, again);
    const int status = waitCli(pid, 90);
    EXPECT_EQ(status, 1) << "a board was interrupted" << fileText(dir / "err.txt");

    const auto lines = linesOf(log());
    ASSERT_EQ(lines.size(), 6u) << log();
    const std::string md5 = lumaret::md5Hex(firmware);
    auto rowOf = [&](const std::string& port, const std::string& mac) {
        for (const auto& line : lines)
            if (line.find("," + port + "," + mac + ",") != std::string::npos) return line;
        return std::string();
    };
    const std::string rowA = rowOf(a.portPath(), "24:0a:c4:12:34:01");
    const std::string rowB = rowOf(b.portPath(), "24:0a:c4:12:34:02");
    const std::string rowC = rowOf(c.portPath(), "24:0a:c4:12:34:03");
    const std::string rowD = rowOf(d.portPath(), "24:0a:c4:12:34:04");
    const std::string rowAgain = rowOf(again.portPath(), "24:0a:c4:12:34:01");
    EXPECT_NE(rowA.find(",1,"), std::string::npos) << rowA;
    EXPECT_NE(rowA.find(",burned now,app.bin,262144," + md5 + ",finished,"), std::string::npos) << rowA;
    EXPECT_EQ(rowA.back(), ',') << "no earlier pass: " << rowA;
    EXPECT_NE(rowB.find(",2,"), std::string::npos) << rowB;
    EXPECT_NE(rowB.find(",already 3.3 V,app.bin,262144," + md5 + ",finished,"), std::string::npos)
        << rowB << fileText(dir / "err.txt") << fileText(dir / "out.txt");
    EXPECT_NE(rowC.find(",3,"), std::string::npos) << rowC;
    EXPECT_NE(rowC.find(",interrupted,"), std::string::npos) << rowC;
    EXPECT_NE(rowD.find(",4,"), std::string::npos) << rowD;
    EXPECT_NE(rowD.find(",already 3.3 V,app.bin,262144," + md5 + ",already,"), std::string::npos) << rowD;
    EXPECT_EQ(d.stats().bytesWritten, 0u);
    EXPECT_EQ(d.stats().erases, 0);
    // The same MAC again: flagged with the time of its first pass, and still written.
    ASSERT_FALSE(rowA.empty());
    const std::string firstPass = rowA.substr(0, 19);
    EXPECT_NE(rowAgain.find(",finished,"), std::string::npos) << rowAgain;
    EXPECT_EQ(rowAgain.substr(rowAgain.size() - 19), firstPass) << rowAgain;
    for (Esp32Sim* written : {&a, &b, &again}) {
        const auto flash = written->flash();
        EXPECT_TRUE(std::equal(firmware.begin(), firmware.end(), flash.begin()));
    }
    const std::string out = fileText(dir / "out.txt");
    EXPECT_NE(out.find("status: already holds this firmware"), std::string::npos) << out;
    EXPECT_NE(out.find("note: this board (its MAC) passed before at " + firstPass), std::string::npos) << out;
}

TEST_F(FactoryCli, CommandLineErrors) {
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const std::vector<Case> cases = {
        {{"factory"}, 2},
        {{"factory", "--firmware", "app.bin"}, 2},
        {{"factory", "--port", "/dev/a"}, 2},
        {{"factory", "--efuse-only", "--port"}, 2},
        {{"factory", "--efuse-only", "--port", "/dev/a", "--port", "/dev/a"}, 2},
        {{"factory", "--efuse-only", "--port", "a", "--port", "b", "--port", "c", "--port", "d", "--port", "e"}, 2},
        {{"factory", "--efuse-only", "--port", "/dev/a", "--frobnicate"}, 2},
        {{"factory", "--firmware", "app.bin", "--port", "/dev/a", "--baud", "fast"}, 2},
        {{"factory", "--firmware", "app.bin", "--port", "/dev/a", "--flash-size", "3MB"}, 2},
        {{"factory", "--firmware", "missing.bin", "--port", "/dev/a"}, 2},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        const CliRun run = runCli(c.args, dir);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err, "");
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "factory-log.csv"));
    const CliRun help = runCli({"--help"}, dir);
    EXPECT_NE(help.out.find("lumaret-cli factory --firmware FILE --port PORT"), std::string::npos) << help.out;
    const CliRun factoryHelp = runCli({"factory", "--help"}, dir);
    EXPECT_EQ(factoryHelp.status, 0);
    EXPECT_NE(factoryHelp.out.find("[--no-stub]"), std::string::npos) << factoryHelp.out;
}

}  // namespace
