// lumaret-cli nc-bounds INPUT [-o OUTPUT] [--travel X,Y | --settings FILE] [--strict]:
// the NC bounds tool's scan and export without the window, through the same code,
// and a check of the job against the machine's work area.
#include <cstdio>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "cli/travel_args.h"
#include "nctool/bounds_scan.h"
#include "nctool/number_text.h"
#include "platform/files.h"

namespace lumaret::cli {
namespace {

const char* const kUsageLine =
    "usage: lumaret-cli nc-bounds INPUT [-o OUTPUT] [--travel X,Y | --settings FILE] [--strict]\n";

int usage() {
    std::fputs(kUsageLine, stderr);
    return kExitUsage;
}

}  // namespace

int ncBounds(const Args& args) {
    std::string input;
    std::string output;
    bool haveOutput = false;
    std::string travelText;
    std::string settings;
    bool strict = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool takesValue = a == "-o" || a == "--output" || a == "--travel" || a == "--settings";
        if (takesValue && i + 1 >= args.size()) return usage();
        if (a == "-o" || a == "--output") {
            if (haveOutput) return usage();
            output = args[++i];
            haveOutput = true;
        } else if (a == "--travel") {
            if (!travelText.empty() || !settings.empty()) return usage();
            travelText = args[++i];
            if (travelText.empty()) return usage();
        } else if (a == "--settings") {
            if (!travelText.empty() || !settings.empty()) return usage();
            settings = args[++i];
            if (settings.empty()) return usage();
        } else if (a == "--strict") {
            strict = true;
        } else if (a == "-h" || a == "--help") {
            std::fputs(kUsageLine, stdout);
            std::fputs("Prints the bounds header line of a G-code file; with -o, writes the file\n"
                       "with that line in front (OUTPUT may be INPUT). The bounds follow the tool\n"
                       "through G90/G91 moves and G2/G3 arcs.\n"
                       "--travel X,Y or --settings FILE ($130 and $131 of a parameter file): tells on\n"
                       "standard error when the job leaves the work area 0..X by 0..Y, and at which\n"
                       "line. --strict: then exit 1 and write no OUTPUT.\n",
                       stdout);
            return kExitOk;
        } else if (input.empty() && !a.empty() && a != "-" && a[0] != '-') {
            input = a;
        } else {
            return usage();
        }
    }
    if (input.empty() || (strict && travelText.empty() && settings.empty())) return usage();

    nc::ScanOptions options;  // no temporary copy: the export below reads the input itself
    if (!travelText.empty()) {
        options.travel = parseTravel(travelText);
        if (!options.travel) {
            std::fprintf(stderr, "nc-bounds: --travel wants two numbers above 0, such as 400,300\n");
            return usage();
        }
    } else if (!settings.empty()) {
        std::string why;
        options.travel = travelFromSettings(settings, why);
        if (!options.travel) {
            std::fprintf(stderr, "nc-bounds: %s\n", why.c_str());
            return kExitFailed;
        }
    }

    try {
        const nc::ScanResult r = nc::scanFile(input, options);
        switch (r.outcome) {
        case nc::ScanResult::Outcome::SourceMissing:
            std::fprintf(stderr, "%s: no such file or folder\n", input.c_str());
            return kExitFailed;
        case nc::ScanResult::Outcome::AlreadyConverted:
            std::fwrite(r.foundLine.data(), 1, r.foundLine.size(), stdout);
            if (!r.foundLine.ends_with('\n')) std::fputc('\n', stdout);
            std::puts("already converted");
            if (haveOutput) std::fprintf(stderr, "%s: not written, the file is already converted\n", output.c_str());
            if (options.travel) {
                std::fputs("work area not checked: the file is already converted\n", stderr);
                if (strict) return kExitFailed;
            }
            return kExitOk;
        case nc::ScanResult::Outcome::Scanned:
            break;
        }
        std::fwrite(r.header.data(), 1, r.header.size(), stdout);
        std::fflush(stdout);
        if (r.passedOver > 0)
            std::fprintf(stderr, "passed over %zu line(s) without a readable coordinate, the first is line %zu\n",
                         r.passedOver, r.firstPassedOver);
        if (r.refusedArcs > 0)
            std::fprintf(stderr,
                         "%zu arc line(s) the board refuses (radius too small, no end or centre in the plane),"
                         " the first is line %zu: only their end points are counted\n",
                         r.refusedArcs, r.firstRefusedArc);
        const bool outside = r.firstOutside > 0;
        if (outside) {
            const std::string area = "X0 Y0 to X" + nc::numberText(options.travel->x) + " Y" +
                                     nc::numberText(options.travel->y);
            std::fprintf(stderr, "line %zu: the job leaves the work area %s (the job spans %s)\n", r.firstOutside,
                         area.c_str(), nc::boundsLabel(r.bounds).substr(sizeof("; Orvane Bounds: ") - 1).c_str());
        }
        if (outside && strict) {
            if (haveOutput) std::fprintf(stderr, "%s: not written (--strict)\n", output.c_str());
            return kExitFailed;
        }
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
