// lumaret-cli as a user meets it: exit statuses and errors, each printed once.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "sim/esp32_sim.h"
#include "cli_runner.h"

namespace {

using lumaret::test::CliRun;
using lumaret::test::runCli;

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(Cli, UsageErrorsHaveTheirOwnStatus) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"simulate"},
        {"simulate", "toaster"},
        {"flash", "--panel"},
        {"flash", "--panel", "two", "--port", "/dev/null", "erase_flash"},
        {"flash", "--port", "/dev/null", "read_flash"},
        {"flash", "--port", "/dev/null", "--baud", "fast", "erase_flash"},
        {"efuse", "set_flash_voltage", "1.8V", "--port", "/dev/null"},
        {"nc-bounds"},
        {"nc-bounds", "a.nc", "-o"},
        {"ports", "--all"},
        {"flash", "--port", "/dev/null", "write_flash", "0x1000", "fw.hex"},
    };
    for (const auto& args : cases) {
        std::string line;
        for (const auto& a : args) line += a + " ";
        SCOPED_TRACE(line);
        const CliRun run = runCli(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err, "");
    }
    const CliRun help = runCli({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("2 a usage error"), std::string::npos) << help.out;
    // Each command's own help is no error, the simulators' included.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"simulate", "--help"}, {"simulate", "-h"}, {"simulate", "grbl", "--help"}, {"settings", "--help"}}) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        const CliRun run = runCli(args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find("usage:"), std::string::npos) << run.out;
        EXPECT_EQ(run.err, "");
    }
}

TEST(Cli, FlasherErrorsArePrintedOnceWithTheirStatus) {
    lumaret::sim::Esp32Sim board;
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"no such port", {"flash", "--port", "/dev/lumaret-none", "erase_flash"}, 3, "serial error: "},
        {"missing firmware",
         {"flash", "--port", board.portPath(), "--baud", "115200", "write_flash", "0x0", "/nonexistent/fw.bin"},
         1,
         "fatal error: Could not read firmware file /nonexistent/fw.bin"},
        {"eFuse on a missing port", {"efuse", "set_flash_voltage", "3.3V", "--port", "/dev/lumaret-none"}, 3,
         "serial error: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CliRun run = runCli(c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(count(run.err, c.error), 1u) << run.err;
        // The message itself appears once in all the program printed.
        const std::string message = run.err.substr(run.err.find(": ") + 2);
        EXPECT_EQ(count(run.out + run.err, message.substr(0, message.find('\n'))), 1u) << run.out << run.err;
    }
}

// The port list as the windows see it, one port a line: the name, then (after a tab)
// what is known of the device. Ports named in LUMARET_EXTRA_PORTS are listed too.
TEST(Cli, PortsListsEveryPortOnALine) {
    const char* previous = std::getenv("LUMARET_EXTRA_PORTS");
    const std::string saved = previous ? previous : "";
    setenv("LUMARET_EXTRA_PORTS", "/dev/lumaret-extra-b:/dev/lumaret-extra-a", 1);
    const CliRun run = runCli({"ports"});
    if (previous) setenv("LUMARET_EXTRA_PORTS", saved.c_str(), 1);
    else unsetenv("LUMARET_EXTRA_PORTS");

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    std::vector<std::string> names;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_FALSE(line.empty());
        const auto tab = line.find('\t');
        if (tab != std::string::npos) {
            EXPECT_GT(line.size(), tab + 1) << line;  // no empty description
        }
        names.push_back(line.substr(0, tab));
    }
    const auto a = std::find(names.begin(), names.end(), "/dev/lumaret-extra-a");
    const auto b = std::find(names.begin(), names.end(), "/dev/lumaret-extra-b");
    ASSERT_NE(a, names.end()) << run.out;
    ASSERT_NE(b, names.end()) << run.out;
    EXPECT_LT(a, b);  // sorted by name, as in the port choices
    EXPECT_EQ(count(run.out, "/dev/lumaret-extra-a"), 1u);
}

// A child that is gone before its input is written (a refusal on a loaded machine) must
// not end the test program with SIGPIPE.
TEST(CliRunner, AReaderGoneBeforeTheInputIsNoSignal) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    lumaret::test::writeIgnoringPipeSignal(fds[1], "secret\n");
    close(fds[1]);
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
    const std::string input = "input\n";
    const CliRun run = lumaret::test::runChild("true", {}, {}, std::chrono::seconds(30), {}, &input);
    EXPECT_EQ(run.status, 0);
}

}  // namespace
