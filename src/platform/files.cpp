#include "platform/files.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/os.h"
#include "platform/utf8_path.h"

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace lumaret {
namespace {

constexpr std::size_t kWriteBuffer = 1 << 20;

int syncToDisk(std::FILE* f) {
#ifdef _WIN32
    return ::_commit(::_fileno(f));
#else
    return ::fsync(::fileno(f));
#endif
}

}  // namespace

std::error_code errnoCode(int err) { return {err ? err : EIO, std::generic_category()}; }

FileError::FileError(std::string path, std::error_code code)
    : std::runtime_error(path + ": " + code.message()), path_(std::move(path)), code_(code) {}

FileWriter::FileWriter(std::string path, bool exclusive) : path_(std::move(path)) {
    file_ = openFileUtf8(path_, exclusive ? "wbx" : "wb");
    if (!file_) throw FileError(path_, errnoCode(errno));
    buf_.reset(new char[kWriteBuffer]);
}

FileWriter::~FileWriter() {
    if (file_) std::fclose(file_);
}

void FileWriter::fail(int err) {
    std::fclose(file_);
    file_ = nullptr;
    throw FileError(path_, errnoCode(err));
}

void FileWriter::flush() {
    if (used_ == 0) return;
    if (std::fwrite(buf_.get(), 1, used_, file_) != used_) fail(errno);
    used_ = 0;
}

void FileWriter::reserve(std::uint64_t bytes) {
#if defined(__linux__)
    if (file_ && bytes > written_ &&
        ::fallocate(::fileno(file_), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes)) == 0)
        reserved_ = bytes;
#else
    (void)bytes;
#endif
}

void FileWriter::write(std::string_view bytes) {
    if (!file_) throw FileError(path_, std::make_error_code(std::errc::bad_file_descriptor));
    written_ += bytes.size();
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

void FileWriter::appendFile(const std::string& source) {
    if (!file_) throw FileError(path_, std::make_error_code(std::errc::bad_file_descriptor));
    flush();
    if (std::fflush(file_) != 0) fail(errno);
    std::FILE* in = openFileUtf8(source, "rb");
    if (!in) throw FileError(source, errnoCode(errno));
    const auto readFailed = [&](int err) {
        std::fclose(in);
        throw FileError(source, errnoCode(err));
    };
#if defined(__linux__)
    // In-kernel copy from file to file; a file system that cannot do it falls back below.
    for (;;) {
        const ssize_t n = ::copy_file_range(::fileno(in), nullptr, ::fileno(file_), nullptr, std::size_t{1} << 30, 0);
        if (n > 0) {
            written_ += static_cast<std::uint64_t>(n);
            continue;
        }
        if (n == 0) {
            std::fclose(in);
            return;
        }
        const int err = errno;
        if (err == EINTR) continue;
        if (err != EXDEV && err != ENOSYS && err != EINVAL && err != EOPNOTSUPP) {
            std::fclose(in);
            fail(err);  // the write side: reads of a plain file do not fail this way
        }
        break;
    }
    // What was copied so far stays: the reads below go on from the same offset.
#endif
    for (;;) {
        const std::size_t n = std::fread(buf_.get(), 1, kWriteBuffer, in);
        if (n > 0) {
            used_ = n;
            written_ += n;
            flush();
        }
        if (n < kWriteBuffer) {
            if (std::ferror(in)) readFailed(errno);
            break;
        }
    }
    std::fclose(in);
}

void FileWriter::close(bool toDisk) {
    if (!file_) return;
    flush();
    if (std::fflush(file_) != 0) fail(errno);
#if defined(__linux__)
    if (reserved_ > written_ && ::ftruncate(::fileno(file_), static_cast<off_t>(written_)) != 0) fail(errno);
#endif
    if (toDisk && syncToDisk(file_) != 0) fail(errno);
    std::FILE* f = file_;
    file_ = nullptr;
    if (std::fclose(f) != 0) throw FileError(path_, errnoCode(errno));
}

ReplacingFile::ReplacingFile(const std::string& destination, Sync sync) : destination_(destination), sync_(sync) {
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
        const std::string part = destination_ + ".part-" + std::to_string(processId()) + "-" +
                                 std::to_string(counter.fetch_add(1));
        try {
            writer_ = std::make_unique<FileWriter>(part, true);
            break;
        } catch (const FileError& e) {
            if (e.code() != std::errc::file_exists || attempt > 100) throw FileError(destination_, e.code());
        }
    }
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
        writer_->close(sync_ == Sync::ToDisk);
    } catch (const FileError& e) {
        throw FileError(destination_, e.code());
    }
    std::error_code ec;
    fs::rename(pathFromUtf8(writer_->path()), pathFromUtf8(destination_), ec);
    if (ec) throw FileError(destination_, ec);
    committed_ = true;
}

void ReplacingFile::replace(const std::string& destination, std::string_view bytes, Sync sync) {
    ReplacingFile file(destination, sync);
    file.writer().write(bytes);
    file.commit();
}

}  // namespace lumaret
