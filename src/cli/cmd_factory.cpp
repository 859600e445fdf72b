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
#include "factory/factory_log.h"
#include "factory/firmware_check.h"
#include "factory/panel_sequence.h"
#include "flasher/esp32_chip.h"
#include "flashjob/flash_job.h"
#include "platform/files.h"
#include "platform/utf8_path.h"
#include "serial/port_open_text.h"

namespace lumaret::cli {
namespace {

constexpr const char* kLogFile = "factory-log.csv";

// The status words of the command line for the factory window's labels.
std::string statusWord(std::string_view label) {
    static const std::pair<std::string_view, const char*> words[] = {
        {"空闲中", "idle"},
        {"检测熔丝中", "checking fuse"},
        {"已熔丝", "fuse already set"},
        {"熔丝完成", "fuse burned"},
        {"下载中", "writing"},
        {"完成", "finished"},
        {"失败", "FAILED"},
        {kFuseCheckFailedLabel, "fuse check failed"},
        {kNoFuseResultLabel, "no fuse result"},
        {kNotWrittenLabel, "not written"},
    };
    for (const auto& [key, word] : words)
        if (key == label) return word;
    return std::string(label);
}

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
    std::array<std::optional<std::string>, kFactoryPanels> ports;
    int boards = 0;
    FactoryWriteSettings settings{"", "921600", "4MB"};
    bool efuseOnly = false;
};

class CliHost final : public FactoryHost {
public:
    CliHost(const Options& options, std::shared_ptr<Printer> printer)
        : options_(options), printer_(std::move(printer)), mainThread_(std::this_thread::get_id()) {}

    void attach(const std::shared_ptr<PanelSequence>& sequence) { sequence_ = sequence; }

    bool onUiThread() const override { return std::this_thread::get_id() == mainThread_; }

    void postToUi(std::function<void()> work) override {
        {
            std::lock_guard lock(mutex_);
            work_.push_back(std::move(work));
        }
        wake_.notify_one();
    }

    void scheduleWrite(int num, std::chrono::milliseconds delay) override {
        {
            std::lock_guard lock(mutex_);
            timers_.push_back({std::chrono::steady_clock::now() + delay, num});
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

    void paintStatus(int num, const StatusLook& look) override {
        printer_->line(num, "status: " + statusWord(look.label));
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
            results_[line.panel - 1] = line;
            ++done_;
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

    // Runs posted work and due writes until every board's sequence has ended.
    void run() {
        std::unique_lock lock(mutex_);
        while (done_ < options_.boards && stoppedBy_ == 0) {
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
                const int num = next->num;
                timers_.erase(next);
                lock.unlock();
                if (auto seq = sequence_.lock()) seq->delayedWrite(num, options_.ports[num - 1], options_.settings);
                lock.lock();
                continue;
            }
            if (next != timers_.end()) {
                // A copy: the wait reads its deadline again after waking, and a write
                // scheduled meanwhile may have moved the timers.
                const auto due = next->due;
                wake_.wait_until(lock, due);
            } else {
                wake_.wait(lock);
            }
        }
    }

    const std::array<std::optional<FactoryLogLine>, kFactoryPanels>& results() const { return results_; }

private:
    struct Timer {
        std::chrono::steady_clock::time_point due;
        int num;
    };

    const Options options_;
    std::shared_ptr<Printer> printer_;
    const std::thread::id mainThread_;
    std::weak_ptr<PanelSequence> sequence_;

    std::mutex mutex_;  // work_, timers_
    std::condition_variable wake_;
    std::deque<std::function<void()>> work_;
    std::vector<Timer> timers_;

    int done_ = 0;  // main thread only, like results_ and stoppedBy_
    int stoppedBy_ = 0;
    std::array<bool, kFactoryPanels> interrupted_{};
    std::array<std::optional<FactoryLogLine>, kFactoryPanels> results_;
};

const char* const kFactoryUsage =
    "usage: lumaret-cli factory --firmware FILE --port PORT [--port PORT ...] [--baud BAUD]\n"
    "                           [--flash-size SIZE] [--efuse-only] [--no-stub]\n"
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
    "(every board still in work is logged as interrupted first).\n";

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
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool takesValue = arg == "--firmware" || arg == "--port" || arg == "--baud" || arg == "--flash-size";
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
    for (std::size_t k = 0; k < ports.size(); ++k) options.ports[k] = ports[k];
    options.boards = static_cast<int>(ports.size());

    auto printer = std::make_shared<Printer>(options.ports);
    auto host = std::make_shared<CliHost>(options, printer);
    auto sequence = std::make_shared<PanelSequence>(host);
    host->attach(sequence);
    watchSignals(host);
    sequence->startChecks(!options.efuseOnly, options.ports, firmware ? &*firmware : nullptr);
    host->run();
    if (host->stoppedBy() != 0) {
        for (int k = 0; k < options.boards; ++k)
            if (host->interrupted()[k]) printer->line(k + 1, "interrupted: the run was ended before this board", stderr);
        signalsDone();
        return 128 + host->stoppedBy();
    }

    bool allDone = true;
    for (int k = 0; k < options.boards; ++k) {
        const auto& line = host->results()[k];
        if (!line) {
            allDone = false;
            continue;
        }
        const bool ok = options.efuseOnly ? (line->efuse == "burned now" || line->efuse == "already 3.3 V")
                                          : line->write == "finished";
        allDone = allDone && ok;
        char summary[512];
        std::snprintf(summary, sizeof summary, "summary: panel %d, port %s, eFuse %s, write %s, %.1f s", line->panel,
                      line->port.c_str(), line->efuse.c_str(), line->write.c_str(), line->seconds);
        printer->line(line->panel, summary);
    }
    return allDone ? kExitOk : kExitFailed;
}

}  // namespace lumaret::cli
