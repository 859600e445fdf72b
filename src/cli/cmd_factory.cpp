// lumaret-cli factory: the factory line's panel sequence without a window, for lines
// driven by scripts. The main thread plays the window's UI thread: it runs the posted
// work and the delayed writes until every board's sequence has ended.
#include <algorithm>
#include <array>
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

#include "cli/commands.h"
#include "factory/factory_log.h"
#include "factory/panel_sequence.h"
#include "flasher/esp32_chip.h"
#include "flashjob/flash_job.h"
#include "platform/files.h"
#include "platform/utf8_path.h"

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

// Prints whole lines prefixed with their board; lines of different boards never mix.
class Printer {
public:
    explicit Printer(const std::array<std::optional<std::string>, kFactoryPanels>& ports) {
        for (int k = 0; k < kFactoryPanels; ++k)
            if (ports[k]) prefix_[k] = "[" + std::to_string(k + 1) + " " + *ports[k] + "] ";
    }

    void line(int num, std::string_view text, std::FILE* stream = stdout) {
        if (num < 1 || num > kFactoryPanels) return;
        const std::string whole = prefix_[num - 1] + std::string(text) + "\n";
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
        // The worker prints its error untagged, so the board's own stream says it here.
        job->setEndHook([ended = std::move(ended), num, printer = printer_](const JobEnd& end) {
            if (!end.ok()) printer->line(num, "error: " + end.message);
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

    void boardDone(const FactoryLogLine& line) override {
        if (line.panel < 1 || line.panel > kFactoryPanels) return;
        results_[line.panel - 1] = line;
        ++done_;
        try {
            appendFactoryLog(kLogFile, line);
        } catch (const FileError& e) {
            printer_->line(line.panel, std::string("could not write ") + kLogFile + ": " + e.reason(), stderr);
        }
    }

    // Runs posted work and due writes until every board's sequence has ended.
    void run() {
        std::unique_lock lock(mutex_);
        while (done_ < options_.boards) {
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

    int done_ = 0;  // main thread only, like results_
    std::array<std::optional<FactoryLogLine>, kFactoryPanels> results_;
};

const char* const kFactoryUsage =
    "usage: lumaret-cli factory --firmware FILE --port PORT [--port PORT ...] [--baud BAUD]\n"
    "                           [--flash-size SIZE] [--efuse-only]\n"
    "Up to four boards at once: each board's flash-voltage eFuse is set to 3.3V, then FILE\n"
    "is written (baud 921600 and 4MB by default). Every board's result is appended to\n"
    "./factory-log.csv. Exit 0 when every board was written (with --efuse-only: every\n"
    "eFuse check gave a result), 1 otherwise, 2 on a usage error.\n";

int usageError(const std::string& message) {
    std::fprintf(stderr, "factory: %s\n%s", message.c_str(), kFactoryUsage);
    return kExitUsage;
}

bool positiveNumber(const std::string& text) {
    if (text.empty() || text.size() > 9) return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
           std::stol(text) > 0;
}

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
    if (!options.efuseOnly) {
        // Checked before any fuse is touched: a board should not be burned for nothing.
        errno = 0;
        std::FILE* file = openFileUtf8(options.settings.firmware, "rb");
        if (!file) {
            const int err = errno ? errno : ENOENT;
            std::fprintf(stderr, "factory: cannot read firmware %s: %s\n", options.settings.firmware.c_str(),
                         std::strerror(err));
            return kExitFailed;
        }
        std::fclose(file);
    }
    for (std::size_t k = 0; k < ports.size(); ++k) options.ports[k] = ports[k];
    options.boards = static_cast<int>(ports.size());

    auto printer = std::make_shared<Printer>(options.ports);
    auto host = std::make_shared<CliHost>(options, printer);
    auto sequence = std::make_shared<PanelSequence>(host);
    host->attach(sequence);
    sequence->startChecks(!options.efuseOnly, options.ports);
    host->run();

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
        std::printf("summary: panel %d, port %s, eFuse %s, write %s, %.1f s\n", line->panel, line->port.c_str(),
                    line->efuse.c_str(), line->write.c_str(), line->seconds);
    }
    std::fflush(stdout);
    return allDone ? kExitOk : kExitFailed;
}

}  // namespace lumaret::cli
