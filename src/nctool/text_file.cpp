#include "nctool/text_file.h"

#include <algorithm>
#include <cerrno>

#include "platform/files.h"
#include "platform/utf8_path.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif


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

LineBlocks::LineBlocks(const std::string& path, std::size_t chunk)
    : path_(path), chunk_(std::max<std::size_t>(chunk, 1)) {
    file_ = openFileUtf8(path, "rb");
    if (!file_) throw FileError(path, errnoCode(errno));
    std::setvbuf(file_, nullptr, _IONBF, 0);  // reads go straight into our buffer
    capacity_ = 2 * chunk_;
    buf_.reset(new char[capacity_]);
}

LineBlocks::~LineBlocks() { close(); }

void LineBlocks::close() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
}

void LineBlocks::rewind() { limitTo(0, UINT64_MAX); }

void LineBlocks::limitTo(std::uint64_t from, std::uint64_t length) {
#ifdef _WIN32
    const bool moved = file_ && ::_fseeki64(file_, static_cast<__int64>(from), SEEK_SET) == 0;
#else
    const bool moved = file_ && ::fseeko(file_, static_cast<off_t>(from), SEEK_SET) == 0;
#endif
    if (!moved) throw FileError(path_, errnoCode(errno));
    std::clearerr(file_);
    start_ = used_ = 0;
    left_ = length;
    eof_ = false;
}

void LineBlocks::fill() {
    if (start_ > 0) {  // keep what is left (part of a line) at the front
        std::memmove(buf_.get(), buf_.get() + start_, used_ - start_);
        used_ -= start_;
        start_ = 0;
    }
    if (capacity_ - used_ < chunk_) {
        const std::size_t bigger = std::max(capacity_ * 2, used_ + chunk_);
        std::unique_ptr<char[]> b(new char[bigger]);
        std::memcpy(b.get(), buf_.get(), used_);
        buf_ = std::move(b);
        capacity_ = bigger;
    }
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk_, left_));
    const std::size_t got = want ? std::fread(buf_.get() + used_, 1, want, file_) : 0;
    used_ += got;
    left_ -= got;
    if (got < want || left_ == 0) {
        if (std::ferror(file_)) throw FileError(path_, errnoCode(errno));
        eof_ = true;
    }
}

bool LineBlocks::next(std::string_view& block) {
    if (!file_) return false;
    for (;;) {
        if (!eof_) fill();
        const char* b = buf_.get() + start_;
        const std::size_t pending = used_ - start_;
        if (pending == 0) return false;
        std::size_t cut = pending;
        if (!eof_) {
            std::size_t e = pending;
            if (b[e - 1] == '\r') --e;  // may be the CR of a CR LF
            while (e > 0 && b[e - 1] != '\n' && b[e - 1] != '\r') --e;
            cut = e;
            if (cut == 0) continue;  // no whole line yet
        }
        block = std::string_view(b, cut);
        start_ += cut;
        return true;
    }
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
