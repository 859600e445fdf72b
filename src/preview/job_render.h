#pragma once
// Draws a G-code job into a JobRaster, following the tool exactly as the bounds scan
// does (the same MotionTracker: modes, planes, arcs, relative moves), and the laser as
// Grbl's laser mode ($32=1) fires it: G1, G2 and G3 burn while M3 or M4 is on and S is
// above 0; G0 never burns. Moves from a place the file does not know (after G53, G28,
// G30) and arcs the board refuses are not drawn. Arcs in G18 and G19 are drawn as
// their projection on the X/Y table.

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "nctool/bounds_scan.h"
#include "preview/raster.h"

namespace lumaret::preview {

struct RenderOptions {
    std::optional<nc::Travel> area;       // moves leaving 0..x by 0..y are counted
    nc::ProgressObserver* observer = nullptr;
    std::size_t totalLines = 0;           // for progress: the scan's line count
    const std::atomic<bool>* cancel = nullptr;  // looked at with each progress step
};

struct RenderStats {
    std::size_t lines = 0;
    std::size_t burnMoves = 0;
    std::size_t travelMoves = 0;
    std::size_t movesOutside = 0;  // with an area: moves (burn or travel) that leave it
    float lowestS = 0, highestS = 0;  // over the burn moves (both 0 without any)
    Box drawn;                     // extents of every drawn move (burnMoves + travelMoves > 0)
    bool cancelled = false;        // stopped at a progress step: the raster holds a part
    std::size_t moves() const { return burnMoves + travelMoves; }
};

// Draws the job in `path` (a file of any size, read in blocks) into `raster`.
// Throws nc::ScanError (ReadSource) when it cannot be read.
RenderStats renderFile(const std::string& path, JobRaster& raster, const RenderOptions& options = {});
// The same for the bytes of a job.
RenderStats renderBytes(std::string_view bytes, JobRaster& raster, const RenderOptions& options = {});

}  // namespace lumaret::preview
