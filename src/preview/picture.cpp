#include "preview/picture.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace lumaret::preview {

Ink inkAt(const JobRaster& raster, const Overlay& overlay, int i, int j) {
    const std::uint8_t f = raster.flags(i, j);
    Ink ink = Ink::None;
    if (f & JobRaster::kBurn) ink = Ink::Burn;
    else if ((f & JobRaster::kTravel) && overlay.travelMoves) ink = Ink::Travel;
    if (ink == Ink::None || !overlay.area) return ink;
    const View& v = raster.view();
    const double x = v.xAt(i), y = v.yAt(j);
    const bool outside = x < 0 || y < 0 || x > overlay.area->x || y > overlay.area->y;
    if (!outside) return ink;
    return ink == Ink::Burn ? Ink::BurnOutside : Ink::TravelOutside;
}

double shadeOf(float s, const Overlay& overlay) {
    const double range = static_cast<double>(overlay.highestS) - overlay.lowestS;
    if (!(range > 0)) return 1;
    return std::clamp((s - overlay.lowestS) / range, 0.0, 1.0);
}

Rgb inkColour(Ink ink, double shade) {
    switch (ink) {
    case Ink::None: return kPaper;
    case Ink::Burn: {
        // The lowest S still shows on white paper.
        const auto g = static_cast<std::uint8_t>(190 * (1 - shade) + 0.5);
        return {g, g, g};
    }
    case Ink::BurnOutside: {
        const auto g = static_cast<std::uint8_t>(150 * (1 - shade) + 0.5);
        return {255, g, g};
    }
    case Ink::Travel: return {168, 196, 224};
    case Ink::TravelOutside: return {255, 200, 200};
    }
    return kPaper;
}

double tickSpacing(double mmPerPixel, double minPixels) {
    const double least = mmPerPixel * minPixels;
    if (!(least > 0) || !std::isfinite(least)) return 1;
    double step = std::pow(10.0, std::floor(std::log10(least)));
    for (const double f : {1.0, 2.0, 5.0, 10.0}) {
        if (step * f >= least) return step * f;
    }
    return step * 10;
}

namespace {

// Rows [j0, j0 + rows) of a picture, drawn on as if it were all of it.
class Canvas {
public:
    Canvas(int width, int height, int j0, int rows, std::uint8_t* rgb)
        : width_(width), height_(height), j0_(j0), j1_(j0 + rows), rgb_(rgb) {}
    void put(int i, int j, Rgb c) {
        if (i < 0 || j < j0_ || i >= width_ || j >= j1_) return;
        std::uint8_t* q = &rgb_[3 * (static_cast<std::size_t>(j - j0_) * static_cast<std::size_t>(width_) + i)];
        q[0] = c.r, q[1] = c.g, q[2] = c.b;
    }
    // Filled rectangle of pixels [i0, i1) x [j0, j1), cut to the picture.
    void fill(double i0, double j0, double i1, double j1, Rgb c) {
        const int a0 = std::max(0, static_cast<int>(std::floor(std::min(i0, i1))));
        const int a1 = std::min(width_, static_cast<int>(std::ceil(std::max(i0, i1))));
        const int b0 = std::max(j0_, static_cast<int>(std::floor(std::min(j0, j1))));
        const int b1 = std::min(j1_, static_cast<int>(std::ceil(std::max(j0, j1))));
        for (int j = b0; j < b1; ++j)
            for (int i = a0; i < a1; ++i) put(i, j, c);
    }
    void hline(double j, double i0, double i1, Rgb c) {
        if (!(j >= j0_ && j < j1_)) return;
        const int a0 = std::max(0, static_cast<int>(std::floor(std::min(i0, i1))));
        const int a1 = std::min(width_ - 1, static_cast<int>(std::floor(std::max(i0, i1))));
        for (int i = a0; i <= a1; ++i) put(i, static_cast<int>(j), c);
    }
    void vline(double i, double j0, double j1, Rgb c) {
        if (!(i >= 0 && i < width_)) return;
        const int b0 = std::max(j0_, static_cast<int>(std::floor(std::min(j0, j1))));
        const int b1 = std::min(j1_ - 1, static_cast<int>(std::floor(std::max(j0, j1))));
        for (int j = b0; j <= b1; ++j) put(static_cast<int>(i), j, c);
    }
    void frame(double i0, double j0, double i1, double j1, Rgb c) {
        hline(j0, i0, i1, c);
        hline(std::min(j1, height_ - 0.5), i0, i1, c);
        vline(i0, j0, j1, c);
        vline(std::min(i1, width_ - 0.5), j0, j1, c);
    }

private:
    int width_, height_, j0_, j1_;
    std::uint8_t* rgb_;
};

}  // namespace

void composeRows(const JobRaster& raster, const Overlay& overlay, int j0, int rows, std::uint8_t* rgb) {
    const View& v = raster.view();
    const int width = v.width, height = v.height;
    std::fill(rgb, rgb + 3 * static_cast<std::size_t>(width) * static_cast<std::size_t>(rows), std::uint8_t{255});
    Canvas c(width, height, j0, rows, rgb);
    if (overlay.area) {
        c.fill(0, 0, width, height, kOffTable);
        c.fill(v.px(0), v.py(0), v.px(overlay.area->x), v.py(overlay.area->y), kPaper);
        c.frame(v.px(0), v.py(overlay.area->y), v.px(overlay.area->x), v.py(0), kTableEdge);
    }
    // The axes through the origin, ticks every so many millimetres (longer every fifth).
    const double ox = v.px(0), oy = v.py(0);
    c.hline(oy, 0, width, kAxis);
    c.vline(ox, 0, height, kAxis);
    const double spacing = tickSpacing(v.mmPerPixel, 8);
    auto ticks = [&](double from, double to, auto mark) {
        const long first = static_cast<long>(std::ceil(from / spacing));
        const long last = static_cast<long>(std::floor(to / spacing));
        if (last - first > 100000) return;
        for (long k = first; k <= last; ++k) mark(k * spacing, k % 5 == 0 ? 6 : 3);
    };
    if (oy > j0 - 7 && oy < j0 + rows + 7)
        ticks(v.x0, v.x0 + width * v.mmPerPixel, [&](double mm, int len) { c.vline(v.px(mm), oy - len, oy + len, kAxis); });
    ticks(v.y0 + (height - j0 - rows - 1) * v.mmPerPixel, v.y0 + (height - j0 + 1) * v.mmPerPixel,
          [&](double mm, int len) { c.hline(v.py(mm), ox - len, ox + len, kAxis); });
    if (overlay.bounds) {
        const Box& b = *overlay.bounds;
        c.frame(v.px(b.minX), v.py(b.maxY), v.px(b.maxX), v.py(b.minY), kBoundsFrame);
    }
    // The job over all of it, a row of cells at a time.
    const Rgb travel = inkColour(Ink::Travel, 0), travelOff = inkColour(Ink::TravelOutside, 0);
    const double range = static_cast<double>(overlay.highestS) - overlay.lowestS;
    const double toShade = range > 0 ? 1 / range : 0;
    std::vector<std::uint8_t> offX(static_cast<std::size_t>(width), 0);  // columns off the table
    if (overlay.area)
        for (int i = 0; i < width; ++i) offX[static_cast<std::size_t>(i)] = v.xAt(i) < 0 || v.xAt(i) > overlay.area->x;
    for (int j = j0; j < j0 + rows; ++j) {
        const float* cells = raster.row(j);
        const bool offY = overlay.area && (v.yAt(j) < 0 || v.yAt(j) > overlay.area->y);
        std::uint8_t* out = rgb + 3 * static_cast<std::size_t>(j - j0) * static_cast<std::size_t>(width);
        for (int i = 0; i < width; ++i) {
            const float cell = cells[i];
            if (cell == 0) continue;
            const bool off = offY || offX[static_cast<std::size_t>(i)];
            Rgb c;
            if (cell < 0) {
                if (!overlay.travelMoves) continue;
                c = off ? travelOff : travel;
            } else {
                const double shade = range > 0 ? std::clamp((cell - overlay.lowestS) * toShade, 0.0, 1.0) : 1;
                c = inkColour(off ? Ink::BurnOutside : Ink::Burn, shade);
            }
            out[3 * i] = c.r, out[3 * i + 1] = c.g, out[3 * i + 2] = c.b;
        }
    }
}

Picture composePicture(const JobRaster& raster, const Overlay& overlay) {
    Picture p;
    p.width = raster.view().width;
    p.height = raster.view().height;
    p.rgb.resize(3 * static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height));
    composeRows(raster, overlay, 0, p.height, p.rgb.data());
    return p;
}

}  // namespace lumaret::preview
