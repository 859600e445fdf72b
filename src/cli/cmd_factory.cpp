// lumaret-cli factory: the factory line's panel sequence without a window, for lines
// driven by scripts. The main thread plays the window's UI thread: it runs the posted
// work and the delayed writes until every board's sequence has ended.
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <pthread.h>
#include <signal.h>
#endif

#include "cli/commands.h"
#include "factory/auto_station.h"
#include "factory/factory_log.h"
#include "factory/firmware_check.h"
#include "factory/panel_sequence.h"
#include "flasher/esp32_chip.h"
#include "flashjob/flash_job.h"
#include "platform/files.h"
#include "platform/utf8_path.h"
#include "serial/port_open_text.h"
#include "serial/usb_sockets.h"

namespace lumaret::cli {
namespace {

constexpr const char* kLogFile = "factory-log.csv";

// A job's error as the board's stream says it: a port that did not open for a known
// cause by its reason and hint, any other error by its text (which holds its own hint).
std::string errorText(const JobEnd& end) {
    if (!end.openFailure) return end.message;
    const PortOpenText why = describeOpenFailure(*end.openFailure);
    return plainText(why.reason) + (why.hint.empty() ? "" : "\n" + plainText(why.hint));
}

// Prints whole lines prefixed with their board; lines of different boards never mix.
class Printer {
public:
    explicit Printer(const std::array<std::optional<std::string>, kFactoryPanels>& ports) {
        for (int k = 0; k < kFactoryPanels; ++k)
            if (ports[k]) prefix_[k] = "[" + std::to_string(k + 1) + " " + *ports[k] + "] ";
    }

    // Every line of `text` with the board's prefix, in one write.
    void line(int num, std::string_view text, std::FILE* stream = stdout) {
        if (num < 1 || num > kFactoryPanels) return;
        std::string whole;
        std::size_t start = 0;
        while (start <= text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string_view::npos) end = text.size();
            whole += prefix_[num - 1];
            whole += text.substr(start, end - start);
            whole += '\n';
            start = end + 1;
        }
        std::lock_guard lock(mutex_);
        std::fwrite(whole.data(), 1, whole.size(), stream);
        std::fflush(stream);
    }

    // A console write of a board's job: without its panel tag, each non-empty line printed.
    void console(int num, const ConsoleWrite& write) {
        const std::string plain = write.lead + write.body;
        std::size_t start = 0;
        while (start <= plain.size()) {
            std::size_t end = plain.find('\n', start);
            if (end == std::string::npos) end = plain.size();
            std::string piece = plain.substr(start, end - start);
            piece.erase(std::remove(piece.begin(), piece.end(), '\r'), piece.end());
            if (piece.find_first_not_of(" \t") != std::string::npos) line(num, piece);
            start = end + 1;
        }
    }

private:
    std::mutex mutex_;
    std::array<std::string, kFactoryPanels> prefix_;
};

struct Options {
    std::array<std::optional<std::string>, kFactoryPanels> ports;  // with --auto: USB sockets
    int boards = 0;  // lines after which the run ends (0 with --auto: until a signal)
    FactoryWriteSettings settings{"", "921600", "4MB"};
    bool efuseOnly = false;
    bool autoStart = false;
    bool alwaysWrite = false;
};

std::string summaryOf(const FactoryLogLine& line) {
    char summary[512];
    std::snprintf(summary, sizeof summary, "summary: panel %d, port %s, eFuse %s, write %s, %.1f s", line.panel,
                  line.port.c_str(), std::string(logText(line.efuse)).c_str(),
                  std::string(logText(line.write)).c_str(), line.seconds);
    std::string text = summary;
    if (!line.passedBefore.empty()) text += ", passed before at " + line.passedBefore;
    return text;
}

class CliHost final : public FactoryHost {
public:
    CliHost(const Options& options, std::shared_ptr<Printer> printer)
        : options_(options), printer_(std::move(printer)), mainThread_(std::this_thread::get_id()) {}

    void attach(const std::shared_ptr<PanelSequence>& sequence) { sequence_ = sequence; }
    // Auto-start: the station the main loop polls, and whose sockets give the ports.
    void attachStation(std::unique_ptr<AutoStation> station) { station_ = std::move(station); }

    bool onUiThread() const override { return std::this_thread::get_id() == mainThread_; }

    void postToUi(std::function<void()> work) override {
        {
            std::lock_guard lock(mutex_);
            work_.push_back(std::move(work));
        }
        wake_.notify_one();
    }

    void scheduleWrite(int num, std::uint64_t check, std::chrono::milliseconds delay) override {
        {
            std::lock_guard lock(mutex_);
            timers_.push_back({std::chrono::steady_clock::now() + delay, num, check});
        }
        wake_.notify_one();
    }

    void startJob(const FlashConfig& config, std::shared_ptr<FlashEventSink> events,
                  std::function<void(const JobEnd&)> ended) override {
        auto seq = sequence_.lock();
        if (!seq) return;
        const int num = config.num;
        auto job = std::make_shared<FlashingThread>(seq->states(), [seq, num] { seq->jobRefresh(num); }, config,
                                                    std::move(events));
        // The worker prints its error untagged, so the board's own stream says it here,
        // every line of it (the hint too) on standard error.
        job->setEndHook([ended = std::move(ended), num, printer = printer_](const JobEnd& end) {
            if (!end.ok()) printer->line(num, "error: " + errorText(end), stderr);
            ended(end);
        });
        job->start();
    }

    void appendConsole(int num, const ConsoleWrite& write) override { printer_->console(num, write); }
    void setGauge(int, int) override {}

    void paintStatus(int num, PanelStatus status) override {
        printer_->line(num, "status: " + std::string(panelStatusWord(status)));
    }

    void paintReason(int num, std::string_view, const std::string& passedBefore) override {
        if (!passedBefore.empty()) printer_->line(num, "note: this board (its MAC) passed before at " + passedBefore);
    }

    void enableActions(bool) override {}

    // Any thread: the line is in the file before this returns, so a run that ends on a
    // signal right after keeps it.
    void boardDone(const FactoryLogLine& line) override {
        if (line.panel < 1 || line.panel > kFactoryPanels) return;
        try {
            appendFactoryLog(kLogFile, line);
        } catch (const FileError& e) {
            printer_->line(line.panel, std::string("could not write ") + kLogFile + ": " + e.reason(), stderr);
        }
        postToUi([this, line] {
            allPassed_ = allPassed_ && line.passed();
            ++done_;
            // Each board's summary as it ends: a run ended by a signal keeps those.
            printer_->line(line.panel, summaryOf(line));
        });
    }

    // The program was told to end (any thread): the main thread records every open
    // board as interrupted and leaves its loop.
    void interrupt(int signal) {
        postToUi([this, signal] {
            if (auto seq = sequence_.lock()) {
                interrupted_ = seq->openPanels();
                seq->interruptAll();
            }
            stoppedBy_ = signal;
        });
    }
    int stoppedBy() const { return stoppedBy_; }
    // The boards that were still in work when the signal came.
    const std::array<bool, kFactoryPanels>& interrupted() const { return interrupted_; }

    // Runs posted work, due writes and (auto-start) the socket polls until every board's
    // sequence has ended, or with auto-start and no count, until a signal.
    void run() {
        std::unique_lock lock(mutex_);
        auto nextPoll = std::chrono::steady_clock::now();
        while ((options_.boards == 0 || done_ < options_.boards) && stoppedBy_ == 0) {
            if (station_ && std::chrono::steady_clock::now() >= nextPoll) {
                lock.unlock();
                station_->poll();
                lock.lock();
                nextPoll = std::chrono::steady_clock::now() + kAutoPoll;
                continue;
            }
            if (!work_.empty()) {
                auto work = std::move(work_.front());
                work_.pop_front();
                lock.unlock();
                work();
                lock.lock();
                continue;
            }
            // Equal deadlines keep their order: the first scheduled is the first found.
            auto next = std::min_element(timers_.begin(), timers_.end(),
                                         [](const Timer& a, const Timer& b) { return a.due < b.due; });
            if (next != timers_.end() && next->due <= std::chrono::steady_clock::now()) {
                const Timer due = *next;
                timers_.erase(next);
                lock.unlock();
                const auto port = station_ ? station_->portOf(due.num) : options_.ports[due.num - 1];
                if (auto seq = sequence_.lock()) seq->delayedWrite(due.num, due.check, port);
                lock.lock();
                continue;
            }
            // A copy: the wait reads its deadline again after waking, and a write
            // scheduled meanwhile may have moved the timers.
            auto until = next != timers_.end() ? next->due : std::chrono::steady_clock::time_point::max();
            if (station_) until = std::min(until, nextPoll);
            if (until == std::chrono::steady_clock::time_point::max()) wake_.wait(lock);
            else wake_.wait_until(lock, until);
        }
    }

    // What was posted before the loop ended (the lines of interrupted boards).
    void drain() {
        std::unique_lock lock(mutex_);
        while (!work_.empty()) {
            auto work = std::move(work_.front());
            work_.pop_front();
            lock.unlock();
            work();
            lock.lock();
        }
    }
    bool allPassed() const { return allPassed_; }
    int done() const { return done_; }


private:
    struct Timer {
        std::chrono::steady_clock::time_point due;
        int num;
        std::uint64_t check;
    };

    const Options options_;
    std::shared_ptr<Printer> printer_;
    const std::thread::id mainThread_;
    std::weak_ptr<PanelSequence> sequence_;
    std::unique_ptr<AutoStation> station_;

    std::mutex mutex_;  // work_, timers_
    std::condition_variable wake_;
    std::deque<std::function<void()>> work_;
    std::vector<Timer> timers_;

    int done_ = 0;  // main thread only, like stoppedBy_ and allPassed_
    int stoppedBy_ = 0;
    bool allPassed_ = true;
    std::array<bool, kFactoryPanels> interrupted_{};
};

const char* const kFactoryUsage =
    "usage: lumaret-cli factory --firmware FILE --port PORT [--port PORT ...] [--baud BAUD]\n"
    "                           [--flash-size SIZE] [--efuse-only] [--no-stub] [--always-write]\n"
    "       lumaret-cli factory --auto --firmware FILE --port SOCKET [--port SOCKET ...]\n"
    "                           [--boards N] [...]\n"
    "Up to four boards at once: each board's flash-voltage eFuse is set to 3.3V, then FILE\n"
    "is written (baud 921600 and 4MB by default) through Espressif's flasher stub; --no-stub\n"
    "writes through the ROM loader only (slower). Every board's result is appended to\n"
    "./factory-log.csv. The firmware is checked first (readable, not empty, fits SIZE, an\n"
    "ESP32 image at 0x0 or a merged file with its bootloader at 0x1000, no image for another\n"
    "chip, checksums, digests and the partition table's MD5 intact); a refused file touches\n"
    "no board. Every line names\n"
    "its board (\"[2 /dev/ttyUSB1] ...\"); errors go to standard error. Exit 0 when every\n"
    "board was written (with --efuse-only: every eFuse check gave a result), 1 otherwise,\n"
    "2 on a usage error or a refused firmware file, 130/143 when ended by SIGINT/SIGTERM\n"
    "(every board still in work is logged as interrupted first).\n"
    "A board whose flash already holds FILE (the chip's MD5 of the region matches) is not\n"
    "written again and is logged \"already\"; --always-write writes it anyway.\n"
    "--auto: each --port names a USB socket (an entry of /dev/serial/by-path, or of the\n"
    "folder LUMARET_SERIAL_BY_PATH names); a board plugged into it starts its panel at\n"
    "once, a board unplugged before its verdict is logged interrupted. The run goes on\n"
    "until N boards have their lines (--boards), or until SIGINT/SIGTERM; exit 0 when\n"
    "every board passed.\n";

int usageError(const std::string& message) {
    std::fprintf(stderr, "factory: %s\n%s", message.c_str(), kFactoryUsage);
    return kExitUsage;
}

bool positiveNumber(const std::string& text) {
    if (text.empty() || text.size() > 9) return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
           std::stol(text) > 0;
}

// Ends the run on SIGINT and SIGTERM. The signals are taken by a thread that waits for
// them (no work in a handler); the run's threads all start after this, so they inherit
// the blocked mask and the waiting thread is the only one that receives them.
#ifdef _WIN32
std::atomic<CliHost*> g_interruptible{nullptr};
std::atomic<bool> g_recorded{false};

BOOL WINAPI onConsoleControl(DWORD type) {
    CliHost* host = g_interruptible.load();
    if (!host) return FALSE;
    host->interrupt(type == CTRL_C_EVENT ? 2 : 15);
    // A closing console ends the process when this returns: give the lines a moment.
    for (int i = 0; i < 50 && !g_recorded.load(); ++i) Sleep(100);
    return TRUE;
}

void watchSignals(const std::shared_ptr<CliHost>& host) {
    g_interruptible.store(host.get());
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
}
void signalsDone() { g_recorded.store(true); }
#else
void watchSignals(const std::shared_ptr<CliHost>& host) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set, weak = std::weak_ptr<CliHost>(host)] {
        int signal = 0;
        if (sigwait(&set, &signal) != 0) return;
        if (auto h = weak.lock()) h->interrupt(signal);
    }).detach();
}
void signalsDone() {}
#endif

}  // namespace

int factory(const Args& args) {
    Options options;
    std::vector<std::string> ports;
    bool haveFirmware = false;
    std::optional<std::string> boardsText;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool takesValue =
            arg == "--firmware" || arg == "--port" || arg == "--baud" || arg == "--flash-size" || arg == "--boards";
        if (takesValue && i + 1 >= args.size()) return usageError("option " + arg + " needs a value");
        if (arg == "--firmware") {
            options.settings.firmware = args[++i];
            haveFirmware = true;
        } else if (arg == "--port") {
            ports.push_back(args[++i]);
        } else if (arg == "--baud") {
            options.settings.baud = args[++i];
        } else if (arg == "--flash-size") {
            options.settings.flashSize = args[++i];
        } else if (arg == "--efuse-only") {
            options.efuseOnly = true;
        } else if (arg == "--no-stub") {
            options.settings.useStub = false;
        } else if (arg == "--always-write") {
            options.alwaysWrite = true;
        } else if (arg == "--auto") {
            options.autoStart = true;
        } else if (arg == "--boards") {
            boardsText = args[++i];
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kFactoryUsage, stdout);
            return kExitOk;
        } else {
            return usageError("unknown argument '" + arg + "'");
        }
    }
    if (ports.empty()) return usageError("at least one --port is needed");
    if (ports.size() > kFactoryPanels) return usageError("at most four --port (one per panel)");
    if (std::set<std::string>(ports.begin(), ports.end()).size() != ports.size())
        return usageError("each --port may be given once");
    if (!options.efuseOnly && !haveFirmware) return usageError("--firmware is needed (or --efuse-only)");
    if (!positiveNumber(options.settings.baud)) return usageError("bad baud rate '" + options.settings.baud + "'");
    const std::string& size = options.settings.flashSize;
    if (size != "detect" && size != "keep" && !esp32::flashSizeBytes(size))
        return usageError("bad flash size '" + size + "' (1MB, 2MB, 4MB, 8MB, 16MB or detect)");
    std::optional<FirmwareCheck> firmware;
    if (!options.efuseOnly) {
        // Checked before any port is opened: a board must not be burned for a file that
        // cannot be written and booted.
        firmware = checkFirmware(options.settings.firmware, size);
        if (!firmware->ok()) {
            std::fprintf(stderr, "factory: %s\n",
                         firmwareProblemLine(*firmware, options.settings.firmware, size).c_str());
            return kExitUsage;
        }
    }
    if (boardsText && (!options.autoStart || !positiveNumber(*boardsText)))
        return usageError(options.autoStart ? "bad board count '" + *boardsText + "'" : "--boards needs --auto");
    for (std::size_t k = 0; k < ports.size(); ++k) options.ports[k] = ports[k];
    options.boards = options.autoStart ? (boardsText ? std::stoi(*boardsText) : 0) : static_cast<int>(ports.size());

    FactoryRun run;
    run.writeAfter = !options.efuseOnly;
    run.settings = options.settings;
    run.firmware = firmware;
    run.alwaysWrite = options.alwaysWrite;

    auto printer = std::make_shared<Printer>(options.ports);
    auto host = std::make_shared<CliHost>(options, printer);
    auto sequence = std::make_shared<PanelSequence>(host);
    host->attach(sequence);
    sequence->rememberPassed(readPassedMacs(kLogFile));
    watchSignals(host);
    if (options.autoStart) {
        host->attachStation(std::make_unique<AutoStation>(sequence, run, options.ports, usbSocketPort));
    } else {
        sequence->startChecks(run, options.ports);
    }
    host->run();
    host->drain();
    if (host->stoppedBy() != 0) {
        for (int k = 0; k < kFactoryPanels; ++k)
            if (host->interrupted()[k]) printer->line(k + 1, "interrupted: the run was ended before this board", stderr);
        signalsDone();
        return 128 + host->stoppedBy();
    }
    return host->done() >= options.boards && host->allPassed() ? kExitOk : kExitFailed;
}

}  // namespace lumaret::cli
