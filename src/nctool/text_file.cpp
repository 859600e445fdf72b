#include "nctool/text_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>

#include "app/utf8_path.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#ifdef _WIN32
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace lumaret::nc {
namespace {

constexpr std::size_t kWriteBuffer = 1 << 20;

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

std::error_code lastError(int err) { return {err ? err : EIO, std::generic_category()}; }

}  // namespace

FileError::FileError(std::string path, std::error_code code)
    : std::runtime_error(path + ": " + code.message()), path_(std::move(path)), code_(code) {}

FileBytes FileBytes::read(const std::string& path) {
    std::FILE* f = openFileUtf8(path, "rb");
    if (!f) throw FileError(path, lastError(errno));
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
                throw FileError(path, lastError(err));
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

FileWriter::FileWriter(std::string path, bool exclusive) : path_(std::move(path)) {
    file_ = openFileUtf8(path_, exclusive ? "wbx" : "wb");
    if (!file_) throw FileError(path_, lastError(errno));
    buf_.reset(new char[kWriteBuffer]);
}

FileWriter::~FileWriter() {
    if (file_) std::fclose(file_);
}

void FileWriter::fail(int err) {
    std::fclose(file_);
    file_ = nullptr;
    throw FileError(path_, lastError(err));
}

void FileWriter::flush() {
    if (used_ == 0) return;
    if (std::fwrite(buf_.get(), 1, used_, file_) != used_) fail(errno);
    used_ = 0;
}

void FileWriter::write(std::string_view bytes) {
    if (!file_) throw FileError(path_, std::make_error_code(std::errc::bad_file_descriptor));
    if (used_ + bytes.size() > kWriteBuffer) {
        flush();
        if (bytes.size() >= kWriteBuffer) {
            if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) fail(errno);
            return;
        }
    }
    std::memcpy(buf_.get() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
}

void FileWriter::close() {
    if (!file_) return;
    flush();
    if (std::fflush(file_) != 0) fail(errno);
    std::FILE* f = file_;
    file_ = nullptr;
    if (std::fclose(f) != 0) throw FileError(path_, lastError(errno));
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

ReplacingFile::ReplacingFile(const std::string& destination) : destination_(destination) {
    // Replace what a link points at, not the link itself.
    std::error_code ec;
    const fs::path named = pathFromUtf8(destination_);
    if (fs::is_symlink(named, ec)) {
        const fs::path target = fs::weakly_canonical(named, ec);
        if (!ec) destination_ = utf8FromPath(target);
    }
    if (fs::is_directory(pathFromUtf8(destination_), ec))
        throw FileError(destination_, std::make_error_code(std::errc::is_a_directory));

    static std::atomic<unsigned> counter{0};
    for (int attempt = 0;; ++attempt) {
        const std::string part = destination_ + ".part-" + std::to_string(getpid()) + "-" +
                                 std::to_string(counter.fetch_add(1));
        try {
            writer_ = std::make_unique<FileWriter>(part, true);
            break;
        } catch (const FileError& e) {
            if (e.code() != std::errc::file_exists || attempt > 100)
                throw FileError(destination_, e.code());
        }
    }
    // A replaced file keeps its permissions.
    const auto st = fs::status(pathFromUtf8(destination_), ec);
    if (!ec && fs::exists(st)) fs::permissions(pathFromUtf8(writer_->path()), st.permissions(), ec);
}

ReplacingFile::~ReplacingFile() {
    if (committed_ || !writer_) return;
    const std::string part = writer_->path();
    writer_.reset();
    std::error_code ec;
    fs::remove(pathFromUtf8(part), ec);
}

void ReplacingFile::commit() {
    try {
        writer_->close();
    } catch (const FileError& e) {
        throw FileError(destination_, e.code());
    }
    std::error_code ec;
    fs::rename(pathFromUtf8(writer_->path()), pathFromUtf8(destination_), ec);
    if (ec) throw FileError(destination_, ec);
    committed_ = true;
}

}  // namespace lumaret::nc
