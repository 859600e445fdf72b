#pragma once
// Writing files: errors that carry the path and the system's reason, a buffered
// writer, and the one way the toolkit replaces a file the user keeps (write a new
// file beside it, then rename it into place), so a failed save never leaves the old
// file half-overwritten.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace lumaret {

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

// The error code for an errno value read right after the failing call (0 becomes EIO:
// some C runtimes fail without saying why).
std::error_code errnoCode(int err);

// Buffered writing of a whole file. Errors carry the path and the system's reason.
class FileWriter {
public:
    // Creates or empties `path`; with `exclusive`, fails if it exists. Throws FileError.
    FileWriter(std::string path, bool exclusive = false);
    // A file in `folder` that has no name until linkAs() gives it one, so a process that
    // dies first leaves nothing behind; errors name `shownPath`. nullptr where the
    // system or the file system has no such files (then write a named one).
    static std::unique_ptr<FileWriter> unnamedIn(const std::string& folder, std::string shownPath);
    ~FileWriter();
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    void write(std::string_view bytes);
    // The line's text and, when it had one, the platform's line end.
    void writeLine(std::string_view text, bool hasEnd) {
        write(text);
        if (hasEnd) write(kNativeLineEnd);
    }
    // Room for about `bytes` on the disk ahead of the writes (a hint; a shorter file is
    // cut to what was written on close). On ext4 a file written into reserved room is
    // not flushed when it is renamed over another, which a replacement otherwise waits for.
    void reserve(std::uint64_t bytes);
    // Appends the whole content of the file at `source` as it is, copied by the kernel
    // where it can (no trip through this process). Throws FileError naming `source`
    // when it cannot be read, this file's path when it cannot be written.
    void appendFile(const std::string& source);
    // Flushes and closes; a failure to do so throws, so nothing half-written passes as
    // done. With `toDisk`, waits until the system has the bytes on the disk.
    void close(bool toDisk = false);
    // Writes out what is buffered and gives an unnamed file the name `path`, which must
    // not exist yet (FileError with file_exists when it does). The file stays open.
    void linkAs(const std::string& path);
    // The permissions the file gets (best effort, as a copy of another file's).
    void permit(unsigned permissions);
    bool unnamed() const { return unnamed_; }
    const std::string& path() const { return path_; }

private:
    FileWriter() = default;
    void flush();
    void finish(bool toDisk);  // all written and cut to size, still open
    void release();
    [[noreturn]] void fail(int err);

    std::string path_;
    bool unnamed_ = false;
    std::FILE* file_ = nullptr;
    std::unique_ptr<char[]> buf_;
    std::size_t used_ = 0;
    std::uint64_t written_ = 0;
    std::uint64_t reserved_ = 0;
};

// Writes a file beside `destination` and puts it in the destination's place only once
// it is whole and closed; until commit() the destination stays as it was, and an
// uncommitted file is removed. Where the system allows, the new file has no name until
// commit(), so not even a killed process leaves one behind. A link is followed: its
// target is replaced. A replaced file keeps its permissions.
class ReplacingFile {
public:
    enum class Sync { No, ToDisk };  // ToDisk: the new content is on the disk before the rename

    explicit ReplacingFile(const std::string& destination, Sync sync = Sync::No);  // throws FileError
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    FileWriter& writer() { return *writer_; }
    void commit();  // throws FileError naming the destination; the destination is untouched on failure

    // The whole of `bytes` as the new content of `destination`.
    static void replace(const std::string& destination, std::string_view bytes, Sync sync = Sync::No);

private:
    // Calls `use` with new names beside the destination until one is not taken yet
    // (FileError with file_exists); the name it took.
    template <class Use>
    std::string freePartName(Use&& use);

    std::string destination_;
    Sync sync_;
    std::unique_ptr<FileWriter> writer_;
    std::string named_;  // the written file's name once it has one
    bool committed_ = false;
};

}  // namespace lumaret
