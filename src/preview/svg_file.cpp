#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>

#include "platform/files.h"
#include "preview/picture_file.h"

namespace lumaret::preview {
namespace {

std::string colourText(Rgb c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", c.r, c.g, c.b);
    return buf;
}

std::string num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    std::string s = buf;
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    return s == "-0" ? "0" : s;
}

}  // namespace

bool isSvgPath(const std::string& path) {
    if (path.size() < 4) return false;
    std::string end = path.substr(path.size() - 4);
    for (char& c : end) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return end == ".svg";
}

void writeSvg(const std::string& path, const JobRaster& raster, const Overlay& overlay) {
    const View& v = raster.view();
    std::string out;
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(v.width) + "\" height=\"" +
           std::to_string(v.height) + "\" viewBox=\"0 0 " + std::to_string(v.width) + " " +
           std::to_string(v.height) + "\" shape-rendering=\"crispEdges\">\n";
    auto rect = [&](double x0, double y0, double x1, double y1, const std::string& attrs) {
        out += "<rect x=\"" + num(std::min(x0, x1)) + "\" y=\"" + num(std::min(y0, y1)) + "\" width=\"" +
               num(std::fabs(x1 - x0)) + "\" height=\"" + num(std::fabs(y1 - y0)) + "\" " + attrs + "/>\n";
    };
    const bool table = overlay.area.has_value();
    rect(0, 0, v.width, v.height, "fill=\"" + colourText(table ? kOffTable : kPaper) + "\"");
    if (table)
        rect(v.px(0), v.py(0), v.px(overlay.area->x), v.py(overlay.area->y),
             "fill=\"" + colourText(kPaper) + "\" stroke=\"" + colourText(kTableEdge) + "\"");
    // Axes and ticks as one path.
    const double ox = v.px(0), oy = v.py(0);
    std::string axes = "M0 " + num(oy) + "H" + std::to_string(v.width) + "M" + num(ox) + " 0V" + std::to_string(v.height);
    const double spacing = tickSpacing(v.mmPerPixel, 8);
    auto ticks = [&](double from, double to, auto mark) {
        const long first = static_cast<long>(std::ceil(from / spacing));
        const long last = static_cast<long>(std::floor(to / spacing));
        if (last - first > 100000) return;
        for (long k = first; k <= last; ++k) mark(k * spacing, k % 5 == 0 ? 6 : 3);
    };
    ticks(v.x0, v.x0 + v.width * v.mmPerPixel,
          [&](double mm, int len) { axes += "M" + num(v.px(mm)) + " " + num(oy - len) + "v" + std::to_string(2 * len); });
    ticks(v.y0, v.y0 + v.height * v.mmPerPixel,
          [&](double mm, int len) { axes += "M" + num(ox - len) + " " + num(v.py(mm)) + "h" + std::to_string(2 * len); });
    out += "<path d=\"" + axes + "\" stroke=\"" + colourText(kAxis) + "\" fill=\"none\"/>\n";
    if (overlay.bounds) {
        const Box& b = *overlay.bounds;
        rect(v.px(b.minX), v.py(b.maxY), v.px(b.maxX), v.py(b.minY),
             "fill=\"none\" stroke=\"" + colourText(kBoundsFrame) + "\"");
    }
    // The job: each row's runs of one colour, one path per colour.
    std::map<std::uint32_t, std::string> runs;
    for (int j = 0; j < v.height; ++j) {
        int i = 0;
        while (i < v.width) {
            auto colourAt = [&](int k) -> std::uint32_t {
                const Ink ink = inkAt(raster, overlay, k, j);
                if (ink == Ink::None) return 0xFFFFFFFFu;
                const bool burn = ink == Ink::Burn || ink == Ink::BurnOutside;
                const double shade = burn ? std::round(shadeOf(raster.power(k, j), overlay) * 31) / 31 : 0;
                const Rgb c = inkColour(ink, shade);
                return std::uint32_t{c.r} << 16 | std::uint32_t{c.g} << 8 | c.b;
            };
            const std::uint32_t c = colourAt(i);
            int k = i + 1;
            while (k < v.width && colourAt(k) == c) ++k;
            if (c != 0xFFFFFFFFu)
                runs[c] += "M" + std::to_string(i) + " " + std::to_string(j) + "h" + std::to_string(k - i) + "v1h-" +
                           std::to_string(k - i) + "z";
            i = k;
        }
    }
    for (const auto& [c, d] : runs)
        out += "<path d=\"" + d + "\" fill=\"" + colourText({static_cast<std::uint8_t>(c >> 16),
                                                            static_cast<std::uint8_t>(c >> 8),
                                                            static_cast<std::uint8_t>(c)}) + "\"/>\n";
    out += "</svg>\n";
    ReplacingFile::replace(path, out);
}

}  // namespace lumaret::preview
