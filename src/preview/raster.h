#pragma once
// The picture of a job as a grid of pixels, filled move by move: per pixel whether a
// burn or a travel move crossed it and the highest S that burned it. Its size is the
// picture's, never the job's, so a file of any length fits the same memory.

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <vector>

namespace lumaret::preview {

// Which millimetres a picture of width x height pixels shows: (x0, y0) is the machine
// place at its bottom-left corner, one pixel is `mmPerPixel` square, Y grows upwards.
struct View {
    double x0 = 0, y0 = 0;
    double mmPerPixel = 1;
    int width = 0, height = 0;

    // Pixel coordinates (fractional; row 0 at the top) of a machine place.
    double px(double x) const { return (x - x0) / mmPerPixel; }
    double py(double y) const { return height - (y - y0) / mmPerPixel; }
    // The machine place at the centre of pixel (i, j).
    double xAt(int i) const { return x0 + (i + 0.5) * mmPerPixel; }
    double yAt(int j) const { return y0 + (height - j - 0.5) * mmPerPixel; }
};

// A rectangle of machine places.
struct Box {
    double minX = 0, minY = 0, maxX = 0, maxY = 0;
};

// The view of `width` x `height` pixels that shows all of `box` as large as it fits,
// centred, with `margin` pixels left free on each side. A box without extent (one
// point) is shown 10 mm wide.
View fitView(const Box& box, int width, int height, int margin);

class JobRaster {
public:
    enum : std::uint8_t { kBurn = 1, kTravel = 2 };

    explicit JobRaster(const View& view);
    const View& view() const { return view_; }

    // A straight move from (x0, y0) to (x1, y1), machine millimetres; the parts outside
    // the picture are cut off. The pixels under points at most one pixel apart along
    // it are marked (a line without gaps); a burn keeps the highest `power` per pixel.
    void burn(double x0, double y0, double x1, double y1, float power) { walk(x0, y0, x1, y1, kBurn, power); }
    void travel(double x0, double y0, double x1, double y1) { walk(x0, y0, x1, y1, kTravel, 0); }

    // kBurn, kTravel or 0 (a pixel both burned and crossed by a travel move is burned).
    std::uint8_t flags(int i, int j) const {
        const float v = cells_[index(i, j)];
        return v > 0 ? kBurn : v < 0 ? kTravel : 0;
    }
    float power(int i, int j) const { return std::max(cells_[index(i, j)], 0.0f); }
    std::size_t bytes() const { return cells_.size() * sizeof(float); }
    // Row j's cells: 0 nothing, below 0 travel only, above 0 the highest S burned.
    const float* row(int j) const { return cells_.data() + index(0, j); }

private:
    std::size_t index(int i, int j) const {
        return static_cast<std::size_t>(j) * static_cast<std::size_t>(view_.width) + static_cast<std::size_t>(i);
    }
    void walk(double x0, double y0, double x1, double y1, std::uint8_t kind, float power);
    // Cuts the move (pixel coordinates) to the picture; false when nothing is left.
    bool cut(double& ax, double& ay, double& bx, double& by) const;
    // (no branch on the cell: S varies from move to move, a branch would guess wrong)
    void mark(double x, double y, float value) {
        const int i = std::min(static_cast<int>(x), view_.width - 1);
        const int j = std::min(static_cast<int>(y), view_.height - 1);
        float& cell = cells_[index(i, j)];
        // A burn's S over less S or a travel (-1); a travel only where nothing is.
        cell = value > 0 ? std::max(cell, value) : (cell == 0 ? value : cell);
    }

    View view_;
    double perMm_;  // pixels a millimetre
    // Per pixel: 0 nothing, -1 a travel move only, above 0 the highest S burned there
    // (a burn always has S above 0).
    std::vector<float> cells_;
};

}  // namespace lumaret::preview
