#pragma once
// A finished picture as a file: PNG through libpng, or SVG. The PNG encoder is not
// part of the Windows build (no libpng for mingw there): pngWritable() says so, and
// writePng() then refuses.

#include <stdexcept>
#include <string>

#include "preview/picture.h"

namespace lumaret::preview {

bool pngWritable();

// Replaces `path` with the picture composed from `raster` and `overlay` once it is
// whole (composed a band of rows at a time). Throws FileError on a write failure,
// std::runtime_error when the encoder fails or this build has none.
void writePng(const std::string& path, const JobRaster& raster, const Overlay& overlay);

// The same as SVG: the table, axes, ticks and bounds frame as shapes, the job as runs
// of same-coloured pixels along each row (what the picture's size can show of it, S
// shaded in 32 steps), so the file never grows with the job. `raster` and `overlay`
// are those the picture was composed from.
void writeSvg(const std::string& path, const JobRaster& raster, const Overlay& overlay);

// Whether `path` names an SVG file (".svg" in any case).
bool isSvgPath(const std::string& path);

}  // namespace lumaret::preview
