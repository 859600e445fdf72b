#include "preview/raster.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lumaret::preview {

View fitView(const Box& box, int width, int height, int margin) {
    View v;
    v.width = std::max(width, 1);
    v.height = std::max(height, 1);
    double w = box.maxX - box.minX, h = box.maxY - box.minY;
    double cx = (box.minX + box.maxX) / 2, cy = (box.minY + box.maxY) / 2;
    if (!(w > 0) && !(h > 0)) w = h = 10;
    const double roomX = std::max(v.width - 2 * margin, 1), roomY = std::max(v.height - 2 * margin, 1);
    v.mmPerPixel = std::max(w / roomX, h / roomY);
    if (!(v.mmPerPixel > 0) || !std::isfinite(v.mmPerPixel)) v.mmPerPixel = 1;
    v.x0 = cx - v.width * v.mmPerPixel / 2;
    v.y0 = cy - v.height * v.mmPerPixel / 2;
    return v;
}

JobRaster::JobRaster(const View& view) : view_(view) {
    view_.width = std::max(view.width, 1);
    view_.height = std::max(view.height, 1);
    perMm_ = 1 / view_.mmPerPixel;
    cells_.assign(static_cast<std::size_t>(view_.width) * static_cast<std::size_t>(view_.height), 0.0f);
}

bool JobRaster::cut(double& ax, double& ay, double& bx, double& by) const {
    if (!std::isfinite(ax) || !std::isfinite(ay) || !std::isfinite(bx) || !std::isfinite(by)) return false;
    // Liang and Barsky: t0..t1 of the move lies within the picture.
    const double w = view_.width, h = view_.height;
    const double dx = bx - ax, dy = by - ay;
    double t0 = 0, t1 = 1;
    auto keep = [&](double p, double q) {
        if (p == 0) return q >= 0;
        const double r = q / p;
        if (p < 0) {
            if (r > t1) return false;
            t0 = std::max(t0, r);
        } else {
            if (r < t0) return false;
            t1 = std::min(t1, r);
        }
        return true;
    };
    if (!keep(-dx, ax) || !keep(dx, w - ax) || !keep(-dy, ay) || !keep(dy, h - ay)) return false;
    bx = ax + t1 * dx, by = ay + t1 * dy;
    ax = ax + t0 * dx, ay = ay + t0 * dy;
    // (rounding may leave a hair outside)
    ax = std::clamp(ax, 0.0, w), bx = std::clamp(bx, 0.0, w);
    ay = std::clamp(ay, 0.0, h), by = std::clamp(by, 0.0, h);
    return true;
}

void JobRaster::walk(double x0, double y0, double x1, double y1, std::uint8_t kind, float power) {
    const double w = view_.width, h = view_.height;
    double ax = (x0 - view_.x0) * perMm_, ay = h - (y0 - view_.y0) * perMm_;
    double bx = (x1 - view_.x0) * perMm_, by = h - (y1 - view_.y0) * perMm_;
    // Most moves lie wholly in the picture: no cutting then.
    const bool inside = ax >= 0 && ax < w && ay >= 0 && ay < h && bx >= 0 && bx < w && by >= 0 && by < h;
    if (!inside && !cut(ax, ay, bx, by)) return;
    const float value = kind == kBurn ? std::max(power, std::numeric_limits<float>::min()) : -1.0f;
    const double dx = bx - ax, dy = by - ay;
    const double longer = std::max(std::fabs(dx), std::fabs(dy));
    mark(ax, ay, value);
    if (longer < 1) {  // the end's pixel touches the start's
        mark(bx, by, value);
        return;
    }
    // Steps of at most one pixel along the longer axis: each point's pixel touches the
    // one before, so the line has no gaps.
    const int n = static_cast<int>(longer) + 1;
    const double step = 1.0 / n;
    for (int k = 1; k < n; ++k) mark(ax + dx * (k * step), ay + dy * (k * step), value);
    mark(bx, by, value);
}

}  // namespace lumaret::preview
