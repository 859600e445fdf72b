// The flasher entries against the simulated ESP32 ROM loader on a real pseudo-terminal:
// what needs a real port (boot noise, checksum errors, a line that drops, bad inputs,
// the worker's real write job). Faults that only wait out timeouts run in modelled time in
// flasher_fake_test.cpp.
#include "flasher/flasher_tools.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "cli_runner.h"
#include "esp_image_fixtures.h"
#include "flasher_test_support.h"
#include "flasher/md5.h"
#include "flashjob/flash_job.h"
#include "flash_event_capture.h"
#include "output/output.h"
#include "serial/serial_error.h"
#include "sim/esp32_sim.h"

using namespace std::chrono_literals;
using lumaret::sim::Esp32Sim;
using lumaret::sim::Esp32SimOptions;
using Fault = lumaret::sim::Esp32SimOptions::Fault;

namespace lumaret {
namespace {

using namespace flasher_test;

TEST(FlasherSim, WrittenImageReadsBackExactly) {
    struct Case {
        const char* name;
        Bytes image;
    };
    const std::vector<Case> cases = {
        {"one byte", randomBytes(1, 1)},
        {"odd size", randomBytes(3, 2)},
        {"one block less one", randomBytes(1023, 3)},
        {"one block and one", randomBytes(1025, 4)},
        {"random, not a block multiple", randomBytes(70001, 5)},
        {"firmware-like", firmwareLike(300 * 1024 + 17, 6)},
        {"escape bytes", Bytes(5000, 0xC0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Esp32Sim sim;
        TempFile file(c.image);
        Outcome run = capture([&] { esptoolMain(writeArgs(sim.portPath(), file.path()), 3); });
        ASSERT_EQ(run.kind, Kind::None) << run.error;
        expectTaggedLines(run, "Panel-3 ");
        // The board runs at the asked rate once the client compensated for its clock.
        EXPECT_NEAR(sim.currentBaud(), 921600, 100);
        EXPECT_TRUE(run.has("Panel-3 MAC: 24:0a:c4:12:34:56\n"));
        EXPECT_TRUE(run.has("Panel-3 Chip is ESP32-D0WD-V3 (revision v3.0)\n"));
        Bytes flash = sim.flash();
        Bytes expected = c.image;
        while (expected.size() % 4) expected.push_back(0xFF);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), flash.begin()));
        EXPECT_TRUE(std::all_of(flash.begin() + expected.size(), flash.end(), [](auto b) { return b == 0xFF; }));
        if (!c.image.empty()) {
            EXPECT_TRUE(run.has("Panel-3 Hash of data verified.\n"));
            EXPECT_TRUE(run.has("... (100 %)\n"));
            EXPECT_TRUE(run.has("Panel-3 Wrote " + std::to_string(expected.size()) + " bytes ("));
        }
    }
}

// A job with nothing to write (an empty file, a HEX file without data) is refused before
// the port is opened: nothing is claimed and the board keeps what it held. (An empty file
// beside a real image is skipped with a line; see the file tests.)
TEST(FlasherSim, AnEmptyFileIsRefusedBeforeTheBoardIsTouched) {
    Esp32Sim sim;
    TempFile empty(Bytes{});
    TempFile emptyHex(Bytes{':', '0', '0', '0', '0', '0', '0', '0', '1', 'F', 'F', '\n'}, ".hex");
    struct Case {
        const char* name;
        std::vector<std::string> files;  // address, path pairs
        std::string emptyPath;
    };
    const std::vector<Case> cases = {
        {"alone", {"0x0", empty.path()}, empty.path()},
        {"HEX file without data", {"0x0", emptyHex.path()}, emptyHex.path()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv = {"--port", sim.portPath(), "--baud", "921600", "--after", "no_reset",
                                         "write_flash", "--flash_size", "4MB", "--flash_mode", "dout"};
        argv.insert(argv.end(), c.files.begin(), c.files.end());
        Outcome run = capture([&] { esptoolMain(argv, 1); });
        EXPECT_EQ(run.kind, Kind::Fatal);
        EXPECT_EQ(run.error, "File " + c.emptyPath + " is empty; nothing was written.");
        EXPECT_FALSE(run.has("Serial port")) << "the port was opened";
        EXPECT_FALSE(run.has("verified"));
        const Bytes flash = sim.flash();
        EXPECT_TRUE(std::all_of(flash.begin(), flash.end(), [](auto b) { return b == 0xFF; }));
    }
}

TEST(FlasherSim, EraseLeavesEveryByteErased) {
    for (std::size_t size : {std::size_t(4) << 20, std::size_t(16) << 20}) {
        SCOPED_TRACE(size);
        Esp32SimOptions options;
        options.flashSize = size;
        Esp32Sim sim(options);
        TempFile file(randomBytes(64 * 1024, 9));
        const std::string sizeText = std::to_string(size >> 20) + "MB";
        ASSERT_EQ(capture([&] { esptoolMain(writeArgs(sim.portPath(), file.path(), sizeText), 0); }).kind, Kind::None);
        ASSERT_NE(sim.flash()[100], 0xFF);

        Outcome run = capture([&] { esptoolMain({"--port", sim.portPath(), "erase_flash"}, 0); });
        ASSERT_EQ(run.kind, Kind::None) << run.error;
        expectTaggedLines(run, "Panel-0 ");
        EXPECT_TRUE(run.has("Panel-0 Auto-detected Flash size: " + sizeText + "\n"));
        EXPECT_TRUE(run.has("Chip erase completed successfully in "));
        Bytes flash = sim.flash();
        EXPECT_EQ(flash.size(), size);
        EXPECT_TRUE(std::all_of(flash.begin(), flash.end(), [](auto b) { return b == 0xFF; }));
    }
}

struct EfuseCase {
    const char* name;
    Fault fault;
    Kind kind;
    const char* line;          // a line that must be written (tag included), or nullptr
    const char* errorPart;     // part of the error text, or nullptr
    bool fusesAt33;            // XPD_SDIO bits all set afterwards
    bool anyRegisterWrite;     // whether a WRITE_REG was sent at all
};

TEST(FlasherSim, FlashVoltageEFuseCases) {
    const std::uint32_t mask = 0x1C000;
    const std::vector<EfuseCase> cases = {
        {"burn", Fault::None, Kind::None, "Panel-4 Burn Successful\n", nullptr, true, true},
        {"nothing to burn", Fault::FusesAt33V, Kind::None, "Panel-4 Nothing to burn\n", nullptr, true, false},
        {"1.8 V refused", Fault::FusesConflicting, Kind::Fatal, nullptr, "already fixed at 1.8V", false, false},
        {"write-protected refused", Fault::FusesWriteProtected, Kind::Fatal, nullptr, "write-protected", false, false},
        {"burn that does not stick", Fault::BurnDoesNotStick, Kind::Fatal, nullptr, "could not be verified", false, true},
        {"not an ESP32", Fault::WrongChip, Kind::Fatal, nullptr, "ESP32-S3", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Esp32SimOptions options;
        options.fault = c.fault;
        Esp32Sim sim(options);
        const auto before = sim.efuseBlock0();
        Outcome run = capture([&] { espefuseMain({"set_flash_voltage", "3.3V", "--port", sim.portPath()}, 4); });
        ASSERT_EQ(run.kind, c.kind) << run.error;
        expectTaggedLines(run, "Panel-4 ");
        if (c.line) {

            EXPECT_TRUE(run.has(c.line));
        }
        if (c.errorPart) {
            EXPECT_NE(run.error.find(c.errorPart), std::string::npos) << run.error;
        }
        // What the factory window reacts to: never a result text on failure, never MAC or progress.
        if (c.kind != Kind::None) {
            EXPECT_FALSE(run.has("Burn Successful"));
            EXPECT_FALSE(run.has("Nothing to burn"));
        }
        EXPECT_FALSE(run.has("MAC:"));
        EXPECT_FALSE(run.has("Writing at"));

        const auto after = sim.efuseBlock0();
        EXPECT_EQ((after[4] & mask) == mask, c.fusesAt33);
        // Only the three voltage bits may ever change.
        for (int w = 0; w < 7; ++w) EXPECT_EQ(after[w] & ~(w == 4 ? mask : 0u), before[w] & ~(w == 4 ? mask : 0u)) << w;
        auto seen = sim.commandsSeen();
        EXPECT_EQ(std::count(seen.begin(), seen.end(), 0x09) > 0, c.anyRegisterWrite);
        if (!c.anyRegisterWrite) {

            EXPECT_EQ(sim.burnCount(), 0);
        }
    }
}

TEST(FlasherSim, EFuseRunWithoutPanelWritesUntagged) {
    Esp32Sim sim;
    Outcome run = capture([&] { espefuseMain({"set_flash_voltage", "3.3V", "--port", sim.portPath()}); });
    ASSERT_EQ(run.kind, Kind::None) << run.error;
    for (const auto& w : run.writes) EXPECT_EQ(w.find("Panel"), std::string::npos) << w;
    EXPECT_TRUE(run.has("Burn Successful\n"));
}

struct FaultCase {
    const char* name;
    Fault fault;
    Kind kind;
    const char* errorPart;
};

TEST(FlasherSim, InjectedFaultsEndInTheRightKindInBoundedTime) {
    const std::vector<FaultCase> cases = {
        {"boot noise before sync", Fault::BootNoise, Kind::None, nullptr},
        {"corrupt block checksum", Fault::CorruptChecksum, Kind::Fatal, "checksum error"},
        {"hang-up mid write", Fault::HangUpMidWrite, Kind::Serial, "disconnected"},
    };
    TempFile file(randomBytes(200 * 1024, 11));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Esp32SimOptions options;
        options.fault = c.fault;
        Esp32Sim sim(options);
        Outcome run = capture([&] { esptoolMain(writeArgs(sim.portPath(), file.path()), 1); });
        EXPECT_EQ(run.kind, c.kind) << run.error;
        if (c.errorPart) {

            EXPECT_NE(run.error.find(c.errorPart), std::string::npos) << run.error;
        }
        EXPECT_LT(run.seconds, 30.0);  // generous: the waits involved are a few seconds at most
        expectTaggedLines(run, "Panel-1 ");
        EXPECT_EQ(run.has("Hash of data verified."), c.kind == Kind::None);
    }
}

TEST(FlasherSim, BadInputsAreFatalAndPortErrorsAreSerial) {
    Esp32Sim sim;
    TempFile big(Bytes((4u << 20) + 4, 0x11));
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        Kind kind;
        const char* errorPart;
    };
    const std::vector<Case> cases = {
        {"missing firmware", writeArgs(sim.portPath(), "/nonexistent/fw.bin"), Kind::Fatal, "Could not read firmware file"},
        {"image larger than the flash", writeArgs(sim.portPath(), big.path()), Kind::Fatal, "will not fit"},
        {"unknown command", {"--port", sim.portPath(), "read_mem"}, Kind::Fatal, "unknown command"},
        {"read_flash without a file", {"--port", sim.portPath(), "read_flash", "0", "4096"}, Kind::Fatal,
         "read_flash needs an address, a size and a file"},
        {"read_flash of no bytes", {"--port", sim.portPath(), "read_flash", "0", "0", "out.bin"}, Kind::Fatal,
         "bad size"},
        {"bad baud", {"--port", sim.portPath(), "--baud", "fast", "erase_flash"}, Kind::Fatal, "bad baud rate"},
        {"bad flash size", writeArgs(sim.portPath(), big.path(), "3MB"), Kind::Fatal, "bad flash size"},
        {"no such port", {"--port", "/dev/lumaret-none", "erase_flash"}, Kind::Serial, "could not open port"},
        {"empty port name", {"--port", "", "erase_flash"}, Kind::Serial, "could not open port"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome run = capture([&] { esptoolMain(c.argv, 2); });
        EXPECT_EQ(run.kind, c.kind) << run.error;
        EXPECT_NE(run.error.find(c.errorPart), std::string::npos) << run.error;
    }
    Outcome efuse = capture([&] { espefuseMain({"set_flash_voltage", "1.8V", "--port", sim.portPath()}, 1); });
    EXPECT_EQ(efuse.kind, Kind::Fatal);
    EXPECT_EQ(sim.burnCount(), 0);
}

TEST(FlasherSim, DeviceUnpluggedBeforeTheJob) {
    Esp32Sim sim;
    sim.hangUp();
    Outcome run = capture([&] { esptoolMain({"--port", sim.portPath(), "erase_flash"}, 0); });
    EXPECT_EQ(run.kind, Kind::Serial) << run.error;
    EXPECT_LT(run.seconds, 30.0);
}

// The worker with the real flasher and a real write job.
TEST(FlasherSim, WorkerRunsARealWriteJob) {
    Esp32Sim sim;
    TempFile file(firmwareLike(50 * 1024, 3));
    auto states = std::make_shared<FlashStates>();
    int refreshes = 0;
    auto events = std::make_shared<EventCapture>();
    auto worker = std::make_shared<FlashingThread>(
        states, [&] { ++refreshes; }, FlashConfig::writeJob(sim.portPath(), "921600", "4MB", file.path(), 2), events);
    worker->run();
    EXPECT_EQ(states->panels[1], ESP_DL_FINISH);
    EXPECT_EQ(states->ESP_FDL_STATE, ESP_DL_FINISH);
    EXPECT_EQ(refreshes, 1);
    // The typed events of the run: the chip with its MAC, progress up to 100 % of the
    // one image, and the end.
    const auto chips = events->all<ChipConnected>();
    ASSERT_EQ(chips.size(), 1u);
    EXPECT_EQ(chips[0].mac.size(), 17u) << chips[0].mac;
    EXPECT_NE(events->text().find("Panel-2 MAC: " + chips[0].mac + "\n"), std::string::npos);
    const auto progress = events->all<WriteProgress>();
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().percent, 100);
    for (const auto& p : progress) EXPECT_EQ(p.image, 0u);
    const auto results = events->all<FlashResult>();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].ok());
}

// A write that may skip: the chip's MD5 of the region decides. A board that holds the
// image is neither erased nor written, and says so (ImageHeld); one that differs by a
// byte, or holds the image shorter, is written whole; through the stub and the ROM alike.
TEST(FlasherSim, AFlashThatHoldsTheImageIsNotWrittenAgain) {
    const Bytes image = firmwareLike(100 * 1024 + 3, 9);
    Bytes padded = image;
    while (padded.size() % 4) padded.push_back(0xFF);
    Bytes oneByteOff = padded;
    oneByteOff[70000] ^= 0x01;
    const Bytes shorter(padded.begin(), padded.end() - 4096);
    struct Case {
        const char* name;
        Bytes before;
        bool useStub;
        bool held;
    };
    const std::vector<Case> cases = {
        {"holds it, stub", padded, true, true},
        {"holds it, ROM", padded, false, true},
        {"one byte differs", oneByteOff, true, false},
        {"holds less of it", shorter, true, false},
        {"erased", {}, true, false},
    };
    TempFile file(image);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Esp32SimOptions options;
        options.flashContents = c.before;
        Esp32Sim sim(options);
        FlashRequest request = parseFlashArguments(writeArgs(sim.portPath(), file.path()), 1);
        request.useStub = c.useStub;
        request.skipUnchanged = true;
        EventCapture events;
        runFlasher(request, events);
        const auto held = events.all<ImageHeld>();
        EXPECT_EQ(held.size(), c.held ? 1u : 0u);
        EXPECT_EQ(events.all<WriteProgress>().empty(), c.held);
        EXPECT_EQ(sim.stats().bytesWritten == 0, c.held);
        if (c.held) {
            EXPECT_EQ(sim.stats().erases, 0);
            EXPECT_EQ(sim.stats().stubBegins, 0);
            EXPECT_EQ(held[0].md5, md5Hex(padded));
            EXPECT_NE(events.text().find("Panel-1 Flash at 0x00000000 already holds this image (MD5 " + md5Hex(padded) +
                                         "); not written.\n"),
                      std::string::npos)
                << events.text();
        }
        const Bytes flash = sim.flash();
        EXPECT_TRUE(std::equal(padded.begin(), padded.end(), flash.begin()));
    }
    // Without the flag the board is written even when it holds the image.
    Esp32SimOptions options;
    options.flashContents = padded;
    Esp32Sim sim(options);
    EventCapture events;
    runFlasher(parseFlashArguments(writeArgs(sim.portPath(), file.path()), 1), events);
    EXPECT_TRUE(events.all<ImageHeld>().empty());
    EXPECT_GT(sim.stats().bytesWritten, 0u);
}

// `lumaret-cli simulate esp32` as a child process: its port from the first line of its
// output, its later lines read on demand, ended with SIGTERM when the test ends.
class SimProcess {
public:
    explicit SimProcess(std::vector<std::string> options) {
        if (::pipe(out_) != 0) return;
        std::vector<std::string> args = {LUMARET_CLI, "simulate", "esp32"};
        args.insert(args.end(), options.begin(), options.end());
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out_[1], STDOUT_FILENO);
            ::close(out_[0]);
            ::close(out_[1]);
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(LUMARET_CLI, argv.data());
            ::_exit(127);
        }
        ::close(out_[1]);
        const std::string banner = readUntil("\n", 10s);
        port = banner.substr(0, banner.find('\n'));
    }
    ~SimProcess() { stop(); }

    // Everything read so far once `text` has come after what was read before (or the
    // wait is over).
    std::string readUntil(const std::string& text, std::chrono::seconds limit = 20s) {
        const std::size_t from = seen_.size();
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (seen_.find(text, from) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{out_[0], POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char buf[512];
            const ssize_t n = ::read(out_[0], buf, sizeof buf);
            if (n <= 0) break;
            seen_.append(buf, std::size_t(n));
        }
        return seen_;
    }
    void signal(int number) { ::kill(pid_, number); }
    // Ends the board; what it printed last is read first.
    std::string stop() {
        if (pid_ <= 0) return seen_;
        ::kill(pid_, SIGTERM);
        readUntil("\n\x04", 10s);  // to the end of its output
        int status = 0;
        ::waitpid(pid_, &status, 0);
        ::close(out_[0]);
        pid_ = -1;
        return seen_;
    }

    std::string port;

private:
    int out_[2] = {-1, -1};
    pid_t pid_ = -1;
    std::string seen_;
};

// `lumaret-cli simulate esp32` and `lumaret-cli flash` as the processes a user runs: a write
// through the stub, the flash read back into a file and compared, verify, chip erase.
TEST(FlasherSim, StubJobsAsProcessesAgainstTheSimulatedBoard) {
    SimProcess sim({"--usb-latency-ms", "1"});
    const std::string port = sim.port;
    ASSERT_EQ(port.rfind("/dev/pts/", 0), 0u) << port;

    const Bytes image = firmwareLike(96 * 1024 + 8, 41);
    TempFile file(image);
    const std::string backup = file.path() + ".back";
    struct Remove {
        std::string path;
        ~Remove() { std::filesystem::remove(path); }
    } remove{backup};
    // A quiet line between the processes: the board takes the next SYNC as a reset.
    auto flash = [&](std::vector<std::string> args) {
        std::this_thread::sleep_for(300ms);
        args.insert(args.begin(), {"flash", "--port", port, "--baud", "460800"});
        return test::runCli(args);
    };
    auto run = flash({"write_flash", "0x10000", file.path()});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Stub running..."), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Hash of data verified."), std::string::npos) << run.out;

    run = flash({"read_flash", "0x10000", std::to_string(image.size()), backup});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    std::ifstream in(backup, std::ios::binary);
    EXPECT_EQ(Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), image);

    run = flash({"verify_flash", "0x10000", file.path()});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("-- verify OK (digest matched)"), std::string::npos) << run.out;

    run = flash({"erase_flash"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    run = flash({"verify_flash", "0x10000", file.path()});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.err.find("Verify failed"), std::string::npos) << run.err;
}

// A merged image as builds ship it, written by `lumaret-cli flash` at 0x0: the simulated
// board, asked with SIGUSR1 and when it stops, says it would boot; an image for another
// chip is refused and leaves it so.
TEST(FlasherSim, AMergedImageWrittenByTheCommandLineBoots) {
    SimProcess sim({"--report-boot"});
    ASSERT_EQ(sim.port.rfind("/dev/pts/", 0), 0u) << sim.port;
    sim.signal(SIGUSR1);
    EXPECT_NE(sim.readUntil("Boot check: ").find("Boot check: would not boot: no bootloader image at 0x1000\n"),
              std::string::npos);
    auto flash = [&](std::vector<std::string> args) {
        std::this_thread::sleep_for(300ms);  // a quiet line: the next SYNC is a reset
        args.insert(args.begin(), {"flash", "--port", sim.port, "--baud", "460800", "write_flash"});
        return test::runCli(args);
    };
    TempFile merged(fixtures::mergedImage());
    auto run = flash({"0x0", merged.path()});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out.find("Warning"), std::string::npos) << run.out;
    sim.signal(SIGUSR1);
    const std::string said = sim.readUntil("Boot check: would boot");
    EXPECT_NE(said.find("Boot check: would boot: bootloader at 0x1000, partition table at 0x8000 (3 entries), app "
                        "'Grbl_ESP32' 1.3a in 'factory' at 0x10000\n"),
              std::string::npos)
        << said;

    TempFile s3(fixtures::mergedS3Image());
    run = flash({"0x0", s3.path()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("an image for ESP32-S3 at 0x0"), std::string::npos) << run.err;
    const std::string last = sim.stop();
    const std::string end = last.substr(last.rfind("Simulated ESP32 stopped"));
    EXPECT_NE(end.find("\nBoot check: would boot: "), std::string::npos) << end;
}

}  // namespace
}  // namespace lumaret
