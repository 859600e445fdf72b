#include "preview/raster.h"

#include <algorithm>
#include <cmath>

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

JobRaster::JobRaster(const View& view)
    : view_(view),
      flags_(static_cast<std::size_t>(std::max(view.width, 1)) * static_cast<std::size_t>(std::max(view.height, 1))),
      power_(flags_.size()) {
    view_.width = std::max(view.width, 1);
    view_.height = std::max(view.height, 1);
}

void JobRaster::walk(double x0, double y0, double x1, double y1, std::uint8_t kind, float power) {
    const double w = view_.width, h = view_.height;
    double ax = view_.px(x0), ay = view_.py(y0), bx = view_.px(x1), by = view_.py(y1);
    if (!std::isfinite(ax) || !std::isfinite(ay) || !std::isfinite(bx) || !std::isfinite(by)) return;
    // Cut to the picture (Liang and Barsky): t0..t1 of the move lies within it.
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
    if (!keep(-dx, ax) || !keep(dx, w - ax) || !keep(-dy, ay) || !keep(dy, h - ay)) return;
    const double sx = ax + t0 * dx, sy = ay + t0 * dy;
    const double ex = ax + t1 * dx, ey = ay + t1 * dy;
    // Steps of at most one pixel along the longer axis: each point's pixel touches the
    // one before, so the line has no gaps.
    const double longer = std::max(std::fabs(ex - sx), std::fabs(ey - sy));
    const int n = static_cast<int>(std::ceil(longer));
    const double stepX = n ? (ex - sx) / n : 0, stepY = n ? (ey - sy) / n : 0;
    const int lastI = view_.width - 1, lastJ = view_.height - 1;
    double x = sx, y = sy;
    for (int k = 0; k <= n; ++k, x += stepX, y += stepY) {
        if (k == n) x = ex, y = ey;
        const int i = std::clamp(static_cast<int>(x), 0, lastI);
        const int j = std::clamp(static_cast<int>(y), 0, lastJ);
        const std::size_t at = index(i, j);
        flags_[at] |= kind;
        if (kind == kBurn && power > power_[at]) power_[at] = power;
    }
}

}  // namespace lumaret::preview
