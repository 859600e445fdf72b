// lumaret-cli simulate grbl: a simulated Grbl board on a pseudo-terminal, for demos
// and manual tests of the parameter and Wi-Fi windows.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "cli/commands.h"
#include "sim/grbl_sim.h"

namespace lumaret::cli {
namespace {

std::atomic<bool> stopRequested{false};

void onSignal(int) { stopRequested = true; }

const char* kGrblUsage =
    "usage: lumaret-cli simulate grbl [options]\n"
    "  --chunk N          answer in pieces of N bytes (cut mid-line)\n"
    "  --silent           read everything, answer nothing\n"
    "  --high-bytes       mix bytes above 127 into every answer\n"
    "  --not-joined       [ESP111] answers the access-point address 192.168.4.1\n"
    "  --address A.B.C.D  the address [ESP111] answers when joined (192.168.1.57)\n"
    "  --error KEY=N      answer \"error:N\" to writes of setting KEY (e.g. --error '$22=9')\n"
    "  --store-delay MS   pause per stored setting, dropping input meanwhile\n"
    "  --extra KEY=V      a setting of the board's own beyond Grbl's (e.g. --extra '$28=1000')\n"
    "  --reset-on-open    reset (and print the banner) whenever the port is opened\n"
    "  --boot-time MS     how long a reset keeps the board deaf (150)\n"
    "  --no-esp-commands  plain Grbl 1.1: every [ESP...] line answers error:1\n"
    "  --no-stored-settings  a freshly flashed board: its first start prints error:7,\n"
    "                     the settings it restored and the banner\n"
    "  --hang-up-after S  close the port after S seconds, as an unplugged board\n"
    "  --build-info TEXT  the user's build string $I shows (as stored by $I=TEXT)\n"
    "  --firmware F       grbl (Grbl 1.1h, the default) or fluidnc: its banner and $I,\n"
    "                     $CD prints a small config.yaml, $$ lists only a few numbers\n"
    "  --quiet            do not print received lines\n"
    "Prints the port path first, then every received line; runs until interrupted.\n";

bool parseNumber(const std::string& text, long& value) {
    char* end = nullptr;
    value = std::strtol(text.c_str(), &end, 10);
    return !text.empty() && end && *end == '\0' && value >= 0;
}

// The Wi-Fi password never reaches the output, not even from the simulator.
std::string shown(const std::string& line) {
    if (line.rfind("[ESP101]", 0) == 0) return "[ESP101]********";
    return line;
}

}  // namespace

int simulateGrbl(const Args& args) {
    sim::GrblSimOptions options;
    long hangUpAfter = -1;
    bool quiet = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto next = [&](std::string& out) {
            if (i + 1 >= args.size()) return false;
            out = args[++i];
            return true;
        };
        std::string value;
        long n = 0;
        if (a == "--silent") {
            options.silent = true;
        } else if (a == "--high-bytes") {
            options.highBytes = true;
        } else if (a == "--not-joined") {
            options.joined = false;
        } else if (a == "--no-stored-settings") {
            options.noStoredSettings = true;
        } else if (a == "--no-esp-commands") {
            options.espCommands = false;
        } else if (a == "--quiet") {
            quiet = true;
        } else if (a == "--build-info" && next(value)) {
            options.buildInfo = value;
        } else if (a == "--firmware" && next(value) && (value == "grbl" || value == "fluidnc")) {
            options.firmware = value == "fluidnc" ? sim::GrblSimOptions::Firmware::FluidNC : sim::GrblSimOptions::Firmware::Grbl;
        } else if (a == "--chunk" && next(value) && parseNumber(value, n) && n > 0) {
            options.chunkSize = static_cast<std::size_t>(n);
        } else if (a == "--store-delay" && next(value) && parseNumber(value, n)) {
            options.storeDelay = std::chrono::milliseconds(n);
        } else if (a == "--reset-on-open") {
            options.resetOnOpen = true;
        } else if (a == "--boot-time" && next(value) && parseNumber(value, n)) {
            options.bootTime = std::chrono::milliseconds(n);
        } else if (a == "--extra" && next(value) && value.size() > 1 && value[0] == '$' &&
                   value.find('=') != std::string::npos) {
            options.extraSettings.emplace_back(value.substr(0, value.find('=')), value.substr(value.find('=') + 1));
        } else if (a == "--hang-up-after" && next(value) && parseNumber(value, n)) {
            hangUpAfter = n;
        } else if (a == "--address" && next(value) && !value.empty()) {
            options.stationAddress = value;
        } else if (a == "--error" && next(value) && value.find('=') != std::string::npos &&
                   parseNumber(value.substr(value.find('=') + 1), n) && n > 0) {
            options.errors[value.substr(0, value.find('='))] = static_cast<int>(n);
        } else if (a == "--help" || a == "-h") {
            std::fputs(kGrblUsage, stdout);
            return kExitOk;
        } else {
            std::fprintf(stderr, "bad option '%s'\n%s", a.c_str(), kGrblUsage);
            return kExitUsage;
        }
    }

    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    try {
        sim::GrblSim board(options);
        std::printf("%s\n", board.portPath().c_str());
        std::fflush(stdout);
        const auto start = std::chrono::steady_clock::now();
        std::size_t shownLines = 0;
        bool hungUp = false;
        while (!stopRequested) {
            board.waitForLines(shownLines + 1, std::chrono::milliseconds(100));
            auto lines = board.received();
            for (; shownLines < lines.size(); ++shownLines)
                if (!quiet) std::printf("< %s\n", shown(lines[shownLines]).c_str());
            std::fflush(stdout);
            if (!hungUp && hangUpAfter >= 0 && std::chrono::steady_clock::now() - start >= std::chrono::seconds(hangUpAfter)) {
                board.hangUp();
                hungUp = true;
                std::fputs("hung up\n", stderr);
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cannot start the simulated board: %s\n", e.what());
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace lumaret::cli
