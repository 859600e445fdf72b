// lumaret-cli factory against simulated boards: the whole sequence of a production
// line run by a script, in a folder of its own for the result log.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "factory/panel_sequence.h"
#include "flasher/md5.h"
#include "sim/esp32_sim.h"
#include "cli_runner.h"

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
    // Every line of the run belongs to a board, or is its summary.
    for (const auto& line : linesOf(run.out))
        EXPECT_TRUE(line.rfind(b1, 0) == 0 || line.rfind(b2, 0) == 0 || line.rfind("summary: ", 0) == 0) << line;
    EXPECT_TRUE(hasLine(run.out, b1 + "Chip is ESP32-D0WD-V3 (revision v3.0)")) << run.out;
    EXPECT_TRUE(hasLine(run.out, b1 + "Burn Successful")) << run.out;
    EXPECT_TRUE(hasLine(run.out, b2 + "Nothing to burn")) << run.out;
    EXPECT_TRUE(hasLine(run.out, b2 + "MAC: 24:0a:c4:aa:bb:cc")) << run.out;
    EXPECT_TRUE(hasLine(run.out, b1 + "status: checking fuse")) << run.out;
    EXPECT_TRUE(hasLine(run.out, b1 + "status: fuse burned")) << run.out;
    EXPECT_TRUE(hasLine(run.out, b2 + "status: fuse already set")) << run.out;
    EXPECT_TRUE(hasLine(run.out, b1 + "status: finished")) << run.out;
    EXPECT_TRUE(hasLine(run.out, b2 + "status: finished")) << run.out;
    EXPECT_NE(run.out.find("summary: panel 1, port " + p1 + ", eFuse burned now, write finished, "), std::string::npos)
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
        for (const auto& line : log) found = found || line.find(middle) != std::string::npos;
        EXPECT_TRUE(found) << middle << "\n" << fileText(dir / "factory-log.csv");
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
        if (mine1) EXPECT_EQ(line.find(p2), std::string::npos) << line;
        if (mine2) EXPECT_EQ(line.find(p1), std::string::npos) << line;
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
    EXPECT_NE(run.out.find(b2 + "error: "), std::string::npos) << run.out;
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
        {{"factory", "--firmware", "missing.bin", "--port", "/dev/a"}, 1},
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
}

}  // namespace
