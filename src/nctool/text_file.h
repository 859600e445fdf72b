#pragma once
// G-code files as bytes: read whole, split into lines at CR LF, LF or CR, written
// back with the platform's line end. Bytes are never decoded, so a file is never
// refused for its encoding.

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace lumaret::nc {

#ifdef _WIN32
inline constexpr std::string_view kNativeLineEnd = "\r\n";
#else
inline constexpr std::string_view kNativeLineEnd = "\n";
#endif

// A file that could not be read or written: the path and the system's reason.
class FileError : public std::runtime_error {
public:
    FileError(std::string path, std::error_code code);
    const std::string& path() const { return path_; }
    std::error_code code() const { return code_; }
    std::string reason() const { return code_.message(); }

private:
    std::string path_;
    std::error_code code_;
};

// The whole content of a file, kept once (no per-line copies).
class FileBytes {
public:
    std::string_view view() const { return {data_.get(), size_}; }
    std::size_t size() const { return size_; }

    // Throws FileError (a folder, no permission, a read error).
    static FileBytes read(const std::string& path);

private:
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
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

// Buffered writing of a whole file. Errors carry the path and the system's reason.
class FileWriter {
public:
    // Creates or empties `path`; with `exclusive`, fails if it exists. Throws FileError.
    FileWriter(std::string path, bool exclusive = false);
    ~FileWriter();
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    void write(std::string_view bytes);
    // The line's text and, when it had one, the platform's line end.
    void writeLine(std::string_view text, bool hasEnd) {
        write(text);
        if (hasEnd) write(kNativeLineEnd);
    }
    // Flushes and closes; a failure to do so throws, so nothing half-written passes as done.
    void close();
    const std::string& path() const { return path_; }

private:
    void flush();
    [[noreturn]] void fail(int err);

    std::string path_;
    std::FILE* file_ = nullptr;
    std::unique_ptr<char[]> buf_;
    std::size_t used_ = 0;
};

// Every line of `bytes`, each with the platform's line end (a last line without an
// end stays without one).
void writeLines(FileWriter& w, std::string_view bytes, bool lfOnly);

// Writes a file beside `destination` and puts it in the destination's place only once
// it is whole and closed; until commit() the destination stays as it was, and an
// uncommitted file is removed.
class ReplacingFile {
public:
    explicit ReplacingFile(const std::string& destination);  // throws FileError
    ~ReplacingFile();

    FileWriter& writer() { return *writer_; }
    void commit();  // throws FileError; the destination is untouched on failure

private:
    std::string destination_;
    std::unique_ptr<FileWriter> writer_;
    bool committed_ = false;
};

}  // namespace lumaret::nc
