// lumaret-cli nc-bounds INPUT [-o OUTPUT]: the NC bounds tool's scan and export
// without the window, through the same code.
#include <cstdio>
#include <string>

#include "cli/commands.h"
#include "nctool/bounds_scan.h"

namespace lumaret::cli {
namespace {

int usage() {
    std::fputs("usage: lumaret-cli nc-bounds INPUT [-o OUTPUT]\n", stderr);
    return kExitUsage;
}

}  // namespace

int ncBounds(const Args& args) {
    std::string input;
    std::string output;
    bool haveOutput = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-o" || args[i] == "--output") {
            if (i + 1 >= args.size() || haveOutput) return usage();
            output = args[++i];
            haveOutput = true;
        } else if (args[i] == "-h" || args[i] == "--help") {
            std::fputs("usage: lumaret-cli nc-bounds INPUT [-o OUTPUT]\n"
                       "Prints the bounds header line of a G-code file; with -o, writes the file\n"
                       "with that line in front (OUTPUT may be INPUT).\n", stdout);
            return kExitOk;
        } else if (input.empty() && !args[i].empty() && args[i] != "-") {
            input = args[i];
        } else {
            return usage();
        }
    }
    if (input.empty()) return usage();

    try {
        // No temporary copy: the export below reads the input itself.
        const nc::ScanResult r = nc::scanFile(input, nc::ScanOptions{});
        switch (r.outcome) {
        case nc::ScanResult::Outcome::SourceMissing:
            std::fprintf(stderr, "%s: no such file or folder\n", input.c_str());
            return kExitFailed;
        case nc::ScanResult::Outcome::AlreadyConverted:
            std::fwrite(r.foundLine.data(), 1, r.foundLine.size(), stdout);
            if (!r.foundLine.ends_with('\n')) std::fputc('\n', stdout);
            std::puts("already converted");
            if (haveOutput) std::fprintf(stderr, "%s: not written, the file is already converted\n", output.c_str());
            return kExitOk;
        case nc::ScanResult::Outcome::Scanned:
            break;
        }
        std::fwrite(r.header.data(), 1, r.header.size(), stdout);
        std::fflush(stdout);
        if (r.passedOver > 0)
            std::fprintf(stderr, "passed over %zu line(s) without a readable coordinate, the first is line %zu\n",
                         r.passedOver, r.firstPassedOver);
        if (haveOutput) {
            // Lines already in this platform's form go across as they are.
            if (!r.carriageReturns && kNativeLineEnd == "\n" && r.header.ends_with('\n'))
                nc::exportFileAsIs(r.header, input, output, r.lines);
            else
                nc::exportFile(r.header, input, input, output);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "nc-bounds: %s\n", e.what());
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace lumaret::cli
