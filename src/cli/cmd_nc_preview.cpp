// lumaret-cli nc-preview INPUT -o PICTURE [--size WxH] [--travel X,Y | --settings FILE]
// [--no-travel-moves]: the NC window's picture of a job as a PNG or SVG file, drawn by
// the same code after the same bounds scan.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "cli/travel_args.h"
#include "nctool/bounds_scan.h"
#include "platform/utf8_path.h"
#include "preview/job_preview.h"
#include "preview/picture_file.h"

namespace lumaret::cli {
namespace {

const char* const kUsageLine =
    "usage: lumaret-cli nc-preview INPUT -o PICTURE [--size WxH] [--travel X,Y | --settings FILE]"
    " [--no-travel-moves]\n";

constexpr int kLargestSide = 16384;

int usage() {
    std::fputs(kUsageLine, stderr);
    return kExitUsage;
}

// "1280x960": two whole numbers from 16 to kLargestSide.
bool parseSize(const std::string& text, int& width, int& height) {
    const auto x = text.find_first_of("xX");
    if (x == std::string::npos || x == 0 || x + 1 >= text.size()) return false;
    auto side = [](const std::string& s, int& out) {
        if (s.empty() || s.size() > 5 || s.find_first_not_of("0123456789") != std::string::npos) return false;
        out = std::atoi(s.c_str());
        return out >= 16 && out <= kLargestSide;
    };
    return side(text.substr(0, x), width) && side(text.substr(x + 1), height);
}

// The window's line under the picture, as the English catalog has it.
std::string englishSummary(const preview::SummaryText& t) {
    const std::string key = t.key ? t.key : "";
    const auto& v = t.values;
    if (key == "文件中没有可绘制的移动") return "the file has no moves to draw";
    if (key == "所有移动都在 %s × %s mm 工作区内") return "all moves stay within the " + v[0] + " × " + v[1] + " mm area";
    if (key == "1 段移动超出 %s × %s mm 工作区") return "1 move leaves the " + v[0] + " × " + v[1] + " mm area";
    if (key == "%s 段移动超出 %s × %s mm 工作区")
        return v[0] + " moves leave the " + v[1] + " × " + v[2] + " mm area";
    return "";
}

}  // namespace

int ncPreview(const Args& args) {
    std::string input, output, travelText, settings;
    int width = 1280, height = 960;
    bool travelMoves = true;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool takesValue = a == "-o" || a == "--output" || a == "--size" || a == "--travel" || a == "--settings";
        if (takesValue && (i + 1 >= args.size() || args[i + 1].empty())) return usage();
        if (a == "-o" || a == "--output") {
            if (!output.empty()) return usage();
            output = args[++i];
        } else if (a == "--size") {
            if (!parseSize(args[++i], width, height)) {
                std::fprintf(stderr, "nc-preview: --size wants WIDTHxHEIGHT, each from 16 to %d, such as 1280x960\n",
                             kLargestSide);
                return usage();
            }
        } else if (a == "--travel") {
            if (!travelText.empty() || !settings.empty()) return usage();
            travelText = args[++i];
        } else if (a == "--settings") {
            if (!travelText.empty() || !settings.empty()) return usage();
            settings = args[++i];
        } else if (a == "--no-travel-moves") {
            travelMoves = false;
        } else if (a == "-h" || a == "--help") {
            std::fputs(kUsageLine, stdout);
            std::fputs("Draws a G-code job as the NC window shows it: burn moves (G1/G2/G3 while M3 or M4\n"
                       "is on and S is above 0) in grey, darker for higher S; travel moves in light blue\n"
                       "(--no-travel-moves leaves them out); arcs in every plane as the bounds scan\n"
                       "frames them; the origin, axes with millimetre ticks and the bounds rectangle.\n"
                       "--travel X,Y or --settings FILE ($130 and $131 of a parameter file): the work\n"
                       "area is drawn as the table, every part of the job outside it in red, and the\n"
                       "moves that leave it are counted. PICTURE ending in .svg is written as SVG,\n"
                       "anything else as PNG (1280x960 unless --size says otherwise).\n",
                       stdout);
            if (!preview::pngWritable()) std::fputs("This build writes SVG only: name the picture .svg.\n", stdout);
            return kExitOk;
        } else if (input.empty() && !a.empty() && a != "-" && a[0] != '-') {
            input = a;
        } else {
            return usage();
        }
    }
    if (input.empty() || output.empty()) return usage();
    {
        // The picture must never take the job's place.
        std::error_code ec;
        if (std::filesystem::equivalent(pathFromUtf8(input), pathFromUtf8(output), ec)) {
            std::fprintf(stderr, "nc-preview: the picture would replace the job itself: name another file\n");
            return kExitUsage;
        }
    }
    const bool svg = preview::isSvgPath(output);
    if (!svg && !preview::pngWritable()) {
        std::fprintf(stderr, "nc-preview: this build writes SVG only: name the picture .svg\n");
        return kExitUsage;
    }

    preview::RenderOptions render;
    if (!travelText.empty()) {
        render.area = parseTravel(travelText);
        if (!render.area) {
            std::fprintf(stderr, "nc-preview: --travel wants two numbers above 0, such as 400,300\n");
            return usage();
        }
    } else if (!settings.empty()) {
        std::string why;
        render.area = travelFromSettings(settings, why);
        if (!render.area) {
            std::fprintf(stderr, "nc-preview: %s\n", why.c_str());
            return kExitFailed;
        }
    }

    try {
        nc::ScanOptions scan;
        scan.evenIfConverted = true;  // a converted job is drawn all the same
        const nc::ScanResult framed = nc::scanFile(input, scan);
        if (framed.outcome == nc::ScanResult::Outcome::SourceMissing) {
            std::fprintf(stderr, "%s: no such file or folder\n", input.c_str());
            return kExitFailed;
        }
        const preview::JobPreview p = preview::previewJob(input, framed.bounds, width, height, render, travelMoves);
        if (svg) {
            preview::writeSvg(output, p.raster, p.overlay);
        } else {
            preview::writePng(output, p.raster, p.overlay);
        }
        std::printf("%s: %zu burn move(s), %zu travel move(s), %dx%d\n", output.c_str(), p.stats.burnMoves,
                    p.stats.travelMoves, width, height);
        const std::string summary = englishSummary(preview::summaryOf(p.stats, render.area));
        if (!summary.empty()) std::printf("%s\n", summary.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "nc-preview: %s\n", e.what());
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace lumaret::cli
