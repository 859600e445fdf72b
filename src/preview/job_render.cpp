#include "preview/job_render.h"

#include <algorithm>
#include <cmath>

#include "nctool/coordinates.h"
#include "nctool/motion.h"
#include "nctool/number_text.h"
#include "nctool/text_file.h"

namespace lumaret::preview {
namespace {

using State = nc::MotionTracker::State;
using Place = nc::MotionTracker::Place;
constexpr double kPi = 3.14159265358979323846;

bool knownXY(const State& s) { return s.place[0] == Place::Known && s.place[1] == Place::Known; }

// Whether the arc from angle `start` sweeping `travel` (either way) passes angle `at`.
bool passes(double start, double travel, double at) {
    double d = std::fmod(travel < 0 ? start - at : at - start, 2 * kPi);
    if (d < 0) d += 2 * kPi;
    return d <= std::fabs(travel);
}

class Drawer final : public nc::ArcListener {
public:
    Drawer(JobRaster& raster, const RenderOptions& options)
        : raster_(raster), options_(options), tracker_(scan_, nullptr) {
        tracker_.setArcListener(this);
    }

    void arc(const nc::ArcMove& a) override {
        arc_ = a;
        hasArc_ = true;
    }

    // The lines of one block of whole lines; false once cancelled.
    bool add(std::string_view block) {
        if (nc::hasCarriageReturn(block)) {
            nc::LineCursor cursor(block, true);
            std::string_view text;
            bool hasEnd = false;
            while (cursor.next(text, hasEnd)) {
                if (!step()) return false;
                before_ = tracker_.state();
                hasArc_ = false;
                tracker_.line(text, stats_.lines, nc::marksOf(text));
                laserWords(text.data(), text.data() + text.size());
                draw();
                ++stats_.lines;
            }
            return true;
        }
        const char* p = block.data();
        const char* const end = p + block.size();
        while (p < end) {
            if (!step()) return false;
            before_ = tracker_.state();
            hasArc_ = false;
            const char* lf = tracker_.plainLine(p, end, stats_.lines);
            if (lf) {
                plainS(p, lf);  // such a line holds only S and F words past its moves
            } else {
                nc::LineMarks m;
                lf = nc::marksOfLine(p, end, m);
                tracker_.line(std::string_view(p, static_cast<std::size_t>(lf - p)), stats_.lines, m);
                laserWords(p, lf);
            }
            draw();
            ++stats_.lines;
            if (lf == end) break;
            p = lf + 1;
        }
        return true;
    }

    RenderStats finish() {
        if (!anyBurn_) stats_.lowestS = stats_.highestS = 0;
        return stats_;
    }

private:
    // Progress and the cancel flag at every kProgressStep-th line.
    bool step() {
        if (stats_.lines % nc::kProgressStep != 0) return true;
        if (options_.cancel && options_.cancel->load(std::memory_order_relaxed)) {
            stats_.cancelled = true;
            return false;
        }
        if (options_.observer && options_.totalLines > 0)
            options_.observer->progress(std::min(stats_.lines, options_.totalLines), options_.totalLines);
        return true;
    }

    void plainS(const char* p, const char* lf) {
#if defined(LUMARET_NC_WIDE_READS)
        // Such a line is shorter than the 128 bytes readable from its start.
        for (const char* q = p; q < lf; q += 16) {
            const __m128i v = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)), _mm_set1_epi8(0x20));
            unsigned hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('s'))));
            if (lf - q < 16) hits &= (1u << (lf - q)) - 1;
            if (!hits) continue;
            const char* s = q + __builtin_ctz(hits);
            nc::PlainDecimal d;
            if (nc::readDecimalDigits(s + 1, lf, d)) s_ = d.value();
            else laserWords(s, lf);
            return;
        }
        return;
#endif
        for (const char* q = p; q < lf; ++q) {
            if ((*q | 0x20) != 's') continue;
            nc::PlainDecimal d;
            if (nc::readDecimalDigits(q + 1, lf, d)) s_ = d.value();
            else laserWords(q, lf);
            return;
        }
    }

    // M3, M4, M5, M2, M30 and S words of a line's code (before any ";", outside
    // parenthesised comments). They take effect before the line's move, as on the board.
    void laserWords(const char* p, const char* e) {
        while (p < e) {
            const char c = *p++;
            if (c == ';') return;
            if (c == '(') {
                while (p < e && *p++ != ')') {}
                continue;
            }
            const char l = static_cast<char>(c | 0x20);
            if (l != 'm' && l != 's') continue;
            const char* q = p;
            while (q < e && (*q == ' ' || *q == '\t')) ++q;
            std::size_t length = 0;
            const auto v = nc::parseNumberPrefix(std::string_view(q, static_cast<std::size_t>(e - q)), &length);
            if (!v) continue;
            p = q + length;
            if (l == 's') {
                s_ = *v;
            } else if (*v == 3 || *v == 4) {
                laserOn_ = true;
            } else if (*v == 5 || *v == 2 || *v == 30) {
                laserOn_ = false;
            }
        }
    }

    void draw() {
        const State& now = tracker_.state();
        const bool arcMode = now.motion == 2 || now.motion == 3;
        if (!hasArc_ && (arcMode || now.motion < 0)) return;  // refused, from nowhere known, or no motion
        if (!knownXY(before_) || !knownXY(now)) return;
        const bool burn = laserOn_ && s_ > 0 && now.motion >= 1;
        if (hasArc_) {
            drawArc(burn);
            return;
        }
        const double x0 = before_.pos[0], y0 = before_.pos[1], x1 = now.pos[0], y1 = now.pos[1];
        if (x0 == x1 && y0 == y1) return;
        count(burn, Box{std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)});
        if (burn) raster_.burn(x0, y0, x1, y1, power_);
        else raster_.travel(x0, y0, x1, y1);
    }

    void drawArc(bool burn) {
        const nc::ArcMove& a = arc_;
        const double r0 = a.from[a.a0] - a.c0, r1 = a.from[a.a1] - a.c1;
        const double radius = std::hypot(r0, r1);
        const double sweep = nc::arcSweep(r0, r1, a.to[a.a0] - a.c0, a.to[a.a1] - a.c1, a.clockwise);
        // Extents: the ends, and the quadrant crossings in the plane the arc passes.
        double lo[3], hi[3];
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(a.from[k], a.to[k]);
            hi[k] = std::max(a.from[k], a.to[k]);
        }
        const double start = std::atan2(r1, r0);
        for (int q = 0; q < 4; ++q) {
            if (!passes(start, sweep, q * kPi / 2)) continue;
            const int axis = q % 2 == 0 ? a.a0 : a.a1;
            const double v = (q % 2 == 0 ? a.c0 : a.c1) + (q < 2 ? radius : -radius);
            lo[axis] = std::min(lo[axis], v);
            hi[axis] = std::max(hi[axis], v);
        }
        count(burn, Box{lo[0], lo[1], hi[0], hi[1]});

        // Chords within a quarter pixel of the circle, at least eight to a turn.
        const double rPx = radius / raster_.view().mmPerPixel;
        double step = kPi / 4;
        if (rPx > 0.25) step = std::min(step, 2 * std::acos(std::max(-1.0, 1 - 0.25 / rPx)));
        const double turns = std::fabs(sweep) / step;
        const int n = static_cast<int>(std::clamp(std::ceil(turns), 1.0, double{1 << 20}));
        const double cs = std::cos(sweep / n), sn = std::sin(sweep / n);
        const int third = 3 - a.a0 - a.a1;
        double u = r0, v = r1;
        double prev[3] = {a.from[0], a.from[1], a.from[2]};
        for (int k = 1; k <= n; ++k) {
            double p[3];
            if (k == n) {
                p[0] = a.to[0], p[1] = a.to[1], p[2] = a.to[2];
            } else {
                const double nu = u * cs - v * sn;
                v = u * sn + v * cs;
                u = nu;
                p[a.a0] = a.c0 + u;
                p[a.a1] = a.c1 + v;
                p[third] = a.from[third] + (a.to[third] - a.from[third]) * k / n;
            }
            if (burn) raster_.burn(prev[0], prev[1], p[0], p[1], power_);
            else raster_.travel(prev[0], prev[1], p[0], p[1]);
            prev[0] = p[0], prev[1] = p[1], prev[2] = p[2];
        }
    }

    void count(bool burn, const Box& b) {
        if (burn) {
            ++stats_.burnMoves;
            const float s = static_cast<float>(s_);
            power_ = s;
            if (!anyBurn_ || s < stats_.lowestS) stats_.lowestS = s;
            if (!anyBurn_ || s > stats_.highestS) stats_.highestS = s;
            anyBurn_ = true;
        } else {
            ++stats_.travelMoves;
        }
        Box& d = stats_.drawn;
        if (stats_.moves() == 1) {
            d = b;
        } else {
            d.minX = std::min(d.minX, b.minX), d.minY = std::min(d.minY, b.minY);
            d.maxX = std::max(d.maxX, b.maxX), d.maxY = std::max(d.maxY, b.maxY);
        }
        if (const auto& area = options_.area)
            if (b.minX < 0 || b.minY < 0 || b.maxX > area->x || b.maxY > area->y) ++stats_.movesOutside;
    }

    JobRaster& raster_;
    const RenderOptions& options_;
    nc::ScanResult scan_;  // (the tracker's extents; the picture has its own)
    nc::MotionTracker tracker_;
    State before_;
    nc::ArcMove arc_;
    bool hasArc_ = false;
    bool laserOn_ = false;
    double s_ = 0;
    float power_ = 0;
    bool anyBurn_ = false;
    RenderStats stats_;
};

}  // namespace

RenderStats renderFile(const std::string& path, JobRaster& raster, const RenderOptions& options) {
    Drawer drawer(raster, options);
    try {
        nc::LineBlocks blocks(path);
        std::string_view block;
        while (blocks.next(block))
            if (!drawer.add(block)) break;
    } catch (const FileError& e) {
        throw nc::ScanError(nc::ScanError::Stage::ReadSource, e);
    }
    return drawer.finish();
}

RenderStats renderBytes(std::string_view bytes, JobRaster& raster, const RenderOptions& options) {
    Drawer drawer(raster, options);
    drawer.add(bytes);
    return drawer.finish();
}

}  // namespace lumaret::preview
