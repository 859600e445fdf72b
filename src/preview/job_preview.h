#pragma once
// A job's whole picture from a file the bounds scan has framed: the view that shows
// the job, the origin and the table; the job drawn into it; and the one-line summary
// under it. Shared by the NC window and `lumaret-cli nc-preview`.

#include <optional>
#include <string>
#include <vector>

#include "nctool/bounds_scan.h"
#include "preview/job_render.h"
#include "preview/picture.h"
#include "preview/raster.h"

namespace lumaret::preview {

// Pixels left free around the job in a fitted picture.
inline constexpr int kFitMargin = 12;

// What to fit: the bounds (which hold the origin), the table when there is one.
Box fitBox(const nc::Bounds& bounds, const std::optional<nc::Travel>& area);

struct JobPreview {
    JobRaster raster;
    RenderStats stats;
    Overlay overlay;
};

// Draws `path` into a `width` x `height` picture fitted to `bounds` (the scan's),
// or into `view` when given (a zoomed part).
JobPreview previewJob(const std::string& path, const nc::Bounds& bounds, int width, int height,
                      const RenderOptions& options, bool travelMoves, const std::optional<View>& view = std::nullopt);

// The line under the picture as a catalog key and the values of its %s, in order:
// how many moves leave the table ("12 moves leave the 400 × 400 mm area"), that all
// stay on it, or that there is nothing to draw; no line without a table when there
// are moves. The window translates it; the command line writes the English text.
struct SummaryText {
    const char* key = nullptr;  // nullptr: no line
    std::vector<std::string> values;
};
SummaryText summaryOf(const RenderStats& stats, const std::optional<nc::Travel>& area);

}  // namespace lumaret::preview
