#include "platform/files.h"

#include <algorithm>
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
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace lumaret {
namespace {

constexpr std::size_t kWriteBuffer = 1 << 20;

#if defined(__linux__)
// How a spliced copy ended: all copied, refused by the kernel for these files (nothing
// lost: the rest is to be copied another way, from the offset of `in`), or a read or
// write failed.
struct SpliceEnd {
    enum Kind { Done, Refused, ReadFailed, WriteFailed } kind;
    int err = 0;
};

// Copies the rest of `in` to `out` with splice, through a kernel pipe buffer of 1 MB
// (pipe2: two descriptors, no process). The bytes stay in the kernel, as with
// copy_file_range; but copy_file_range goes through a buffer of 64 KB, and where `out`
// is not at a page boundary (a body behind a header) every 64 KB run starts and ends
// in a half-written page: in 1 MB runs the copy takes about a quarter less time.
SpliceEnd spliceRest(int in, int out, std::uint64_t& written) {
    constexpr int kPipe = 1 << 20;  // the most an unprivileged pipe may hold by default
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return {SpliceEnd::Refused};
    struct Channel {
        int read, write;
        ~Channel() { ::close(read), ::close(write); }
    } channel{ends[0], ends[1]};
    // The bytes `in` holds now: a file another program keeps writing to is not followed.
    struct stat st;
    const off_t from = ::lseek(in, 0, SEEK_CUR);
    if (from < 0 || ::fstat(in, &st) != 0 || ::fcntl(channel.write, F_SETPIPE_SZ, kPipe) < kPipe)
        return {SpliceEnd::Refused};
    const std::uint64_t size = st.st_size > from ? static_cast<std::uint64_t>(st.st_size - from) : 0;
    auto refused = [](int err) { return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP; };
    std::uint64_t copied = 0;
    // (the reads name their offset, so that of `in` moves only when this gives up)
    auto giveUp = [&] {
        if (::lseek(in, from + static_cast<off_t>(copied), SEEK_SET) < 0) return SpliceEnd{SpliceEnd::ReadFailed, errno};
        return SpliceEnd{SpliceEnd::Refused};
    };
    while (copied < size) {
        loff_t at = from + static_cast<off_t>(copied);
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kPipe, size - copied));
        const ssize_t got = ::splice(in, &at, channel.write, nullptr, want, SPLICE_F_MOVE);
        if (got == 0) break;  // shorter now than it was
        if (got < 0) {
            const int err = errno;
            if (err == EINTR) continue;
            return refused(err) ? giveUp() : SpliceEnd{SpliceEnd::ReadFailed, err};
        }
        for (ssize_t left = got; left > 0;) {
            const ssize_t put = ::splice(channel.read, nullptr, out, nullptr, static_cast<std::size_t>(left), SPLICE_F_MOVE);
            if (put < 0) {
                const int err = errno;
                if (err == EINTR) continue;
                // What is still in the pipe is read again by the other way.
                return refused(err) ? giveUp() : SpliceEnd{SpliceEnd::WriteFailed, err};
            }
            left -= put;
            copied += static_cast<std::uint64_t>(put);
            written += static_cast<std::uint64_t>(put);
        }
    }
    return {SpliceEnd::Done};
}
#endif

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

#if defined(__linux__) && defined(O_TMPFILE)
namespace {
// The name under which a process reaches its own descriptor: naming an unnamed file
// goes through it (linking by descriptor alone needs privileges).
std::string procPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }
}  // namespace
#endif

std::unique_ptr<FileWriter> FileWriter::unnamedIn(const std::string& folder, std::string shownPath) {
#if defined(__linux__) && defined(O_TMPFILE)
    const int fd = ::open(pathFromUtf8(folder.empty() ? "." : folder).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    // Without /proc the file could never be named: none is made.
    std::FILE* f = ::access(procPath(fd).c_str(), F_OK) == 0 ? ::fdopen(fd, "wb") : nullptr;
    if (!f) {
        ::close(fd);
        return nullptr;
    }
    std::unique_ptr<FileWriter> w(new FileWriter());
    w->path_ = std::move(shownPath);
    w->unnamed_ = true;
    w->file_ = f;
    w->buf_.reset(new char[kWriteBuffer]);
    return w;
#else
    (void)folder, (void)shownPath;
    return nullptr;
#endif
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
    const SpliceEnd spliced = spliceRest(::fileno(in), ::fileno(file_), written_);
    if (spliced.kind == SpliceEnd::ReadFailed) readFailed(spliced.err);
    if (spliced.kind != SpliceEnd::Refused) {
        std::fclose(in);
        if (spliced.kind == SpliceEnd::WriteFailed) fail(spliced.err);
        return;
    }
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

void FileWriter::finish(bool toDisk) {
    flush();
    if (std::fflush(file_) != 0) fail(errno);
#if defined(__linux__)
    if (reserved_ > written_ && ::ftruncate(::fileno(file_), static_cast<off_t>(written_)) != 0) fail(errno);
#endif
    if (toDisk && syncToDisk(file_) != 0) fail(errno);
}

void FileWriter::release() {
    std::FILE* f = file_;
    file_ = nullptr;
    if (std::fclose(f) != 0) throw FileError(path_, errnoCode(errno));
}

void FileWriter::close(bool toDisk) {
    if (!file_) return;
    finish(toDisk);
    release();
}

void FileWriter::linkAs(const std::string& path) {
    if (!file_) throw FileError(path_, std::make_error_code(std::errc::bad_file_descriptor));
    finish(false);  // the name shows the whole content
#if defined(__linux__) && defined(O_TMPFILE)
    if (!unnamed_) return;
    if (::linkat(AT_FDCWD, procPath(::fileno(file_)).c_str(), AT_FDCWD, pathFromUtf8(path).c_str(),
                 AT_SYMLINK_FOLLOW) != 0)
        throw FileError(path, errnoCode(errno));
    unnamed_ = false;
    path_ = path;
#else
    (void)path;
#endif
}

void FileWriter::permit(unsigned permissions) {
    if (!file_) return;
#ifdef _WIN32
    std::error_code ec;
    fs::permissions(pathFromUtf8(path_), static_cast<fs::perms>(permissions), ec);
#else
    (void)::fchmod(::fileno(file_), static_cast<mode_t>(permissions));
#endif
}

template <class Use>
std::string ReplacingFile::freePartName(Use&& use) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0;; ++attempt) {
        std::string part = destination_ + ".part-" + std::to_string(processId()) + "-" + std::to_string(counter.fetch_add(1));
        try {
            use(part);
            return part;
        } catch (const FileError& e) {
            if (e.code() != std::errc::file_exists || attempt > 100) throw;
        }
    }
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

    const fs::path folder = pathFromUtf8(destination_).parent_path();
    writer_ = FileWriter::unnamedIn(utf8FromPath(folder), destination_);
    if (!writer_) {
        try {
            named_ = freePartName([&](const std::string& part) { writer_ = std::make_unique<FileWriter>(part, true); });
        } catch (const FileError& e) {
            throw FileError(destination_, e.code());
        }
    }
    const auto st = fs::status(pathFromUtf8(destination_), ec);
    if (!ec && fs::exists(st)) writer_->permit(static_cast<unsigned>(st.permissions()));
}

ReplacingFile::~ReplacingFile() {
    if (committed_ || !writer_) return;
    writer_.reset();  // an unnamed file is gone with its descriptor
    std::error_code ec;
    if (!named_.empty()) fs::remove(pathFromUtf8(named_), ec);
}

void ReplacingFile::commit() {
    try {
        // An unnamed file is named only now, beside the destination, and renamed over it at once.
        if (writer_->unnamed()) named_ = freePartName([&](const std::string& part) { writer_->linkAs(part); });
        writer_->close(sync_ == Sync::ToDisk);
    } catch (const FileError& e) {
        throw FileError(destination_, e.code());
    }
    std::error_code ec;
    fs::rename(pathFromUtf8(named_), pathFromUtf8(destination_), ec);
    if (ec) throw FileError(destination_, ec);
    committed_ = true;
}

void ReplacingFile::replace(const std::string& destination, std::string_view bytes, Sync sync) {
    ReplacingFile file(destination, sync);
    file.writer().write(bytes);
    file.commit();
}

}  // namespace lumaret
