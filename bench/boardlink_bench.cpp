// Board link figures on the simulated Grbl board over a pseudo-terminal: the time to
// read all settings ("$$" until its "ok" is parsed) and to write the settings one line
// at a time with an answer per line, with and without a store delay on the board; the
// "$$" collector fed a long answer in 64-byte chunks, against the earlier way of keeping
// everything and looking through all of it on every chunk. Then the five Wi-Fi lines
// sent one at a time, and the wait for the board's address fed a long stream in 64-byte
// chunks, as the reader hands it over while "获取IP" waits, against the former way
// (everything kept and searched again on every chunk).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "boardlink/board_link.h"
#include "boardlink/link_answers.h"
#include "boardlink/settings_writer.h"
#include "boardlink/wifi_commands.h"
#include "boardlink/wifi_text.h"
#include "sim/grbl_sim.h"

#include <sys/resource.h>

using namespace lumaret;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void report(const char* what, std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    std::printf("%-44s median %8.2f ms   min %8.2f ms   max %8.2f ms   (%zu runs)\n", what,
                samples[samples.size() / 2], samples.front(), samples.back(), samples.size());
}

void run(const char* label, sim::GrblSimOptions options, int runs) {
    sim::GrblSim board(options);
    auto collector = std::make_shared<SettingsCollector>();
    auto waiter = std::make_shared<AckWaiter>();
    auto done = std::make_shared<std::promise<void>>();
    std::mutex doneMutex;
    BoardLink link([&](const std::string& chunk) {
        // Both hear the chunk before anyone is told: the read's "ok" never reaches a
        // write started at once, nor the last write's "ok" a read started at once.
        std::optional<SettingsAnswer> answer = collector->feed(chunk).answer;
        waiter->feed(chunk);
        if (answer) {
            std::lock_guard lock(doneMutex);
            if (answer->values.size() < 34) std::printf("short answer: %zu values\n", answer->values.size());
            done->set_value();
        }
    });
    collector->setActive(true);
    link.connect(board.portPath(), "$$\n");
    done->get_future().wait();

    std::vector<double> reads, writes, changed;
    // Every setting the board has, as a write after an import would send them.
    std::vector<WriteStep> steps;
    for (auto& [key, value] : sim::GrblSim::defaultSettings()) steps.push_back({key, key + "=" + value + "\n", value});

    for (int i = 0; i < runs; ++i) {
        {
            std::lock_guard lock(doneMutex);
            done = std::make_shared<std::promise<void>>();
        }
        auto future = done->get_future();
        auto t0 = Clock::now();
        collector->setActive(true);
        link.sendData("$$\n");
        future.wait();
        reads.push_back(ms(Clock::now() - t0));

        t0 = Clock::now();
        WriteOutcome outcome = writeSettings(steps, [&](const std::string& l) { return link.sendData(l); }, *waiter,
                                             std::chrono::seconds(3));
        writes.push_back(ms(Clock::now() - t0));
        if (outcome.kind != WriteOutcome::Kind::AllOk) std::printf("write failed\n");

        // The usual write: the few settings the user changed.
        const std::vector<WriteStep> few = {steps[0], steps[1], steps[22]};
        t0 = Clock::now();
        outcome = writeSettings(few, [&](const std::string& l) { return link.sendData(l); }, *waiter,
                                std::chrono::seconds(3));
        changed.push_back(ms(Clock::now() - t0));
        if (outcome.kind != WriteOutcome::Kind::AllOk) std::printf("write failed\n");
    }
    std::printf("%s\n", label);
    report("  read all settings ($$ to parsed ok)", reads);
    report("  write all 34 settings, one answer per line", writes);
    report("  write 3 changed settings", changed);
}

// The memory the process holds now (resident), in kB.
long residentKb() {
    long pages = 0, resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// A board that talks on without ever ending its answer: settings lines over and over.
std::string endlessAnswer(std::size_t bytes) {
    std::string text;
    text.reserve(bytes);
    for (int n = 0; text.size() < bytes; n = (n + 1) % 133) text += "$" + std::to_string(n) + "=1234.567\r\n";
    text.resize(bytes);
    return text;
}

// The earlier collector: everything kept, all of it searched again on every chunk.
struct KeepEverything {
    std::string collected;
    volatile std::size_t found = 0;  // keeps the search from being optimised away
    void feed(std::string_view chunk) {
        collected += chunk;
        found = found + collected.find("ok");
    }
};

template <class Feed>
void feedChunks(const char* what, const std::string& text, Feed feed, double limitSeconds) {
    const long heldBefore = residentKb();
    const auto t0 = Clock::now();
    std::size_t at = 0;
    for (; at < text.size(); at += 64) {
        feed(std::string_view(text).substr(at, 64));
        if ((at & 0xffff) == 0 && std::chrono::duration<double>(Clock::now() - t0).count() > limitSeconds) break;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const double mb = static_cast<double>(std::min(at, text.size())) / (1 << 20);
    std::printf("  %-18s %6.2f MB in %9.3f s  (%8.1f MB/s)  memory held +%ld kB%s\n", what, mb, seconds, mb / seconds,
                residentKb() - heldBefore, at < text.size() ? "  [stopped: too slow]" : "");
}

void collectorFigures() {
    std::printf("\"$$\" collector, a never-ending answer in 64-byte chunks (time; memory held afterwards)\n");
    for (std::size_t mb : {1u, 16u}) {
        const std::string text = endlessAnswer(mb << 20);
        SettingsCollector collector;
        collector.setActive(true);
        feedChunks(("now, " + std::to_string(mb) + " MB").c_str(), text,
                   [&](std::string_view chunk) { collector.feed(chunk); }, 60);
        KeepEverything before;
        feedChunks(("before, " + std::to_string(mb) + " MB").c_str(), text,
                   [&](std::string_view chunk) { before.feed(chunk); }, 20);
    }
}

// The five Wi-Fi lines, each after the answer to the one before.
void wifiFigure(const char* what, sim::GrblSimOptions options, int runs) {
    sim::GrblSim board(options);
    auto waiter = std::make_shared<AckWaiter>();
    BoardLink link([waiter](const std::string& chunk) { waiter->feed(chunk); });
    link.connect(board.portPath(), "");
    std::vector<double> samples;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        WifiSendOutcome outcome = sendWifiCommands(wifiJoinCommands("TP-LINK_5G", "p@ss w0rd"),
                                                   [&](const std::string& l) { return link.sendData(l); }, *waiter, {});
        samples.push_back(ms(Clock::now() - t0));
        if (outcome.kind != WifiSendOutcome::Kind::AllOk) std::printf("sending failed at %s\n", outcome.command.c_str());
    }
    if (board.droppedBytes() != 0) std::printf("  the board lost %zu bytes\n", board.droppedBytes());
    report(what, samples);
}

long peakRssKb() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// `total` bytes of status reports and "ok"s, in 64-byte chunks cut anywhere in a
// line, then the address cut across two chunks. Returns whether `feed` found it.
template <class Feed>
bool feedStream(std::size_t total, Feed feed) {
    constexpr std::size_t kChunk = 64;
    std::string pattern;
    while (pattern.size() < 64 * 1024) pattern += "<Idle|MPos:0.000,0.000,0.000|FS:0,0>\r\nok\r\n";
    pattern.resize(64 * 1024);  // a whole number of chunks
    for (std::size_t at = 0; at < total; at += kChunk)
        if (feed(std::string_view(pattern).substr(at % pattern.size(), kChunk))) return false;  // too early
    if (feed("\r\n192.168.")) return false;
    return feed("1.57\r\nok\r\n");
}

void ipFigure(const char* what, std::size_t total, bool former) {
    const long rssBefore = peakRssKb();
    std::string collected;  // the former way's copy of everything received
    IpAnswer answer;
    answer.start();
    std::optional<std::string> found;
    const auto t0 = Clock::now();
    const bool ok = feedStream(total, [&](std::string_view chunk) {
        if (former) {
            collected += chunk;
            found = findIpAddress(collected);
        } else if (auto reply = answer.feed(chunk)) {
            found = reply->address;
        }
        return found.has_value();
    });
    const double took = ms(Clock::now() - t0);
    std::printf("  %-40s %10.1f ms   peak memory +%ld KB%s\n", what, took, peakRssKb() - rssBefore,
                ok && found == "192.168.1.57" ? "" : "   (address NOT found)");
}

}  // namespace

int main() {
    collectorFigures();
    std::printf("Board link on a pseudo-terminal (no line-rate model: the link's own cost)\n");
    run("board answering at once", {}, 30);
    sim::GrblSimOptions chunked;
    chunked.chunkSize = 16;
    chunked.chunkPause = std::chrono::milliseconds(1);
    run("board answering in 16-byte pieces, 1 ms apart", chunked, 10);
    sim::GrblSimOptions storing;
    storing.storeDelay = std::chrono::milliseconds(10);
    run("board taking 10 ms to store each setting", storing, 5);
    // At 115200 baud (about 11.5 bytes/ms) the ~450-byte "$$" answer needs about 40 ms
    // on a real wire and the 34 lines about 45 ms out plus 34 answers of 4 bytes.

    std::printf("Wi-Fi settings, five lines one at a time\n");
    wifiFigure("  board answering at once", {}, 30);
    wifiFigure("  board taking 10 ms to store each setting", storing, 10);

    std::printf("Waiting for the address, fed in 64-byte chunks (1 MB is about 90 s of a busy link)\n");
    constexpr std::size_t kMB = 1024 * 1024;
    ipFigure("1 MB, each chunk looked at once", kMB, false);
    ipFigure("16 MB, each chunk looked at once", 16 * kMB, false);
    ipFigure("256 KB, everything searched per chunk", kMB / 4, true);
    ipFigure("1 MB, everything searched per chunk", kMB, true);
    std::printf("  16 MB, everything searched per chunk: not run (grows with the square of the size,\n"
                "  about 256 times the 1 MB figure)\n");
    return 0;
}
