#pragma once
// G-code files as bytes: read in blocks of whole lines, split into lines at CR LF, LF or CR, written
// back with the platform's line end (the writing itself: platform/files.h). Bytes are
// never decoded, so a file is never refused for its encoding.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/files.h"

namespace lumaret::nc {

// Reads a file in blocks of whole lines, at most about `chunk` bytes at a time into
// one reused buffer, so memory does not grow with the file. Every block ends just
// after a line end, except the file's last, which may stop without one. A CR at the
// end of a read is held back until the next byte shows whether it starts CR LF, so a
// line end is never split. A line longer than the buffer makes the buffer grow.
class LineBlocks {
public:
    static constexpr std::size_t kDefaultChunk = std::size_t{1} << 16;

    // Throws FileError (nothing there, a folder, no permission).
    explicit LineBlocks(const std::string& path, std::size_t chunk = kDefaultChunk);
    ~LineBlocks();
    LineBlocks(const LineBlocks&) = delete;
    LineBlocks& operator=(const LineBlocks&) = delete;

    // The next block; false at the end of the file. The view lasts until the next call.
    // Throws FileError on a read error.
    bool next(std::string_view& block);
    // Back to the start of the file (throws FileError when the file cannot seek).
    void rewind();
    // From now on hands out bytes [from, from + length) of the file only, as if they
    // were all of it (a part that starts and ends at line ends). Throws FileError.
    void limitTo(std::uint64_t from, std::uint64_t length);
    void close();

private:
    void fill();

    std::string path_;
    std::FILE* file_ = nullptr;
    std::size_t chunk_;
    std::unique_ptr<char[]> buf_;
    std::size_t capacity_ = 0;
    std::size_t start_ = 0;  // bytes [start_, used_) are read but not yet handed out
    std::size_t used_ = 0;
    std::uint64_t left_ = UINT64_MAX;  // bytes of the part still to read
    bool eof_ = false;
};

// Walks the lines of `bytes`. A line's end (CR LF, LF or CR) is not part of its text;
// `hasEnd` is false only for a last line that stops at the end of the file.
inline bool hasCarriageReturn(std::string_view bytes) {
    return std::memchr(bytes.data(), '\r', bytes.size()) != nullptr;
}

class LineCursor {
public:
    explicit LineCursor(std::string_view bytes) : LineCursor(bytes, hasCarriageReturn(bytes)) {}
    // `hasCr`: whether `bytes` may hold a CR (true is always correct, only slower).
    LineCursor(std::string_view bytes, bool hasCr)
        : p_(bytes.data()), end_(bytes.data() + bytes.size()), hasCr_(hasCr) {}

    bool next(std::string_view& text, bool& hasEnd) {
        if (p_ >= end_) return false;
        const char* e;
        if (!hasCr_) {
            e = static_cast<const char*>(std::memchr(p_, '\n', static_cast<std::size_t>(end_ - p_)));
            if (!e) e = end_;
        } else {
            e = p_;
            while (e < end_ && *e != '\n' && *e != '\r') ++e;
        }
        text = std::string_view(p_, static_cast<std::size_t>(e - p_));
        hasEnd = e < end_;
        p_ = e;
        if (p_ < end_) p_ += (*p_ == '\r' && p_ + 1 < end_ && p_[1] == '\n') ? 2 : 1;
        return true;
    }

    // True when every line end is a lone LF (the bytes are already in LF form).
    bool lfOnly() const { return !hasCr_; }

private:
    const char* p_;
    const char* end_;
    bool hasCr_;
};

std::size_t countLines(std::string_view bytes);
std::size_t countLines(std::string_view bytes, bool lfOnly);  // lfOnly: no CR in `bytes`

// Every line of `bytes`, each with the platform's line end (a last line without an
// end stays without one).
void writeLines(FileWriter& w, std::string_view bytes, bool lfOnly);

}  // namespace lumaret::nc
