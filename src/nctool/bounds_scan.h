#pragma once
// The bounds scan of a G-code job and its export: the smallest and largest X and Y
// that the job's lines name, the bounds header line that states them, and the copy of
// the job with that line in front. No wx here; the window and lumaret-cli share it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "nctool/motion.h"
#include "nctool/text_file.h"

#include "platform/os.h"

namespace lumaret::nc {

// An extent starts as the whole number 0 and only a value beyond it replaces it, so a
// minimum is never above 0 and a maximum never below. The untouched 0 prints as "0".
struct Extent {
    double value = 0;
    bool real = false;  // replaced by a value from the file
    std::string text() const;
};

struct Bounds {
    Extent minX, maxX, minY, maxY;
    void addX(double v);
    void addY(double v);
};

// "; Orvane Bounds: X<minX> Y<minY> to X<maxX> Y<maxY>" and a line end ("\n").
std::string boundsHeaderLine(const Bounds& b);
// The same values spaced for the window's label, without a line end.
std::string boundsLabel(const Bounds& b);

// Progress is reported at every 10000th line, as the real quotient i * 100 / n.
inline constexpr std::size_t kProgressStep = 10000;
std::string progressText(std::size_t i, std::size_t n);

// The word an already converted file carries in one of its first ten lines.
inline constexpr std::size_t kHeaderSearchLines = 10;
// The first of the first ten lines that contains "bounds" in any case, as read with
// its line end ("\n") when it has one.
std::optional<std::string> findBoundsLine(std::string_view bytes);

class ProgressObserver {
public:
    virtual ~ProgressObserver() = default;
    // Line i of n is about to be handled (i a multiple of kProgressStep). Same thread.
    virtual void progress(std::size_t i, std::size_t n) = 0;
};

// A temporary copy as its scan closed it. Export compares it with the file it reads,
// so a copy another program (or another toolkit) wrote meanwhile is never taken for it.
struct CopyStamp {
    std::uint64_t size = 0;
    std::int64_t written = 0;  // last write time, in the file system's own ticks
    bool operator==(const CopyStamp&) const = default;
};
std::optional<CopyStamp> stampOf(const std::string& path);

struct ScanResult {
    enum class Outcome {
        SourceMissing,     // nothing at the path
        AlreadyConverted,  // a "bounds" line among the first ten: no header computed
        Scanned,
    };
    Outcome outcome = Outcome::SourceMissing;
    std::string foundLine;  // AlreadyConverted: the line, with its end when it has one
    Bounds bounds;
    std::string header;     // Scanned: the bounds header line
    std::size_t lines = 0;
    std::size_t passedOver = 0;        // lines with an X/Y word but no readable number
    std::size_t firstPassedOver = 0;   // 1-based line number of the first of them
    bool carriageReturns = false;      // some line ends in CR (the body needs rewriting on export)
    std::size_t refusedArcs = 0;       // G2/G3 lines the board refuses (see motion.cpp)
    std::size_t firstRefusedArc = 0;   // 1-based line number of the first of them
    std::size_t firstOutside = 0;      // with a travel: 1-based first line leaving it (0: none)
    std::optional<CopyStamp> copyStamp;  // Scanned with a copy: the copy as the scan left it
};

// A temporary copy's path for a new scan: "tempfile-<process>-<n>.gcode" in `folder`
// (n counts the scans of this process from 1), so two toolkits started from the same
// folder never write into each other's copy.
std::string newTempCopyPath(const std::string& folder);

// How a scan reads its source and what it leaves behind.
struct ScanOptions {
    std::string tempCopy;  // empty: no temporary copy is written
    ProgressObserver* observer = nullptr;
    std::size_t chunk = LineBlocks::kDefaultChunk;  // bytes read at a time
    std::optional<Travel> travel;  // report the first line that leaves this work area
    bool evenIfConverted = false;  // scan a file whose first lines say it is converted too
};

// Empties `tempCopy`, then scans `source`: a scan that computes a header leaves every
// line of the source in `tempCopy`, each with the platform's line end. Throws
// ScanError when the source cannot be read or the temporary copy cannot be written.
// The source is read in blocks, so memory does not grow with it.
ScanResult scanFile(const std::string& source, const std::string& tempCopy,
                    ProgressObserver* observer = nullptr);
// The same with the copy optional (options.tempCopy empty: none is written).
ScanResult scanFile(const std::string& source, const ScanOptions& options);

// What `bytes` add to the extents, without any file (lines as scanFile reads them).
ScanResult scanBytes(std::string_view bytes, const std::optional<Travel>& travel = std::nullopt);

struct ExportResult {
    bool withBody = false;  // false: the scanned file was gone, only the header was written
    std::size_t lines = 0;  // lines written after the header
};

// Writes `header` and then every line of `tempCopy` (any file of the job's lines: the
// scanned file itself gives the same bytes) into `destination`, or the header
// alone when nothing exists at `source` any more. The destination is replaced only
// when the new content is whole and closed; on any failure it stays as it was and
// ScanError is thrown. `destination` may be the scanned file itself.
// With `stamp`, the temporary copy must still be the one its scan left (CopyStamp),
// before and after it is read; otherwise ScanError (ReadTempCopy) and nothing is written.
ExportResult exportFile(const std::string& header, const std::string& tempCopy,
                        const std::string& source, const std::string& destination,
                        ProgressObserver* observer = nullptr,
                        std::size_t chunk = LineBlocks::kDefaultChunk,
                        const CopyStamp* stamp = nullptr);

// The same export for a scanned file whose lines all end in a lone LF, on a platform
// whose line end that is: the body is already in its exported form, so the kernel
// copies it from `source` (no trip through this process). `lines` is the scan's count.
ExportResult exportFileAsIs(const std::string& header, const std::string& source,
                            const std::string& destination, std::size_t lines);

// Failures of a scan or an export, by the file that failed.
class ScanError : public FileError {
public:
    enum class Stage { ReadSource, WriteTempCopy, ReadTempCopy, WriteDestination };
    ScanError(Stage stage, const FileError& e) : FileError(e), stage_(stage) {}
    Stage stage() const { return stage_; }

private:
    Stage stage_;
};

// Where the NC tool's choosers open (the toolkit's one rule, platform/os.h).
inline std::string chooserStartFolder(const std::string& pathText) { return lumaret::chooserStartFolder(pathText); }

}  // namespace lumaret::nc
