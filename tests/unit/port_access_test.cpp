// Why a port did not open, found the way a user meets it: a device node of a group the
// user lacks, a port held by another process, a port that is not there; and the reason
// and hint they are told, in the command line and in the shared formatter.
#include "serial/port_access.h"
#include "serial/port_open_text.h"
#include "serial/serial_port.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cli_runner.h"
#include "held_port.h"

namespace lumaret {
namespace {

namespace fs = std::filesystem;

class Scratch {
public:
    Scratch() {
        std::string pattern = (fs::temp_directory_path() / "lumaret-access-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
        fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

TEST(PortHeld, TheHoldingProcessIsNamedWithItsPid) {
    test::HeldPort held;
    SerialPort port;
    try {
        port.open(held.path(), 115200);
        FAIL() << "opened a port another process holds";
    } catch (const SerialError& e) {
        EXPECT_EQ(e.kind(), SerialError::Kind::Busy);
        ASSERT_NE(e.openFailure(), nullptr);
        EXPECT_EQ(e.openFailure()->cause, PortOpenFailure::Cause::Busy);
        ASSERT_EQ(e.openFailure()->holders.size(), 1u);
        EXPECT_EQ(e.openFailure()->holders[0].program, "sleep");
        EXPECT_EQ(e.openFailure()->holders[0].pid, held.pid());
    }
    // The command line says the same in one line and a hint.
    const auto run = test::runCli({"flash", "--port", held.path(), "erase_flash"});
    EXPECT_EQ(run.status, 3);
    EXPECT_NE(run.err.find("serial error: The port " + held.path() + " is in use by sleep (PID " +
                           std::to_string(held.pid()) + ")\nHint: close the program that has the port open"),
              std::string::npos)
        << run.err;
}

TEST(PortHeld, ProcessesAreFoundByWhatTheirOpenFilesLinkTo) {
    Scratch dir;
    const fs::path proc = dir.path() / "proc";
    auto process = [&](const std::string& pid, const std::string& comm, std::vector<std::string> files) {
        fs::create_directories(proc / pid / "fd");
        if (!comm.empty()) writeFile(proc / pid / "comm", comm + "\n");
        for (std::size_t i = 0; i < files.size(); ++i) fs::create_symlink(files[i], proc / pid / "fd" / std::to_string(i));
    };
    process("812", "ModemManager", {"/dev/null", "/dev/ttyFAKE0"});
    process("90", "minicom", {"/dev/ttyFAKE0"});
    process("91", "bash", {"/dev/ttyFAKE1", "/dev/pts/3"});
    process("92", "", {"/dev/ttyFAKE0"});  // its name unreadable: known by its number
    fs::create_directories(proc / "self" / "fd");  // not a process number: skipped
    fs::create_symlink("/dev/ttyFAKE0", proc / "self" / "fd" / "0");

    const auto holders = portHolders("/dev/ttyFAKE0", proc.string());
    ASSERT_EQ(holders.size(), 3u);
    EXPECT_EQ(holders[0].program, "minicom");
    EXPECT_EQ(holders[0].pid, 90);
    EXPECT_EQ(holders[1].program, "PID 92");
    EXPECT_EQ(holders[2].program, "ModemManager");
    EXPECT_EQ(holders[2].pid, 812);
    EXPECT_TRUE(portHolders("/dev/ttyFAKE9", proc.string()).empty());
    EXPECT_TRUE(portHolders("/dev/ttyFAKE0", (dir.path() / "no-proc").string()).empty());
}

TEST(PortHeld, AUucpLockFileNamesItsLiveProcessOnly) {
    Scratch dir;
    const fs::path locks = dir.path() / "lock";
    const long self = ::getpid();
    char padded[16];
    std::snprintf(padded, sizeof padded, "%10ld\n", self);
    struct Case {
        const char* what;
        std::string content;
        bool held;
    };
    int binary = static_cast<int>(self);
    const Case cases[] = {
        {"ten digits and a line end", padded, true},
        {"a binary number (old locks)", std::string(reinterpret_cast<const char*>(&binary), sizeof binary), true},
        {"a process that is gone", "2147483646\n", false},
        {"not a number", "garbage\n", false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(locks / "LCK..ttyFAKE0", c.content);
        const auto holder = lockFileHolder("/dev/ttyFAKE0", locks.string());
        ASSERT_EQ(holder.has_value(), c.held);
        if (c.held) {
            EXPECT_EQ(holder->pid, self);
        }
    }
    EXPECT_FALSE(lockFileHolder("/dev/ttyFAKE1", locks.string()).has_value()) << "no lock file";

    // A busy port whose holders cannot be read is told by its lock file.
    writeFile(locks / "LCK..ttyFAKE0", padded);
    const auto failure = diagnoseOpenError("/dev/ttyFAKE0", EBUSY, false, (dir.path() / "empty").string(), locks.string());
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->cause, PortOpenFailure::Cause::Busy);
    ASSERT_EQ(failure->holders.size(), 1u);
    EXPECT_EQ(failure->holders[0].pid, self);
}

// A device node of a group the user is not in, opened as that user: as root the open
// runs as "nobody" (root would pass any permission), else the node allows nobody.
TEST(PortDenied, TheNodesGroupAndTheCommandToJoinItAreTold) {
    Scratch dir;
    const fs::path node = dir.path() / "ttyFAKE0";
    writeFile(node, "");
    const bool root = ::geteuid() == 0;
    std::vector<std::string> command;
    std::string group;
    if (root) {
        const ::group* dialout = ::getgrnam("dialout");
        const gid_t gid = dialout ? dialout->gr_gid : 20;
        ASSERT_EQ(::chown(node.c_str(), 0, gid), 0);
        ASSERT_EQ(::chmod(node.c_str(), 0660), 0);
        command = {"--reuid=65534", "--regid=65534", "--clear-groups", LUMARET_CLI};
        group = dialout ? dialout->gr_name : deviceGroup(node.string());
    } else {
        ASSERT_EQ(::chmod(node.c_str(), 0), 0);
        command = {};
        group = deviceGroup(node.string());
    }
    ASSERT_FALSE(group.empty());
    EXPECT_EQ(deviceGroup(node.string()), group);
    for (const char* a : {"flash", "--port", node.c_str(), "erase_flash"}) command.push_back(a);
    const auto run = root ? test::runChild("setpriv", command) : test::runCli(command);
    EXPECT_EQ(run.status, 3) << run.err;
    EXPECT_NE(run.err.find("serial error: No permission to open " + node.string() +
                           ": the device belongs to the group " + group + "\n"),
              std::string::npos)
        << run.err;
    if (group != "root") {
        EXPECT_NE(run.err.find("Hint: join the group with sudo usermod -aG " + group + " \"$USER\", then log out"),
                  std::string::npos)
            << run.err;
    }

    // The cause itself, from the errno of the open.
    const auto failure = diagnoseOpenError(node.string(), EACCES, false);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->cause, PortOpenFailure::Cause::Denied);
    EXPECT_EQ(failure->group, group);
}

TEST(PortMissing, AnAbsentPortIsToldAsPerhapsUnplugged) {
    SerialPort port;
    try {
        port.open("/dev/lumaret-none", 115200);
        FAIL() << "opened a port that does not exist";
    } catch (const SerialError& e) {
        EXPECT_EQ(e.code(), ENOENT);
        ASSERT_NE(e.openFailure(), nullptr);
        EXPECT_EQ(e.openFailure()->cause, PortOpenFailure::Cause::Missing);
        EXPECT_EQ(e.openFailure()->port, "/dev/lumaret-none");
    }
    const auto run = test::runCli({"flash", "--port", "/dev/lumaret-none", "erase_flash"});
    EXPECT_EQ(run.status, 3);
    EXPECT_NE(run.err.find("serial error: The port /dev/lumaret-none does not exist\nHint: unplugged?"),
              std::string::npos)
        << run.err;
}

TEST(PortOpenCause, ErrorsTheUserCannotActOnCarryNoCause) {
    for (int code : {EIO, EINVAL, EMFILE}) EXPECT_FALSE(diagnoseOpenError("/dev/ttyFAKE0", code, false)) << code;
    EXPECT_FALSE(diagnoseOpenError("/dev/ttyFAKE0", EIO, true)) << "a lock that failed otherwise than held";
    const auto gone = diagnoseOpenError("/dev/ttyFAKE0", ENXIO, false);
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->cause, PortOpenFailure::Cause::Missing);
}

TEST(PortOpenText, EachCauseGivesItsReasonAndHint) {
    using C = PortOpenFailure::Cause;
    struct Case {
        const char* what;
        PortOpenFailure failure;
        std::string reason;
        std::string hint;  // a part of it
    };
    const Case cases[] = {
        {"denied, a group to join", {C::Denied, "/dev/ttyUSB0", "dialout", {}, {}},
         "No permission to open /dev/ttyUSB0: the device belongs to the group dialout",
         "Hint: join the group with " + joinGroupCommand("dialout") +
             ", then log out and back in: a new group counts from the next login."},
        {"denied, root's group", {C::Denied, "/dev/ttyUSB0", "root", {}, {}},
         "No permission to open /dev/ttyUSB0: the device belongs to the group root", "Hint: ask the administrator"},
        {"denied, a group known by number", {C::Denied, "/dev/ttyUSB0", "1234", {}, {}},
         "No permission to open /dev/ttyUSB0: the device belongs to the group 1234", "Hint: ask the administrator"},
        {"denied, node unreadable", {C::Denied, "/dev/ttyUSB0", "", {}, {}}, "No permission to open /dev/ttyUSB0",
         "Hint: ask the administrator"},
        {"busy, two holders", {C::Busy, "/dev/ttyACM0", "", {{"minicom", 12}, {"screen", 13}}, {}},
         "The port /dev/ttyACM0 is in use by minicom (PID 12), screen (PID 13)", "Hint: close the program"},
        {"busy, ModemManager probing", {C::Busy, "/dev/ttyACM0", "", {{"ModemManager", 812}}, {}},
         "The port /dev/ttyACM0 is in use by ModemManager (PID 812)", "Hint: ModemManager is probing the port"},
        {"busy, holder unknown (Windows)", {C::Busy, "COM5", "", {}, "USB-SERIAL CH340"},
         "The port COM5 (USB-SERIAL CH340) is in use by another program", "Hint: close the program"},
        {"missing", {C::Missing, "COM9", "", {}, {}}, "The port COM9 does not exist",
         "Hint: unplugged? Plug the board in again and choose its port anew."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PortOpenText text = describeOpenFailure(c.failure);
        EXPECT_EQ(plainText(text.reason), c.reason);
        EXPECT_EQ(plainText(text.hint).rfind(c.hint, 0), 0u) << plainText(text.hint);
        // Names, numbers and commands are never looked up in a catalog.
        for (const auto& piece : text.reason)
            if (piece.text == c.failure.port || piece.text == c.failure.group) {
                EXPECT_FALSE(piece.translate);
            }
    }
}

}  // namespace
}  // namespace lumaret
