// Board link figures on the simulated Grbl board over a pseudo-terminal: the time to
// read all settings ("$$" until its "ok" is parsed) and to write the 34 settings one
// line at a time with an answer per line, with and without a store delay on the board.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <vector>

#include "boardlink/board_link.h"
#include "boardlink/link_answers.h"
#include "boardlink/settings_writer.h"
#include "sim/grbl_sim.h"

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
        // Settings read first, then the write's answers (as the window does).
        if (auto answer = collector->feed(chunk)) {
            std::lock_guard lock(doneMutex);
            if (answer->values.size() < 34) std::printf("short answer: %zu values\n", answer->values.size());
            done->set_value();
        }
        waiter->feed(chunk);
    });
    collector->setActive(true);
    link.connect(board.portPath(), "$$\n");
    done->get_future().wait();

    std::vector<double> reads, writes;
    SettingsTable table = SettingsTable::standard();
    auto settings = board.settings();
    std::vector<WriteStep> steps;
    for (auto& row : table.rows()) steps.push_back({row.key, row.key + "=" + settings[row.key] + "\n"});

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
        WriteOutcome outcome = writeOneByOne(steps, [&](const std::string& l) { return link.sendData(l); }, *waiter,
                                             std::chrono::seconds(3));
        writes.push_back(ms(Clock::now() - t0));
        if (outcome.kind != WriteOutcome::Kind::AllOk) std::printf("write failed at %s\n", outcome.key.c_str());
    }
    std::printf("%s\n", label);
    report("  read all settings ($$ to parsed ok)", reads);
    report("  write 34 settings, one answer per line", writes);
}

}  // namespace

int main() {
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
    return 0;
}
