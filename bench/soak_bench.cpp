// Soak run: many flash jobs against the simulated ESP32 with seeded random faults, then
// many connect / read / unplug cycles of the board link against the simulated Grbl
// board. Every job must end as a success or as the failure its fault calls for, within
// its bound, and no success may leave other bytes in flash than the image; open file
// descriptors and threads must be back at their starting count afterwards.
//   soak_bench [jobs=200] [cycles=1000] [seed=1]
// Prints the figures; exits 1 when any check failed.
#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "boardlink/board_link.h"
#include "flashjob/flash_job.h"
#include "output/output.h"
#include "sim/esp32_sim.h"
#include "sim/grbl_sim.h"

namespace {

using namespace lumaret;
using Clock = std::chrono::steady_clock;
using Fault = sim::Esp32SimOptions::Fault;

// Output is counted, not kept: a soak must not grow with what it prints.
class CountingSink final : public OutputSink {
public:
    void write(std::string_view) override {}
};

std::size_t countEntries(const char* folder) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++n;
    return n;
}
std::size_t openFds() { return countEntries("/proc/self/fd"); }
std::size_t threads() { return countEntries("/proc/self/task"); }
long peakRssKb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// Detached workers and readers end a little after they report: wait (bounded) for the
// counts to come back.
bool settlesAt(std::size_t fds, std::size_t tasks) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        if (openFds() == fds && threads() == tasks) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

const char* kindName(JobEnd::Kind k) {
    switch (k) {
    case JobEnd::Kind::Finished: return "success";
    case JobEnd::Kind::SerialError: return "serial error";
    case JobEnd::Kind::FatalError: return "fatal error";
    }
    return "?";
}

struct FaultPlan {
    Fault fault;
    std::optional<JobEnd::Kind> expected;  // nullopt: decided by the image size (hang-up)
};

// "None" twice: half the jobs or so meet a fault.
const std::vector<FaultPlan> kPlans = {
    {Fault::None, JobEnd::Kind::Finished},
    {Fault::None, JobEnd::Kind::Finished},
    {Fault::BootNoise, JobEnd::Kind::Finished},
    {Fault::GarbleReplies, JobEnd::Kind::Finished},
    {Fault::Silent, JobEnd::Kind::FatalError},
    {Fault::TruncatedFrame, JobEnd::Kind::FatalError},
    {Fault::WrongChip, JobEnd::Kind::FatalError},
    {Fault::HangUpMidWrite, std::nullopt},
};

struct JobRecord {
    JobEnd end;
    double seconds = 0;
    bool timedOut = false;
};

JobRecord runJob(const FlashConfig& config) {
    // Shared with the end hook: a job that outlives its bound must find it still there.
    struct Waiter {
        std::mutex m;
        std::condition_variable cv;
        std::optional<JobEnd> end;
    };
    auto waiter = std::make_shared<Waiter>();
    auto states = std::make_shared<FlashStates>();
    auto job = std::make_shared<FlashingThread>(states, [] {}, config, std::make_shared<NoFlashEvents>());
    job->setEndHook([waiter](const JobEnd& e) {
        std::lock_guard lock(waiter->m);
        waiter->end = e;
        waiter->cv.notify_all();
    });
    const auto start = Clock::now();
    job->start();
    std::unique_lock lock(waiter->m);
    JobRecord r;
    // A job's own waits all end well inside this bound.
    r.timedOut = !waiter->cv.wait_for(lock, std::chrono::seconds(300), [&] { return waiter->end.has_value(); });
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (waiter->end) r.end = *waiter->end;
    return r;
}

int soakFlashJobs(int jobs, unsigned seed) {
    std::mt19937 random(seed);
    const std::string firmware = "/tmp/lumaret_soak_" + std::to_string(::getpid()) + ".bin";
    std::map<std::string, int> outcomes;
    std::map<std::string, double> slowest;
    int failures = 0;
    const auto start = Clock::now();
    for (int i = 0; i < jobs; ++i) {
        const FaultPlan plan = kPlans[random() % kPlans.size()];
        // Random bytes do not compress: the bytes on the line are about the image's.
        std::vector<std::uint8_t> image(4096 + random() % (96 * 1024));
        for (auto& b : image) b = static_cast<std::uint8_t>(random());
        image[0] = 0xE9;
        std::ofstream(firmware, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));

        sim::Esp32SimOptions options;
        options.fault = plan.fault;
        options.hangUpAfterBytes = 1024 + random() % (128 * 1024);
        options.garbleEvery = 8 + static_cast<int>(random() % 9);
        sim::Esp32Sim board(options);
        const JobRecord r = runJob(FlashConfig::writeJob(board.portPath(), "921600", "4MB", firmware));

        JobEnd::Kind expected = plan.expected.value_or(JobEnd::Kind::Finished);
        if (!plan.expected && options.hangUpAfterBytes < image.size()) expected = JobEnd::Kind::SerialError;
        const std::string label = std::string(sim::esp32FaultName(plan.fault)) + " -> " + kindName(r.end.kind);
        ++outcomes[label];
        slowest[label] = std::max(slowest[label], r.seconds);
        std::string problem;
        if (r.timedOut) problem = "did not end within its bound";
        else if (r.end.kind != expected) problem = std::string("expected ") + kindName(expected);
        if (problem.empty() && r.end.ok()) {
            const auto flash = board.flash();
            // The image padded to whole words with 0xFF is what must be in flash.
            for (std::size_t b = 0; b < image.size() && problem.empty(); ++b)
                if (flash[b] != image[b]) problem = "success with wrong flash contents at " + std::to_string(b);
        }
        if ((i + 1) % 25 == 0) std::printf("  ... %d jobs, %.0f s\n", i + 1, std::chrono::duration<double>(Clock::now() - start).count());
        if (!problem.empty()) {
            ++failures;
            std::printf("job %d (%s, %zu bytes): %s; %s\n", i, sim::esp32FaultName(plan.fault), image.size(),
                        problem.c_str(), r.end.message.c_str());
        }
    }
    std::filesystem::remove(firmware);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("flash jobs: %d in %.1f s\n", jobs, wall);
    for (const auto& [label, n] : outcomes)
        std::printf("  %-36s %4d  (slowest %.2f s)\n", label.c_str(), n, slowest[label]);
    return failures;
}

int soakBoardLink(int cycles) {
    int failures = 0;
    const auto start = Clock::now();
    for (int i = 0; i < cycles; ++i) {
        sim::GrblSim board;
        std::mutex m;
        std::condition_variable cv;
        std::string received;
        BoardLink link([&](const std::string& text) {
            std::lock_guard lock(m);
            received += text;
            cv.notify_all();
        });
        link.connect(board.portPath(), "$$\n");
        std::unique_lock lock(m);
        const bool answered = cv.wait_for(lock, std::chrono::seconds(10),
                                          [&] { return received.find("ok") != std::string::npos; });
        lock.unlock();
        if (!answered) {
            ++failures;
            std::printf("cycle %d: no answer to $$\n", i);
        }
        // Unplugged under the reader on most cycles, a plain disconnect on the others.
        if (i % 4 != 3) board.hangUp();
        link.disconnect();
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("board link: %d connect/read/unplug cycles in %.1f s\n", cycles, wall);
    return failures;
}

}  // namespace

int main(int argc, char** argv) {
    const int jobs = argc > 1 ? std::atoi(argv[1]) : 200;
    const int cycles = argc > 2 ? std::atoi(argv[2]) : 1000;
    const unsigned seed = argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 1;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // figures survive a crash
    auto previous = setOutput(std::make_shared<CountingSink>());

    const std::size_t fds0 = openFds(), tasks0 = threads();
    int failures = soakFlashJobs(jobs, seed);
    const bool jobsSettled = settlesAt(fds0, tasks0);
    std::printf("  fds %zu -> %zu, threads %zu -> %zu%s\n", fds0, openFds(), tasks0, threads(),
                jobsSettled ? "" : "  (NOT back at the start)");

    const std::size_t fds1 = openFds(), tasks1 = threads();
    failures += soakBoardLink(cycles);
    const bool linkSettled = settlesAt(fds1, tasks1);
    std::printf("  fds %zu -> %zu, threads %zu -> %zu%s\n", fds1, openFds(), tasks1, threads(),
                linkSettled ? "" : "  (NOT back at the start)");
    std::printf("peak RSS: %.1f MB\n", peakRssKb() / 1024.0);
    setOutput(previous);
    const bool ok = failures == 0 && jobsSettled && linkSettled;
    std::printf("%s\n", ok ? "soak: clean" : "soak: FAILED");
    return ok ? 0 : 1;
}
