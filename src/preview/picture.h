#pragma once
// The finished picture of a job: its raster coloured, over the machine's table, the
// axes through the origin with millimetre ticks and the rectangle of the bounds
// header. Burns are grey, darker for higher S; travel moves light blue (or left out);
// every pixel of the job outside the table is red instead.

#include <cstdint>
#include <optional>
#include <vector>

#include "nctool/motion.h"
#include "preview/raster.h"

namespace lumaret::preview {

struct Overlay {
    std::optional<nc::Travel> area;  // the table: 0..x by 0..y
    std::optional<Box> bounds;       // the bounds header's rectangle
    bool travelMoves = true;
    float lowestS = 0, highestS = 0;  // the job's S range, for the shading
};

// What a pixel of the job shows.
enum class Ink : std::uint8_t { None, Burn, Travel, BurnOutside, TravelOutside };

// The ink of pixel (i, j): a burn before a travel move; outside when its centre lies
// off the table.
Ink inkAt(const JobRaster& raster, const Overlay& overlay, int i, int j);
// How dark a burn of power `s` is drawn: 0 for the lowest S of the job, 1 for the
// highest (1 when all are alike).
double shadeOf(float s, const Overlay& overlay);

struct Rgb {
    std::uint8_t r = 255, g = 255, b = 255;
    bool operator==(const Rgb&) const = default;
};
Rgb inkColour(Ink ink, double shade);

// Millimetres between ticks: 1, 2 or 5 times a power of ten, at least `minPixels`
// pixels apart at `mmPerPixel`.
double tickSpacing(double mmPerPixel, double minPixels);

struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;  // rows from the top, three bytes a pixel
    Rgb at(int i, int j) const {
        const std::size_t k = 3 * (static_cast<std::size_t>(j) * static_cast<std::size_t>(width) + i);
        return {rgb[k], rgb[k + 1], rgb[k + 2]};
    }
};

Picture composePicture(const JobRaster& raster, const Overlay& overlay);
// Rows [j0, j0 + rows) of that picture only, into `rgb` (3 * width * rows bytes), so
// a file can be written a band at a time.
void composeRows(const JobRaster& raster, const Overlay& overlay, int j0, int rows, std::uint8_t* rgb);

// The colours of what is drawn besides the job.
inline constexpr Rgb kPaper{255, 255, 255};     // the table, or everything without one
inline constexpr Rgb kOffTable{222, 222, 222};  // around the table
inline constexpr Rgb kTableEdge{150, 150, 150};
inline constexpr Rgb kAxis{110, 110, 110};
inline constexpr Rgb kBoundsFrame{60, 110, 210};

}  // namespace lumaret::preview
