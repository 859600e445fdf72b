// `lumaret-cli simulate esp32`: a simulated ESP32 in download mode on a pseudo-terminal,
// so the toolkit can be tried without a board. The port path is the first line of
// standard output; the board runs until SIGINT, SIGTERM or SIGHUP.
#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <string>

#include "cli/commands.h"
#include "firmware/firmware_file.h"
#include "sim/esp32_sim.h"

namespace lumaret::cli {

namespace {

using sim::Esp32SimOptions;
using Fault = Esp32SimOptions::Fault;

void printUsage(std::FILE* to) {
    std::fputs(
        "usage: lumaret-cli simulate esp32 [options]\n"
        "  --flash 4MB|8MB|16MB     flash size (default 4MB)\n"
        "  --mac XX:XX:XX:XX:XX:XX  MAC address burned in the eFuses\n"
        "  --baud-model             bytes take the time they would on a real UART\n"
        "  --erase-time SECONDS     erase time per MB (default 0)\n"
        "  --flash-timing           the flash chip's times (erase, program, MD5) of a typical 4 MB part,\n"
        "                           spent by the ROM before it answers and by the stub after it answered\n"
        "  --usb-latency-ms N       each reply reaches the host N ms late (USB-serial adapter)\n"
        "  --flash-image FILE       the flash holds FILE from address 0 (a board written before)\n"
        "  --fuses 3.3v|conflict|wp flash-voltage eFuses already burned / conflicting / write-protected\n"
        "  --fault NAME             inject a fault:",
        to);
    for (const auto& name : sim::esp32FaultNames()) std::fprintf(to, " %s", name.c_str());
    std::fputs("\n  --hang-up-after BYTES    flash data before hang-up-mid-write drops the line\n"
               "  --garble-every N         garble-replies damages one data block reply in N (default 8)\n"
               "  --lose-replies N         lose-stub-reply loses the reply to block 2 the first N times (default 1)\n"
               "  --report-boot            say whether the flash would boot (ESP32 bootloader at 0x1000, partition\n"
               "                           table, app in the boot partition) when stopped and on SIGUSR1\n",
               to);
}

bool parseMac(const std::string& text, std::array<std::uint8_t, 6>& mac) {
    unsigned v[6];
    char tail;
    if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &v[0], &v[1], &v[2], &v[3], &v[4],
                    &v[5], &tail) != 6)
        return false;
    for (int i = 0; i < 6; ++i) mac[i] = std::uint8_t(v[i]);
    return true;
}

std::string macText(const std::array<std::uint8_t, 6>& mac) {
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3],
                  mac[4], mac[5]);
    return text;
}

int bad(const std::string& message) {
    std::fprintf(stderr, "simulate esp32: %s\n", message.c_str());
    printUsage(stderr);
    return kExitUsage;
}

}  // namespace

int simulateEsp32(const Args& args) {
    Esp32SimOptions options;
    bool faultGiven = false;
    bool reportBoot = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool hasValue = i + 1 < args.size();
        if (arg == "--help" || arg == "-h") {
            printUsage(stdout);
            return kExitOk;
        } else if (arg == "--baud-model") {
            options.modelBaud = true;
        } else if (arg == "--report-boot") {
            reportBoot = true;
        } else if (arg == "--flash-timing") {
            options.flashTiming = true;
        } else if (arg == "--usb-latency-ms" && hasValue) {
            char* end = nullptr;
            const long ms = std::strtol(args[++i].c_str(), &end, 10);
            if (*end != '\0' || ms < 0 || ms > 1000) return bad("--usb-latency-ms takes 0 to 1000");
            options.usbLatencyMs = int(ms);
        } else if (arg == "--flash-image" && hasValue) {
            const std::string path = args[++i];
            std::FILE* file = std::fopen(path.c_str(), "rb");
            if (!file) return bad("cannot read " + path);
            std::vector<std::uint8_t> contents;
            std::uint8_t buffer[65536];
            for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
                contents.insert(contents.end(), buffer, buffer + n);
                if (contents.size() > (16u << 20)) break;
            }
            std::fclose(file);
            options.flashContents = std::move(contents);
        } else if (arg == "--lose-replies" && hasValue) {
            char* end = nullptr;
            const long n = std::strtol(args[++i].c_str(), &end, 10);
            if (*end != '\0' || n < 0 || n > 1000) return bad("--lose-replies takes 0 to 1000");
            options.loseReplies = int(n);
        } else if (arg == "--flash" && hasValue) {
            const std::string size = args[++i];
            if (size == "4MB") options.flashSize = 4u << 20;
            else if (size == "8MB") options.flashSize = 8u << 20;
            else if (size == "16MB") options.flashSize = 16u << 20;
            else return bad("flash size must be 4MB, 8MB or 16MB");
        } else if (arg == "--mac" && hasValue) {
            if (!parseMac(args[++i], options.mac)) return bad("MAC must look like 24:0a:c4:12:34:56");
        } else if (arg == "--erase-time" && hasValue) {
            char* end = nullptr;
            options.eraseSecondsPerMB = std::strtod(args[++i].c_str(), &end);
            if (*end != '\0' || options.eraseSecondsPerMB < 0 || options.eraseSecondsPerMB > 60)
                return bad("erase time must be 0 to 60 seconds per MB");
        } else if (arg == "--hang-up-after" && hasValue) {
            char* end = nullptr;
            options.hangUpAfterBytes = std::strtoull(args[++i].c_str(), &end, 10);
            if (*end != '\0') return bad("--hang-up-after takes a byte count");
        } else if (arg == "--garble-every" && hasValue) {
            char* end = nullptr;
            const long every = std::strtol(args[++i].c_str(), &end, 10);
            if (*end != '\0' || every < 1 || every > 1'000'000) return bad("--garble-every takes a count from 1");
            options.garbleEvery = int(every);
        } else if ((arg == "--fault" || arg == "--fuses") && hasValue) {
            std::string name = args[++i];
            if (arg == "--fuses") {
                if (name == "3.3v" || name == "3.3V") name = "fuses-3.3v";
                else if (name == "conflict") name = "fuses-conflict";
                else if (name == "wp") name = "fuses-wp";
                else return bad("--fuses takes 3.3v, conflict or wp");
            }
            const auto fault = sim::esp32FaultFromName(name);
            if (!fault) return bad("unknown fault '" + name + "'");
            if (faultGiven && *fault != options.fault) return bad("only one fault at a time");
            options.fault = *fault;
            faultGiven = true;
        } else {
            return bad("unknown or incomplete option '" + arg + "'");
        }
    }

    // Block the stop signals before the board's thread starts, so it inherits the mask
    // and this thread alone takes them in sigtimedwait.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    if (reportBoot) sigaddset(&stopSignals, SIGUSR1);  // asks for the boot report, does not stop
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    auto printBootReport = [](const sim::Esp32Sim& board) {
        std::printf("Boot check: %s\n", bootReport(board.flash()).text.c_str());
        std::fflush(stdout);
    };

    try {
        sim::Esp32Sim board(options);
        std::printf("%s\n", board.portPath().c_str());
        std::string latency;
        if (options.usbLatencyMs > 0) latency = ", USB latency " + std::to_string(options.usbLatencyMs) + " ms";
        std::printf("Simulated ESP32 ready on %s (flash %zuMB, MAC %s%s%s%s%s%s)\n", board.portPath().c_str(),
                    options.flashSize >> 20, macText(options.mac).c_str(),
                    options.modelBaud ? ", baud model" : "", options.flashTiming ? ", flash timing" : "",
                    latency.c_str(), faultGiven ? ", fault " : "",
                    faultGiven ? sim::esp32FaultName(options.fault) : "");
        std::printf("Press Ctrl+C to stop.\n");
        std::fflush(stdout);

        const timespec tick{0, 200'000'000};
        while (true) {
            const int signal = sigtimedwait(&stopSignals, nullptr, &tick);
            if (signal == SIGUSR1) {
                printBootReport(board);
                continue;
            }
            if (signal > 0) break;
            if (board.isHungUp()) {
                std::printf("The simulated board dropped the line (hang-up).\n");
                break;
            }
        }
        const auto stats = board.stats();
        std::printf("Simulated ESP32 stopped: %llu bytes written, %d erases (%llu bytes), %d eFuse burns, "
                    "%d boots. Flasher stub: %d starts, %d chip erases.\n",
                    static_cast<unsigned long long>(stats.bytesWritten), stats.erases,
                    static_cast<unsigned long long>(stats.bytesErased), board.burnCount(), stats.boots,
                    stats.stubStarts, stats.chipErases);
        std::fflush(stdout);
        if (reportBoot) printBootReport(board);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "simulate esp32: %s\n", error.what());
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace lumaret::cli
