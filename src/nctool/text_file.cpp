#include "nctool/text_file.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "platform/files.h"
#include "platform/utf8_path.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fs = std::filesystem;

namespace lumaret::nc {
namespace {

// How often `c` occurs in `bytes`; 16 bytes at a time where the CPU allows, since a
// million-line job is counted before its scan can report progress.
std::size_t countByte(std::string_view bytes, char c) {
    std::size_t n = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    // Matches count down from 0 in byte lanes (cmpeq gives -1); lanes are summed
    // before any can wrap.
    const __m128i needle = _mm_set1_epi8(c);
    const __m128i zero = _mm_setzero_si128();
    while (i + 16 <= bytes.size()) {
        __m128i lanes = zero;
        for (int k = 0; k < 255 && i + 16 <= bytes.size(); ++k, i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + i));
            lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(v, needle));
        }
        const __m128i sums = _mm_sad_epu8(lanes, zero);
        n += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
    }
#endif
    for (; i < bytes.size(); ++i) n += bytes[i] == c;
    return n;
}

}  // namespace

FileBytes FileBytes::read(const std::string& path) {
    std::FILE* f = openFileUtf8(path, "rb");
    if (!f) throw FileError(path, errnoCode(errno));
    FileBytes fb;
    // Size once, read once; a file that grows meanwhile is read to its end as well.
    std::error_code ec;
    std::size_t capacity = 0;
    const auto size = fs::file_size(pathFromUtf8(path), ec);
    if (!ec) capacity = static_cast<std::size_t>(size);
    capacity += 1;  // room to see the end in the same read
    fb.data_.reset(new char[capacity]);
    for (;;) {
        const std::size_t got = std::fread(fb.data_.get() + fb.size_, 1, capacity - fb.size_, f);
        fb.size_ += got;
        if (fb.size_ < capacity) {
            if (std::ferror(f)) {
                const int err = errno;
                std::fclose(f);
                throw FileError(path, errnoCode(err));
            }
            break;
        }
        std::unique_ptr<char[]> bigger(new char[capacity * 2]);
        std::memcpy(bigger.get(), fb.data_.get(), fb.size_);
        fb.data_ = std::move(bigger);
        capacity *= 2;
    }
    std::fclose(f);
    return fb;
}

std::size_t countLines(std::string_view bytes) { return countLines(bytes, !hasCarriageReturn(bytes)); }

std::size_t countLines(std::string_view bytes, bool lfOnly) {
    LineCursor cursor(bytes, !lfOnly);
    if (lfOnly) {
        if (bytes.empty()) return 0;
        return countByte(bytes, '\n') + (bytes.back() == '\n' ? 0 : 1);
    }
    std::size_t n = 0;
    std::string_view text;
    bool hasEnd;
    while (cursor.next(text, hasEnd)) ++n;
    return n;
}

void writeLines(FileWriter& w, std::string_view bytes, bool lfOnly) {
    LineCursor cursor(bytes, !lfOnly);
    if (kNativeLineEnd == "\n" && lfOnly) {
        w.write(bytes);  // already in the platform's form
        return;
    }
    std::string_view text;
    bool hasEnd = false;
    while (cursor.next(text, hasEnd)) w.writeLine(text, hasEnd);
}

}  // namespace lumaret::nc
