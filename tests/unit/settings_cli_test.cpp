// lumaret-cli settings as a script runs it, against the simulated Grbl board on a real
// pseudo-terminal: read to a parameter file, write a file's changes with the window's
// rules, and the exit status that names what went wrong.
#include "cli_runner.h"
#include "sim/grbl_sim.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace lumaret::test {
namespace {

namespace fs = std::filesystem;
using sim::GrblSim;
using sim::GrblSimOptions;

class SettingsCli : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("lumaret-settings-cli-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    static std::string slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    fs::path dir_;
};

// A board that restarts when its port opens still gives its settings; the file holds
// what it has ($32, no $28) and restores through a write of what differs.
TEST_F(SettingsCli, ReadsToAFileAndWritesBackWhatDiffers) {
    GrblSimOptions options;
    options.resetOnOpen = true;
    options.bootTime = std::chrono::milliseconds(100);
    GrblSim board(options);
    const fs::path file = dir_ / "Config.nc";
    CliRun read = runCli({"settings", "--port", board.portPath(), "read", "-o", file.string()});
    ASSERT_EQ(read.status, 0) << read.err;
    const std::string text = slurp(file);
    EXPECT_EQ(text.substr(0, 24), "$0=10 (Step pulse time)\n");
    EXPECT_NE(text.find("\n$32=1 (Laser mode enable)\n"), std::string::npos);
    EXPECT_EQ(text.find("$28="), std::string::npos);

    CliRun toStdout = runCli({"settings", "--port", board.portPath(), "read"});
    EXPECT_EQ(toStdout.status, 0);
    EXPECT_EQ(toStdout.out, text);

    board.setSetting("$32", "0");
    board.setSetting("$1", "200");
    CliRun write = runCli({"settings", "--port", board.portPath(), "write", file.string()});
    EXPECT_EQ(write.status, 0) << write.err;
    EXPECT_EQ(write.out, "written $1\nwritten $32\n");
    EXPECT_EQ(board.settings()["$32"], "1");
    EXPECT_EQ(board.settings()["$1"], "25");

    CliRun again = runCli({"settings", "--port", board.portPath(), "write", file.string()});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, "nothing to write: the board holds the file's values\n");
}

// Soft limits before homing go through on the second try; a setting the board lists but
// refuses is named with its error, and the status says the write was not whole.
TEST_F(SettingsCli, AWriteGoesOnPastRefusalsAndNamesThem) {
    GrblSimOptions options;
    options.extraSettings = {{"$28", "1000"}};
    GrblSim board(options);
    board.setError("$28", 3);
    const fs::path file = dir_ / "Config.nc";
    std::ofstream(file) << "$20=1 (Soft limits enable)\n$22=1 (Homing cycle enable)\n$28=2000 (Spindle frequency)\n"
                           "$100=90 (X-axis travel resolution)\n";
    CliRun write = runCli({"settings", "--port", board.portPath(), "write", file.string()});
    EXPECT_EQ(write.status, 1);
    EXPECT_EQ(write.out, "written $22\nwritten $100\nwritten $20\n");
    EXPECT_EQ(write.err, "refused $28 error:3 '$' command not recognised or not supported\n");
    EXPECT_EQ(board.settings()["$20"], "1");
}

TEST_F(SettingsCli, FailuresHaveTheirStatus) {
    GrblSimOptions silent;
    silent.silent = true;
    GrblSim quiet(silent);
    GrblSim board;
    const fs::path bad = dir_ / "bad.nc";
    std::ofstream(bad) << "$0=1e1 (Step pulse time)\n";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string err;  // the start of the standard error
    };
    const std::vector<Case> cases = {
        {"no action", {"settings", "--port", board.portPath()}, 2, "usage:"},
        {"no file", {"settings", "--port", board.portPath(), "write"}, 2, "usage:"},
        {"unknown argument", {"settings", "--port", board.portPath(), "read", "--fast"}, 2, "bad argument '--fast'"},
        {"missing port", {"settings", "--port", (dir_ / "nope").string(), "read"}, 3, "could not open port"},
        {"unreadable file", {"settings", "--port", board.portPath(), "write", (dir_ / "none.nc").string()}, 1,
         "cannot read"},
        {"a value the firmware cannot read", {"settings", "--port", board.portPath(), "write", bad.string()}, 1,
         bad.string() + ": $0 must be a number; nothing was written"},
        {"a silent board", {"settings", "--port", quiet.portPath(), "read"}, 1, "the board sent no settings"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CliRun run = runCli(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err.substr(0, c.err.size()), c.err) << run.err;
    }
    EXPECT_EQ(board.received(), std::vector<std::string>(1, "$$")) << "only the bad file's run read the board";
}

}  // namespace
}  // namespace lumaret::test
