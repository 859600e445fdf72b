// The Windows build has no libpng (Debian has none for mingw): pictures are SVG there.
#include "preview/picture_file.h"

namespace lumaret::preview {

bool pngWritable() { return false; }

void writePng(const std::string& path, const JobRaster&, const Overlay&) {
    throw std::runtime_error(path + ": this build writes no PNG; name the picture .svg");
}

}  // namespace lumaret::preview
