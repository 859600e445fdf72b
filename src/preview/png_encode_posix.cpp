// PNG through libpng, into memory first (a picture, never a job: its size is bounded),
// then in place of the destination at once.
#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <vector>
#include <string>

#include <png.h>
#include <zlib.h>

#include "platform/files.h"
#include "preview/picture_file.h"

namespace lumaret::preview {
namespace {

void appendBytes(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::string*>(png_get_io_ptr(png));
    out->append(reinterpret_cast<const char*>(data), length);
}

void noFlush(png_structp) {}

constexpr int kBandRows = 32;

// libpng's failures end in longjmp back into encode(): nothing there needs unwinding.
bool encode(const JobRaster& raster, const Overlay& overlay, std::vector<std::uint8_t>& band, std::string& out) {
    const int width = raster.view().width, height = raster.view().height;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return false;
    }
    png_set_write_fn(png, &out, appendBytes, noFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Mostly paper and long runs of one colour: run lengths alone compress it about as
    // well as a search for repeats, in a fraction of the time.
    png_set_compression_level(png, 1);
    png_set_compression_strategy(png, Z_RLE);
    png_set_filter(png, 0, PNG_FILTER_NONE);
    png_write_info(png, info);
    const std::size_t stride = 3 * static_cast<std::size_t>(width);
    for (int j0 = 0; j0 < height; j0 += kBandRows) {
        const int rows = std::min(kBandRows, height - j0);
        composeRows(raster, overlay, j0, rows, band.data());
        for (int j = 0; j < rows; ++j) png_write_row(png, band.data() + stride * static_cast<std::size_t>(j));
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool pngWritable() { return true; }

void writePng(const std::string& path, const JobRaster& raster, const Overlay& overlay) {
    std::string bytes;
    std::vector<std::uint8_t> band(3 * static_cast<std::size_t>(raster.view().width) * kBandRows);
    if (!encode(raster, overlay, band, bytes))
        throw std::runtime_error(path + ": the PNG encoder failed");
    ReplacingFile::replace(path, bytes);
}

}  // namespace lumaret::preview
