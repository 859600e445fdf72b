// NC bounds scan and export of a million-line laser raster job, timed against a plain
// `cat file > copy` in the same run, and the peak memory of lumaret-cli doing both.
//
// usage: nc_bounds_bench [--lines N] [--runs N] [--cli PATH] [--keep]
//        nc_bounds_bench --generate PATH [--lines N] [--arcs]   (only writes the job, for
//        bench/nc_bounds_processes.sh)
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "nctool/bounds_scan.h"
#include "nctool/text_file.h"

extern char** environ;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A raster engraving: rows of short burns at varying power, a rapid move between rows,
// a few comments and a header the way laser software writes them. With `arcs`, every
// third burn is a half circle (G2 and G3 in turn, by I/J) to the next point, as
// vector outlines are.
std::size_t generateJob(const std::string& path, std::size_t lines, bool arcs = false) {
    lumaret::FileWriter w(path);
    char buf[96];
    std::size_t written = 0;
    auto put = [&](int len) {
        w.write(std::string_view(buf, static_cast<std::size_t>(len)));
        ++written;
    };
    put(std::snprintf(buf, sizeof buf, "; raster job, %zu lines\n", lines));
    put(std::snprintf(buf, sizeof buf, "G21\n"));
    put(std::snprintf(buf, sizeof buf, "G90\n"));
    put(std::snprintf(buf, sizeof buf, "M4 S0\n"));
    unsigned seed = 12345;
    const int perRow = 400;
    for (int row = 0; written < lines - 2; ++row) {
        const double y = 10.0 + row * 0.1;
        const bool forward = row % 2 == 0;
        put(std::snprintf(buf, sizeof buf, "G0 X%.3f Y%.3f S0\n", forward ? 5.0 : 205.0, y));
        for (int k = 1; k <= perRow && written < lines - 2; ++k) {
            seed = seed * 1103515245u + 12345u;
            const double x = forward ? 5.0 + k * 0.5 : 205.0 - k * 0.5;
            if (arcs && k % 3 == 0)
                put(std::snprintf(buf, sizeof buf, "G%d X%.3f Y%.3f I%.3f J0 S%u\n", k % 2 ? 2 : 3, x, y,
                                  forward ? 0.25 : -0.25, (seed >> 16) % 1001));
            else
                put(std::snprintf(buf, sizeof buf, "G1 X%.3f Y%.3f S%u F6000\n", x, y, (seed >> 16) % 1001));
        }
    }
    put(std::snprintf(buf, sizeof buf, "M5 S0\n"));
    put(std::snprintf(buf, sizeof buf, "G0 X0 Y0\n"));
    w.close();
    return written;
}

// Runs argv with stdout sent to `stdoutPath` (when given); answers the wall time and
// the child's peak resident memory in bytes. No shell is involved.
struct ChildRun {
    double seconds = 0;
    long maxRssBytes = 0;
    int status = -1;
};

ChildRun runChild(const std::vector<std::string>& args, const std::string& stdoutPath) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (!stdoutPath.empty())
        posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, stdoutPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ChildRun run;
    const auto t0 = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) {
        std::perror(argv[0]);
        std::exit(1);
    }
    struct rusage ru{};
    int status = 0;
    while (wait4(pid, &status, 0, &ru) < 0 && errno == EINTR) {
    }
    run.seconds = seconds(Clock::now() - t0);
    run.maxRssBytes = ru.ru_maxrss * 1024L;  // kilobytes on Linux
    run.status = status;
    posix_spawn_file_actions_destroy(&fa);
    return run;
}

std::string findCli(const char* argv0) {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) self = fs::absolute(argv0);
    for (const fs::path& p : {self.parent_path().parent_path() / "lumaret-cli", self.parent_path() / "lumaret-cli"})
        if (fs::exists(p, ec)) return p.string();
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t lines = 1000000;
    int runs = 5;
    bool keep = false;
    bool arcs = false;
    std::string generateOnly;
    std::string cli = findCli(argv[0]);
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--lines" && i + 1 < argc) lines = std::strtoul(argv[++i], nullptr, 10);
        else if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--cli" && i + 1 < argc) cli = argv[++i];
        else if (a == "--keep") keep = true;
        else if (a == "--arcs") arcs = true;
        else if (a == "--generate" && i + 1 < argc) generateOnly = argv[++i];
        else {
            std::fprintf(stderr, "usage: %s [--lines N] [--runs N] [--cli PATH] [--keep] [--arcs]\n", argv[0]);
            return 2;
        }
    }

    if (!generateOnly.empty()) {
        const std::size_t n = generateJob(generateOnly, lines, arcs);
        std::printf("%zu lines, %.1f MB: %s\n", n, fs::file_size(generateOnly) / 1e6, generateOnly.c_str());
        return 0;
    }

    char dirTemplate[] = "/tmp/nc_bounds_bench.XXXXXX";
    if (!mkdtemp(dirTemplate)) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir = dirTemplate;
    const std::string job = (dir / "raster.gcode").string();
    const std::string catCopy = (dir / "cat_copy.gcode").string();
    const std::string temp = (dir / "tempfile.gcode").string();
    const std::string exported = (dir / "exported.gcode").string();
    const std::string cliExported = (dir / "cli_exported.gcode").string();

    const std::size_t written = generateJob(job, lines, arcs);
    const auto fileSize = fs::file_size(job);
    std::printf("job: %zu lines, %.1f MB (%s)\n", written, fileSize / 1e6, job.c_str());

    // Warm the page cache so every contender reads from memory.
    runChild({"/bin/cat", job}, "/dev/null");

    std::vector<double> catTimes, scanTimes, exportTimes;
    std::string header;
    for (int r = 0; r < runs; ++r) {
        const ChildRun c = runChild({"/bin/cat", job}, catCopy);
        if (!WIFEXITED(c.status) || WEXITSTATUS(c.status) != 0) {
            std::fprintf(stderr, "cat failed\n");
            return 1;
        }
        catTimes.push_back(c.seconds);

        auto t0 = Clock::now();
        const lumaret::nc::ScanResult s = lumaret::nc::scanFile(job, temp);
        scanTimes.push_back(seconds(Clock::now() - t0));
        header = s.header;

        t0 = Clock::now();
        lumaret::nc::exportFile(s.header, temp, job, exported);
        exportTimes.push_back(seconds(Clock::now() - t0));
    }
    const double cat = median(catTimes), scan = median(scanTimes), exp = median(exportTimes);
    std::printf("header: %s", header.c_str());
    std::printf("cat file > copy : %8.1f ms (median of %d)\n", cat * 1e3, runs);
    std::printf("scan            : %8.1f ms  = %.2f x cat  (target <= 3)  %s\n", scan * 1e3, scan / cat,
                scan <= 3 * cat ? "OK" : "MISSED");
    std::printf("export          : %8.1f ms  = %.2f x cat  (target <= 3)  %s\n", exp * 1e3, exp / cat,
                exp <= 3 * cat ? "OK" : "MISSED");

    if (cli.empty()) {
        std::printf("peak memory     : lumaret-cli not found (pass --cli PATH)\n");
    } else {
        const ChildRun c = runChild({cli, "nc-bounds", job, "-o", cliExported}, "/dev/null");
        const double limit = static_cast<double>(fileSize) + 64.0 * 1024 * 1024;
        std::printf("peak memory     : %8.1f MB for scan + export in lumaret-cli (limit file + 64 MB = %.1f MB)  %s\n",
                    c.maxRssBytes / 1048576.0, limit / 1048576.0,
                    (WIFEXITED(c.status) && WEXITSTATUS(c.status) == 0 && c.maxRssBytes <= limit) ? "OK" : "MISSED");
        std::printf("cli scan+export : %8.1f ms wall\n", c.seconds * 1e3);
    }

    if (!keep) fs::remove_all(dir);
    return 0;
}
