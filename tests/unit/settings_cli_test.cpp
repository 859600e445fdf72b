// lumaret-cli settings as a script runs it, against the simulated Grbl board on a real
// pseudo-terminal: read to a parameter file, write a file's changes with the window's
// rules, and the exit status that names what went wrong.
#include "cli_runner.h"
#include "serial/serial_port.h"
#include "sim/grbl_sim.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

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
    // The command as a script runs it, with the user's data folder inside the test's own.
    CliRun cli(const std::vector<std::string>& args) const {
        return runCli(args, {}, std::chrono::seconds(120), {"XDG_DATA_HOME=" + dir_.string()});
    }
    fs::path backups() const { return dir_ / "lumaret" / "backups"; }
    // The "backup ..." line a write prints first; its path, checked to be in the data folder.
    std::string takeBackupLine(std::string& out) const {
        const std::string lead = "backup of the board's settings: ";
        EXPECT_EQ(out.substr(0, lead.size()), lead) << out;
        const std::size_t end = out.find('\n');
        if (end == std::string::npos) return "";
        std::string path = out.substr(lead.size(), end - lead.size());
        out.erase(0, end + 1);
        EXPECT_EQ(fs::path(path).parent_path(), backups());
        // Its JSON twin beside it, with the board's identity.
        const std::string twin = "backup with the board's identity: " + fs::path(path).replace_extension(".json").string();
        EXPECT_EQ(out.substr(0, twin.size() + 1), twin + "\n") << out;
        if (out.compare(0, twin.size(), twin) == 0) out.erase(0, out.find('\n') + 1);
        return path;
    }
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
    CliRun write = cli({"settings", "--port", board.portPath(), "write", file.string()});
    EXPECT_EQ(write.status, 0) << write.err;
    const std::string backup = takeBackupLine(write.out);
    EXPECT_EQ(write.out, "written $1\nwritten $32\n");
    const std::string kept = slurp(backup);
    EXPECT_NE(kept.find("$1=200 (Step idle delay)\n"), std::string::npos) << "what the board held before";
    EXPECT_NE(kept.find("$32=0 (Laser mode enable)\n"), std::string::npos);
    EXPECT_EQ(board.settings()["$32"], "1");
    EXPECT_EQ(board.settings()["$1"], "25");

    CliRun again = cli({"settings", "--port", board.portPath(), "write", file.string()});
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
    CliRun write = cli({"settings", "--port", board.portPath(), "write", file.string()});
    EXPECT_EQ(write.status, 1);
    takeBackupLine(write.out);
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
        CliRun run = cli(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err.substr(0, c.err.size()), c.err) << run.err;
    }
    EXPECT_EQ(board.received(), (std::vector<std::string>{"$$", "$I"})) << "only the bad file's run read the board";
}

// A freshly flashed board answers its first start with "error:7", its restored settings
// and its banner: that is said, and the settings are read as from any board.
TEST_F(SettingsCli, AFreshlyFlashedBoardIsReadWrittenAndVerified) {
    GrblSimOptions options;
    options.noStoredSettings = true;
    options.resetOnOpen = true;
    options.bootTime = std::chrono::milliseconds(100);
    GrblSim board(options);
    CliRun read = cli({"settings", "--port", board.portPath(), "read"});
    ASSERT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.err, "the board had no stored settings and restored its defaults\n");
    EXPECT_EQ(read.out.substr(0, 24), "$0=10 (Step pulse time)\n");
    EXPECT_EQ(read.out.find("$28="), std::string::npos);

    const fs::path file = dir_ / "grbl.txt";
    std::ofstream(file) << "$100=100.000\n$1=30\n";
    CliRun write = cli({"settings", "--port", board.portPath(), "write", file.string()});
    EXPECT_EQ(write.status, 0) << write.err;
    takeBackupLine(write.out);
    EXPECT_EQ(write.out, "written $1\nwritten $100\n");
    EXPECT_EQ(board.settings()["$100"], "100.000");
}

// Bytes an earlier connection left in the port (an answer it never read) are no answer
// to this read: the board's settings of now are what counts.
TEST_F(SettingsCli, AnAnswerLeftInThePortIsNotTakenForTheBoardsSettings) {
    GrblSim board;
    {
        SerialPort earlier;
        earlier.open(board.portPath(), 115200);
        earlier.write(std::string("$$\n"));
        ASSERT_TRUE(board.waitForLines(1, std::chrono::seconds(5)));
    }  // closed before reading the answer: it stays in the port
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    board.setSetting("$1", "200");
    CliRun read = cli({"settings", "--port", board.portPath(), "read"});
    ASSERT_EQ(read.status, 0) << read.err;
    EXPECT_NE(read.out.find("\n$1=200 (Step idle delay)\n"), std::string::npos) << read.out;
}

// Success is what the board holds when read back: Grbl turns soft limits off with homing,
// keeps whole numbers of $0, and a setting it lacks is named.
TEST_F(SettingsCli, AWriteIsVerifiedByReadingTheBoardBack) {
    struct Case {
        const char* name;
        std::string file;
        int status;
        std::string out;  // after the backup line
        std::string err;
    };
    const std::vector<Case> cases = {
        {"homing off turns soft limits off", "$20=1\n$22=0\n", 1, "written $20\nwritten $22\n",
         "$20: wrote 1, board holds 0\n"},
        {"whole numbers", "$0=12.5 (Step pulse time)\n", 1, "written $0\n", "$0: wrote 12.5, board holds 12\n"},
        {"numbers compare as numbers", "$100=81.000\n$101=81\n", 0, "written $100\nwritten $101\n", ""},
        {"a setting the board lacks", "$28=5\n$100=82\n", 0, "written $100\n",
         "not on the board: $28 (not written)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GrblSim board;
        board.setSetting("$22", "1");
        board.setSetting("$20", "0");
        const fs::path file = dir_ / "settings.txt";
        std::ofstream(file, std::ios::trunc) << c.file;
        CliRun write = cli({"settings", "--port", board.portPath(), "write", file.string()});
        EXPECT_EQ(write.status, c.status);
        takeBackupLine(write.out);
        EXPECT_EQ(write.out, c.out);
        EXPECT_EQ(write.err, c.err);
    }
}

// Range tests apply to what is written: a board holding $0=3 (Grbl takes 3 and up)
// takes a file that changes only $100. A value with more decimals than Grbl prints is
// held rounded, which is said and is no failure.
TEST_F(SettingsCli, OnlyTheValuesBeingWrittenAreTestedAndRoundingIsNamed) {
    GrblSim board;
    board.setSetting("$0", "3");
    const fs::path one = dir_ / "one.nc";
    std::ofstream(one) << "$100=100\n";
    CliRun write = cli({"settings", "--port", board.portPath(), "write", one.string()});
    EXPECT_EQ(write.status, 0) << write.err;
    takeBackupLine(write.out);
    EXPECT_EQ(write.out, "written $100\n");
    EXPECT_EQ(board.settings()["$100"], "100.000");
    EXPECT_EQ(board.settings()["$0"], "3");

    std::ofstream(one, std::ios::trunc) << "$100=80.1234\n";
    write = cli({"settings", "--port", board.portPath(), "write", one.string()});
    EXPECT_EQ(write.status, 0) << write.err;
    takeBackupLine(write.out);
    EXPECT_EQ(write.out, "written $100\n$100: wrote 80.1234, the board holds 80.123 (rounded to its precision)\n");
    EXPECT_EQ(write.err, "");
}

// A file with no setting at all is an error, and every line that could not be used is named.
TEST_F(SettingsCli, AFileWithoutSettingsIsAnErrorAndUnusedLinesAreNamed) {
    GrblSim board;
    const fs::path hello = dir_ / "hello.nc";
    std::ofstream(hello) << "hello\n";
    CliRun none = cli({"settings", "--port", board.portPath(), "write", hello.string()});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, hello.string() + ":1: not a setting: hello\n" + hello.string() +
                            " holds no settings: expected lines such as \"$100=80.000\" or \"$100=80 (X-axis travel "
                            "resolution)\"\n");
    EXPECT_TRUE(board.received().empty()) << "the board is not touched";

    const fs::path mixed = dir_ / "mixed.nc";
    std::ofstream(mixed) << "$100=90.000\nok\n";
    CliRun some = cli({"settings", "--port", board.portPath(), "write", mixed.string()});
    EXPECT_EQ(some.status, 0) << some.err;
    EXPECT_EQ(some.err, mixed.string() + ":2: not a setting: ok\n");
    EXPECT_EQ(board.settings()["$100"], "90.000");
}

// "info" prints the board's firmware build as the window's line shows it.
TEST_F(SettingsCli, InfoNamesTheFirmwareBuild) {
    GrblSimOptions grbl;
    grbl.buildInfo = "SHOP-7";
    GrblSim board(grbl);
    CliRun info = cli({"settings", "--port", board.portPath(), "info"});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(info.out, "Grbl 1.1h · built 2019-08-25 · options: variable spindle · planner 15 blocks, receive buffer 128 bytes · "
                        "build: SHOP-7\n");
    EXPECT_EQ(board.received(), std::vector<std::string>{"$I"}) << "no settings read for it";

    GrblSimOptions fluid;
    fluid.firmware = GrblSimOptions::Firmware::FluidNC;
    GrblSim fluidBoard(fluid);
    info = cli({"settings", "--port", fluidBoard.portPath(), "info"});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("FluidNC 3.7.8"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("this board runs FluidNC: its settings live in config.yaml"), std::string::npos);

    GrblSimOptions silent;
    silent.silent = true;
    GrblSim quiet(silent);
    info = cli({"settings", "--port", quiet.portPath(), "info"});
    EXPECT_EQ(info.status, 1);
    EXPECT_EQ(info.err, "the board did not answer $I\n");
}

// "read -o" writes the parameter file and its JSON twin: settings, identity, port, version.
TEST_F(SettingsCli, ReadKeepsTheJsonTwinBesideTheFile) {
    GrblSim board;
    const fs::path file = dir_ / "board.nc";
    CliRun read = cli({"settings", "--port", board.portPath(), "read", "-o", file.string()});
    ASSERT_EQ(read.status, 0) << read.err;
    const std::string json = slurp(dir_ / "board.json");
    EXPECT_NE(json.find("\"[VER:1.1h.20190825:]\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"port\": \"" + board.portPath() + "\""), std::string::npos);
    EXPECT_NE(json.find("\"toolkitVersion\": \"" LUMARET_VERSION "\""), std::string::npos);
    EXPECT_NE(json.find("\"key\": \"$100\""), std::string::npos);
    // The twin restores like the parameter file: only what differs is written, then read back.
    board.setSetting("$100", "90");
    board.setSetting("$1", "200");
    CliRun write = cli({"settings", "--port", board.portPath(), "write", (dir_ / "board.json").string()});
    EXPECT_EQ(write.status, 0) << write.err;
    takeBackupLine(write.out);
    EXPECT_EQ(write.out, "written $1\nwritten $100\n");
    EXPECT_EQ(board.settings()["$100"], "80.000");
    const std::vector<std::string> received = board.received();
    EXPECT_EQ(std::vector<std::string>(received.end() - 3, received.end()),
              (std::vector<std::string>{"$1=25", "$100=80.000", "$$"}));
}

// A FluidNC board keeps its settings in config.yaml: read saves that, write refuses.
TEST_F(SettingsCli, AFluidNCBoardIsNamedItsConfigurationSavedAndNothingWritten) {
    GrblSimOptions fluid;
    fluid.firmware = GrblSimOptions::Firmware::FluidNC;
    GrblSim board(fluid);
    const fs::path yaml = dir_ / "config.yaml";
    CliRun read = cli({"settings", "--port", board.portPath(), "read", "-o", yaml.string()});
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(slurp(yaml), GrblSim::fluidConfig());
    EXPECT_EQ(read.err, "this board runs FluidNC: its settings live in config.yaml\nits configuration was saved to " +
                            yaml.string() + "\n");

    const fs::path file = dir_ / "one.nc";
    std::ofstream(file) << "$100=100\n";
    CliRun write = cli({"settings", "--port", board.portPath(), "write", file.string()});
    EXPECT_EQ(write.status, 1);
    EXPECT_NE(write.err.find("this board runs FluidNC: its settings live in config.yaml; nothing was written"),
              std::string::npos)
        << write.err;
    for (const std::string& line : board.received()) EXPECT_EQ(line.find('='), std::string::npos) << line;
}

// "diff": a port or a file on each side; a line per difference; 0 equal, 1 differ, 2 error.
TEST_F(SettingsCli, DiffComparesBoardsAndFilesOfEitherForm) {
    GrblSim board;
    const fs::path same = dir_ / "same.nc";
    ASSERT_EQ(cli({"settings", "--port", board.portPath(), "read", "-o", same.string()}).status, 0);
    const fs::path other = dir_ / "other.nc";
    std::ofstream(other) << "$0=12 (Step pulse time)\n$100=80\n$28=5\n";

    CliRun run = cli({"settings", "diff", same.string(), (dir_ / "same.json").string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    run = cli({"settings", "diff", board.portPath(), same.string()});
    EXPECT_EQ(run.status, 0) << run.err;

    run = cli({"settings", "diff", same.string(), other.string()});
    EXPECT_EQ(run.status, 1) << run.err;
    const std::string out = run.out;
    EXPECT_NE(out.find("$0 (Step pulse time): 10 | 12\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("$100"), std::string::npos) << "80.000 and 80 are the same number";
    EXPECT_NE(out.find("$32 (Laser mode enable): 1 | (missing)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("$28 (Spindle frequency): (missing) | 5\n"), std::string::npos) << out;

    board.setSetting("$1", "30");
    run = cli({"settings", "diff", same.string(), board.portPath()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "$1 (Step idle delay): 25 | 30\n");

    const fs::path empty = dir_ / "empty.nc";
    std::ofstream(empty) << "hello\n";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Case> errors = {
        {{"settings", "diff", same.string()}, "usage:"},
        {{"settings", "diff", same.string(), empty.string()}, empty.string() + " holds no settings"},
        {{"settings", "diff", same.string(), (dir_ / "nope").string()}, (dir_ / "nope").string() + ": "},
    };
    for (const Case& c : errors) {
        SCOPED_TRACE(c.args.back());
        run = cli(c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err.substr(0, c.err.size()), c.err) << run.err;
    }
}

}  // namespace
}  // namespace lumaret::test
