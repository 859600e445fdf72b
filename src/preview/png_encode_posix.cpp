// PNG through libpng, into memory first (a picture, never a job: its size is bounded),
// then in place of the destination at once.
#include <csetjmp>
#include <string>

#include <png.h>

#include "platform/files.h"
#include "preview/picture_file.h"

namespace lumaret::preview {
namespace {

void appendBytes(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::string*>(png_get_io_ptr(png));
    out->append(reinterpret_cast<const char*>(data), length);
}

void noFlush(png_structp) {}

// libpng's failures end in longjmp back into encode(): nothing there needs unwinding.
bool encode(const Picture& picture, std::string& out) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return false;
    }
    png_set_write_fn(png, &out, appendBytes, noFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width), static_cast<png_uint_32>(picture.height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Mostly paper and long runs: the quickest setting is about as small here.
    png_set_compression_level(png, 1);
    png_set_filter(png, 0, PNG_FILTER_NONE);
    png_write_info(png, info);
    const std::size_t stride = 3 * static_cast<std::size_t>(picture.width);
    for (int j = 0; j < picture.height; ++j)
        png_write_row(png, const_cast<png_bytep>(picture.rgb.data() + stride * static_cast<std::size_t>(j)));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool pngWritable() { return true; }

void writePng(const std::string& path, const Picture& picture) {
    std::string bytes;
    if (picture.width <= 0 || picture.height <= 0 || !encode(picture, bytes))
        throw std::runtime_error(path + ": the PNG encoder failed");
    ReplacingFile::replace(path, bytes);
}

}  // namespace lumaret::preview
