#include "nctool/bounds_scan.h"

#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <optional>
#include <thread>
#include <future>
#include <filesystem>
#include <algorithm>
#include <vector>
#include <atomic>
#include <memory>
#include <utility>

#include "platform/os.h"
#include "platform/side_thread.h"
#include "platform/utf8_path.h"
#include "nctool/coordinates.h"
#include "nctool/number_text.h"

namespace fs = std::filesystem;

namespace lumaret::nc {
namespace {

bool containsBounds(std::string_view text) {
    static constexpr std::string_view kWord = "bounds";
    if (text.size() < kWord.size()) return false;
    for (std::size_t i = 0; i + kWord.size() <= text.size(); ++i) {
        std::size_t k = 0;
        while (k < kWord.size()) {
            char c = text[i + k];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
            if (c != kWord[k]) break;
            ++k;
        }
        if (k == kWord.size()) return true;
    }
    return false;
}

// Lines ending in a lone LF, the usual case: runs of raster lines are read in one go
// (MotionTracker::rasterLines); a line that is not one is tried as another usual laser
// line (plainLine), read straight from its bytes; any other line is marked (its x, y,
// z, g, ";" and CR, 16 bytes at a time) and handled from the marks.
class LfScanner {
public:
    // `index`: the number of lines before `bytes`; `n`: the total for progress. With
    // `crStops`, `bytes` may hold CRs: the scan stops before the first line that shows
    // one (the two readings above take no line with a CR), so no pass over the bytes
    // has to look for them first.
    LfScanner(std::string_view bytes, MotionTracker& tracker, ProgressObserver* observer, std::size_t index,
              std::size_t n, bool crStops = false)
        : bytes_(bytes), tracker_(tracker), observer_(observer), n_(n), index_(index), crStops_(crStops) {}

    // False when the tracker stopped before a line, or a line holds a CR (crStopped());
    // stopAt() is where that line starts.
    bool run() {
        const char* p = bytes_.data();
        const char* const end = p + bytes_.size();
        while (p < end) {
            if (observer_ && index_ % kProgressStep == 0) observer_->progress(index_, n_);
            // Raster lines in one go, up to the next progress point.
            const std::size_t limit = observer_ ? (index_ / kProgressStep + 1) * kProgressStep : SIZE_MAX;
            p = tracker_.rasterLines(p, end, index_, limit);
            if (index_ == limit) continue;
            const char* lf = tracker_.plainLine(p, end, index_);
            if (!lf) {
                LineMarks m;
                lf = marksOfLine(p, end, m);
                crStopped_ = crStops_ && m.cr != LineMarks::none;
                if (crStopped_ || !tracker_.line(std::string_view(p, static_cast<std::size_t>(lf - p)), index_, m)) {
                    stopAt_ = static_cast<std::size_t>(p - bytes_.data());
                    return false;
                }
            }
            ++index_;
            if (lf == end) break;  // a last line without a line end
            p = lf + 1;
        }
        return true;
    }

    std::size_t lines() const { return index_; }
    std::size_t stopAt() const { return stopAt_; }
    bool crStopped() const { return crStopped_; }

private:
    std::string_view bytes_;
    MotionTracker& tracker_;
    ProgressObserver* observer_;
    std::size_t n_;
    std::size_t index_;
    bool crStops_;
    std::size_t stopAt_ = 0;
    bool crStopped_ = false;
};

// Adds blocks of whole lines (as LineBlocks hands them out) to a result, in order.
// A block without a CR is read by LfScanner; one with a CR line by line, since its
// line ends may be CR LF or CR (from its first CR line on, when LfScanner finds it
// in a block not looked at first).
class BlockScan {
public:
    // `n`: the total line count for progress (0 when there is no observer); `index`:
    // the number of the first line (lines before it were scanned elsewhere).
    BlockScan(ScanResult& r, MotionTracker& tracker, ProgressObserver* observer, std::size_t n,
              std::size_t index = 0)
        : r_(r), tracker_(tracker), observer_(observer), n_(n), index_(index), first_(index) {}

    // False when the tracker stopped before a line: `stopAt` is where in `block` it starts.
    // `hasCr` unknown: the block is read as LF text up to the first line that holds a
    // CR, and from there line by line. (With progress to report, the block is looked at
    // first: the switch would report a line twice.)
    bool add(std::string_view block, std::optional<bool> hasCr, std::size_t* stopAt = nullptr) {
        if (!hasCr && observer_) hasCr = hasCarriageReturn(block);
        std::size_t from = 0;
        if (hasCr != true) {
            LfScanner scanner(block, tracker_, observer_, index_, n_, !hasCr);
            const bool whole = scanner.run();
            index_ = scanner.lines();
            if (whole) return true;
            if (!scanner.crStopped()) {
                if (stopAt) *stopAt = scanner.stopAt();
                return false;
            }
            from = scanner.stopAt();
        }
        r_.carriageReturns = true;
        LineCursor cursor(block.substr(from), true);
        std::string_view text;
        bool hasEnd = false;
        for (; cursor.next(text, hasEnd); ++index_) {
            if (index_ % kProgressStep == 0 && observer_) observer_->progress(index_, n_);
            if (!tracker_.line(text, index_, marksOf(text))) {
                if (stopAt) *stopAt = static_cast<std::size_t>(text.data() - block.data());
                return false;
            }
        }
        return true;
    }

    // Sets the line count, the header and the outcome.
    void finish() {
        r_.lines = index_ - first_;
        r_.header = boundsHeaderLine(r_.bounds);
        r_.outcome = ScanResult::Outcome::Scanned;
    }
    std::size_t lines() const { return index_ - first_; }

private:
    ScanResult& r_;
    MotionTracker& tracker_;
    ProgressObserver* observer_;
    std::size_t n_;
    std::size_t index_;
    std::size_t first_;
};

const Travel* travelOf(const std::optional<Travel>& t) { return t ? &*t : nullptr; }

// The first "bounds" line among the first ten lines of a block sequence; `seen` counts
// the lines looked at so far.
std::optional<std::string> boundsLineIn(std::string_view block, std::size_t& seen) {
    LineCursor cursor(block, true);
    std::string_view text;
    bool hasEnd = false;
    for (; seen < kHeaderSearchLines && cursor.next(text, hasEnd); ++seen)
        if (containsBounds(text)) return std::string(text) + (hasEnd ? "\n" : "");
    return std::nullopt;
}

// Reading failures of `blocks` as the given stage.
bool nextBlock(LineBlocks& blocks, std::string_view& block, ScanError::Stage stage) {
    try {
        return blocks.next(block);
    } catch (const FileError& e) {
        throw ScanError(stage, e);
    }
}

void rewindBlocks(LineBlocks& blocks, ScanError::Stage stage) {
    try {
        blocks.rewind();
    } catch (const FileError& e) {
        throw ScanError(stage, e);
    }
}

}  // namespace

namespace {

// Why an export refuses a temporary copy that changed after its scan.
class CopyCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "nc-copy"; }
    std::string message(int) const override { return "the temporary copy was changed after its scan"; }
};

std::error_code copyChanged() {
    static const CopyCategory category;
    return {1, category};
}

}  // namespace

std::optional<CopyStamp> stampOf(const std::string& path) {
    std::error_code ec;
    const fs::path p = pathFromUtf8(path);
    const auto size = fs::file_size(p, ec);
    if (ec) return std::nullopt;
    const auto time = fs::last_write_time(p, ec);
    if (ec) return std::nullopt;
    return CopyStamp{size, static_cast<std::int64_t>(time.time_since_epoch().count())};
}

std::string newTempCopyPath(const std::string& folder) {
    static std::atomic<unsigned long> scans{0};
    const std::string name =
        "tempfile-" + std::to_string(processId()) + "-" + std::to_string(++scans) + ".gcode";
    return utf8FromPath(pathFromUtf8(folder) / name);
}

std::string Extent::text() const { return real ? numberText(value) : "0"; }

void Bounds::addX(double v) {
    if (v < minX.value) minX = {v, true};
    if (v > maxX.value) maxX = {v, true};
}

void Bounds::addY(double v) {
    if (v < minY.value) minY = {v, true};
    if (v > maxY.value) maxY = {v, true};
}

std::string boundsHeaderLine(const Bounds& b) {
    return "; Orvane Bounds: X" + b.minX.text() + " Y" + b.minY.text() + " to X" + b.maxX.text() +
           " Y" + b.maxY.text() + "\n";
}

std::string boundsLabel(const Bounds& b) {
    return "; Orvane Bounds: X" + b.minX.text() + "  Y" + b.minY.text() + "  to  X" +
           b.maxX.text() + "  Y" + b.maxY.text();
}

std::string progressText(std::size_t i, std::size_t n) {
    return numberText(static_cast<double>(i) * 100.0 / static_cast<double>(n));
}

std::optional<std::string> findBoundsLine(std::string_view bytes) {
    std::size_t seen = 0;
    return boundsLineIn(bytes, seen);
}

ScanResult scanBytes(std::string_view bytes, const std::optional<Travel>& travel) {
    ScanResult r;
    if (auto found = findBoundsLine(bytes)) {
        r.outcome = ScanResult::Outcome::AlreadyConverted;
        r.foundLine = std::move(*found);
        return r;
    }
    MotionTracker tracker(r, travelOf(travel));
    BlockScan scan(r, tracker, nullptr, 0);
    scan.add(bytes, hasCarriageReturn(bytes));
    scan.finish();
    return r;
}

ScanResult scanFile(const std::string& source, const std::string& tempCopy, ProgressObserver* observer) {
    ScanOptions options;
    options.tempCopy = tempCopy;
    options.observer = observer;
    return scanFile(source, options);
}

namespace {

// Adds what a later part of a file found to `r`, exactly as one scan of both would:
// the extents are minima and maxima, and each "first line" is the smaller one. The
// part's line numbers count from `offset` lines before `r`'s own first line.
void mergePart(ScanResult& r, const ScanResult& part, std::size_t offset) {
    for (const Extent* e : {&part.bounds.minX, &part.bounds.maxX})
        if (e->real) r.bounds.addX(e->value);
    for (const Extent* e : {&part.bounds.minY, &part.bounds.maxY})
        if (e->real) r.bounds.addY(e->value);
    auto first = [offset](std::size_t& mine, std::size_t theirs) {
        if (theirs > 0 && (mine == 0 || theirs + offset < mine)) mine = theirs + offset;
    };
    first(r.firstPassedOver, part.firstPassedOver);
    r.passedOver += part.passedOver;
    first(r.firstRefusedArc, part.firstRefusedArc);
    r.refusedArcs += part.refusedArcs;
    first(r.firstOutside, part.firstOutside);
    r.carriageReturns = r.carriageReturns || part.carriageReturns;
}

// The lines of `blocks` (as set up) into `part`, the tracker starting from `start`
// (nothing: a speculative part) and the first line numbered `index`. The first line
// the tracker stopped before: its byte offset from the first byte of `blocks`.
std::optional<std::uint64_t> scanBlocks(LineBlocks& blocks, ScanResult& part, MotionTracker& tracker,
                                        std::size_t index = 0) {
    BlockScan scan(part, tracker, nullptr, 0, index);
    std::string_view block;
    std::uint64_t offset = 0;
    while (nextBlock(blocks, block, ScanError::Stage::ReadSource)) {
        std::size_t at = 0;
        if (!scan.add(block, std::nullopt, &at)) {
            scan.finish();
            return offset + at;
        }
        offset += block.size();
    }
    scan.finish();
    return std::nullopt;
}

// A failure met while scanning the source, as the scan reports it: a ScanError already
// names its stage; any other file failure is the source's.
[[noreturn]] void throwAsSourceError(const FileError& e) {
    if (const auto* scan = dynamic_cast<const ScanError*>(&e)) throw *scan;
    throw ScanError(ScanError::Stage::ReadSource, e);
}

// The line start at or after byte `at`: just after the first LF from `at - 1` on
// (also a line start in CR LF text), or the file's size when no LF comes.
std::uint64_t lineStartFrom(LineBlocks& probe, std::uint64_t at, std::uint64_t size) {
    if (at == 0 || at >= size) return std::min(at, size);
    probe.limitTo(at - 1, UINT64_MAX);
    std::string_view block;
    if (!nextBlock(probe, block, ScanError::Stage::ReadSource)) return size;
    const auto lf = block.find('\n');  // a block ends after a line end, or at the file's end
    return lf == std::string_view::npos ? size : at - 1 + lf + 1;
}

// A piece of a file scanned at the same time as the pieces before it. Past the first
// piece it does not know the modes and position the lines ahead leave
// (MotionTracker::speculative); what it could not finish is done afterwards, in order.
struct Piece {
    explicit Piece(const Travel* travel) : tracker(part, travel) {}
    std::uint64_t from = 0, to = 0;  // its bytes, from a line start to a line start
    ScanResult part;
    MotionTracker tracker;
    std::optional<std::uint64_t> stop;  // byte offset (from `from`) of the line it stopped before
};

// Scans the bytes [from, to) of `source` from line `index` on, the tracker in `start`:
// what it found, and the state it leaves.
std::pair<ScanResult, MotionTracker::State> scanRange(const std::string& source, std::size_t chunk,
                                                     std::uint64_t from, std::uint64_t to, std::size_t index,
                                                     const MotionTracker::State& start, const Travel* travel) {
    LineBlocks blocks(source, chunk);
    blocks.limitTo(from, to - from);
    ScanResult part;
    MotionTracker tracker(part, travel);
    tracker.setState(start);
    scanBlocks(blocks, part, tracker, index);
    return {part, tracker.state()};
}

// Without a copy to write or progress to show, the scan is all a user waits for: the
// file is cut into pieces at line starts, and every core takes the next piece not yet
// taken, so none waits for another while pieces are left (a core that starts late
// just takes fewer). The first piece is this thread's. A later piece assumes a job's
// usual modes, sets aside arcs that start where the piece before ends, and stops at a
// relative move from there; afterwards the pieces are joined in order and whatever one
// could not finish is done with the real state, so the result is that of one scan
// from the top. False (nothing done) when the file is too small to cut.
bool scanInPieces(const std::string& source, std::size_t chunk, LineBlocks& first, const Travel* travel,
                  ScanResult& r) {
    const unsigned cores = std::min(usableCores(), 8u);
    std::error_code ec;
    const std::uint64_t size = fs::file_size(pathFromUtf8(source), ec);
    if (cores < 2 || ec) return false;
    // Each piece is a share of what is left, so they shrink towards the end and the
    // cores finish close together: a core that takes the last big piece would leave the
    // others waiting. None is so small that cutting it costs much.
    const std::uint64_t smallest = std::max<std::uint64_t>(4 * std::uint64_t{chunk}, size / 128);
    std::vector<std::uint64_t> cuts{0};
    while (cuts.back() < size) {
        const std::uint64_t left = size - cuts.back();
        cuts.push_back(cuts.back() + std::min(left, std::max(smallest, left / (2 * cores))));
    }
    const std::size_t count = cuts.size() - 1;
    if (count < 2) return false;

    std::vector<std::unique_ptr<Piece>> pieces;
    for (std::size_t i = 0; i < count; ++i) pieces.push_back(std::make_unique<Piece>(travel));
    std::atomic<std::size_t> next{1};  // piece 0 is this thread's
    std::atomic<bool> failed{false};
    // Takes pieces until none is left; `probe` finds their ends.
    auto work = [&](LineBlocks& blocks, LineBlocks& probe, std::size_t i) {
        for (; i < count && !failed; i = next++) {
            Piece& piece = *pieces[i];
            piece.from = lineStartFrom(probe, cuts[i], size);
            piece.to = lineStartFrom(probe, cuts[i + 1], size);
            if (piece.from >= piece.to) continue;
            if (i > 0) piece.tracker.speculative();
            blocks.limitTo(piece.from, piece.to - piece.from);
            piece.stop = scanBlocks(blocks, piece.part, piece.tracker);
        }
    };
    auto helper = [&] {
        try {
            LineBlocks blocks(source, chunk), probe(source, 4096);
            work(blocks, probe, next++);
        } catch (...) {
            failed = true;
            throw;
        }
    };
    std::vector<std::future<void>> helpers;
    std::vector<std::jthread> threads;  // joined first when leaving: the helpers use what is above
    for (unsigned k = 1; k < cores && k < count; ++k) {
        auto task = std::make_shared<std::packaged_task<void()>>(helper);
        helpers.push_back(task->get_future());
        threads.push_back(startBeside([task] { (*task)(); }));
    }
    auto waitForHelpers = [&] {
        for (auto& h : helpers)
            if (h.valid()) h.wait();
    };
    try {
        LineBlocks probe(source, 4096);
        work(first, probe, 0);
    } catch (const FileError& e) {
        failed = true;
        waitForHelpers();
        throwAsSourceError(e);
    }
    first.close();
    try {
        for (auto& h : helpers) h.get();
    } catch (const FileError& e) {
        waitForHelpers();
        throwAsSourceError(e);
    }

    // Joined in order, each piece from the state the pieces before it leave.
    r = pieces[0]->part;
    MotionTracker::State state = pieces[0]->tracker.state();
    try {
        for (std::size_t i = 1; i < count; ++i) {
            Piece& piece = *pieces[i];
            if (piece.from >= piece.to) continue;
            const std::size_t before = r.lines;
            if (!piece.tracker.assumptionsHold(state)) {
                // The lines ahead left other modes than the piece assumed: scan it again.
                auto [again, end] = scanRange(source, chunk, piece.from, piece.to, before, state, travel);
                mergePart(r, again, 0);
                r.lines += again.lines;
                state = end;
                continue;
            }
            mergePart(r, piece.part, before);
            r.lines += piece.part.lines;
            for (const MotionTracker::Deferred& d : piece.tracker.deferred()) {
                ScanResult arc;
                MotionTracker t(arc, travel);
                t.setState(MotionTracker::resolve(d.before, d.inherited, state));
                t.line(d.text, before + d.index, marksOf(d.text));
                arc.passedOver = arc.firstPassedOver = 0;  // counted when it was set aside
                mergePart(r, arc, 0);
            }
            state = piece.tracker.resolved(state);
            if (piece.stop) {
                auto [rest, end] = scanRange(source, chunk, piece.from + *piece.stop, piece.to, r.lines, state, travel);
                mergePart(r, rest, 0);
                r.lines += rest.lines;
                state = end;
            }
        }
    } catch (const FileError& e) {
        throwAsSourceError(e);
    }
    r.header = boundsHeaderLine(r.bounds);
    r.outcome = ScanResult::Outcome::Scanned;
    return true;
}

}  // namespace

ScanResult scanFile(const std::string& source, const ScanOptions& options) {
    using Stage = ScanError::Stage;
    ScanResult r;
    std::optional<FileWriter> copy;
    auto toCopy = [&](auto&& write) {
        if (!copy) return;
        try {
            write(*copy);
        } catch (const FileError& e) {
            throw ScanError(Stage::WriteTempCopy, e);
        }
    };
    if (!options.tempCopy.empty()) {
        try {
            copy.emplace(options.tempCopy);  // every scan starts with an empty temporary copy
        } catch (const FileError& e) {
            throw ScanError(Stage::WriteTempCopy, e);
        }
    }
    if (!pathExists(source)) {
        toCopy([](FileWriter& w) { w.close(); });
        r.outcome = ScanResult::Outcome::SourceMissing;
        return r;
    }
    std::optional<LineBlocks> blocks;
    try {
        blocks.emplace(source, options.chunk);
    } catch (const FileError& e) {
        throw ScanError(Stage::ReadSource, e);
    }
    std::string_view block;

    // An already converted file is known by its first ten lines, before anything else.
    std::size_t seen = 0;
    while (!options.evenIfConverted && seen < kHeaderSearchLines && nextBlock(*blocks, block, Stage::ReadSource)) {
        if (auto found = boundsLineIn(block, seen)) {
            toCopy([](FileWriter& w) { w.close(); });
            r.outcome = ScanResult::Outcome::AlreadyConverted;
            r.foundLine = std::move(*found);
            return r;
        }
    }
    rewindBlocks(*blocks, Stage::ReadSource);

    // Progress texts need the total first: a counting pass, cheap next to the scan.
    std::size_t n = 0;
    if (options.observer) {
        while (nextBlock(*blocks, block, Stage::ReadSource)) n += countLines(block);
        rewindBlocks(*blocks, Stage::ReadSource);
    }

    if (!copy && !options.observer && scanInPieces(source, options.chunk, *blocks, travelOf(options.travel), r))
        return r;
    MotionTracker tracker(r, travelOf(options.travel));
    BlockScan scan(r, tracker, options.observer, n);
    while (nextBlock(*blocks, block, Stage::ReadSource)) {
        const bool hasCr = hasCarriageReturn(block);
        scan.add(block, hasCr);
        toCopy([&](FileWriter& w) { writeLines(w, block, !hasCr); });
    }
    blocks->close();
    toCopy([](FileWriter& w) { w.close(); });
    scan.finish();
    if (copy) r.copyStamp = stampOf(options.tempCopy);
    return r;
}

namespace {

// Room for the header and the whole body up front (see FileWriter::reserve).
void reserveRoom(FileWriter& w, std::size_t headerBytes, const std::string& body) {
    std::error_code ec;
    const auto size = fs::file_size(pathFromUtf8(body), ec);
    if (!ec) w.reserve(headerBytes + size);
}

// Writes `destination` anew through `write` and replaces it only once that succeeded;
// a file failure not already placed by `write` is the destination's.
template <class Write>
void replaceDestination(const std::string& destination, Write&& write) {
    try {
        ReplacingFile out(destination);
        write(out.writer());
        out.commit();
    } catch (const ScanError&) {
        throw;
    } catch (const FileError& e) {
        throw ScanError(ScanError::Stage::WriteDestination, e);
    }
}

}  // namespace

ExportResult exportFile(const std::string& header, const std::string& tempCopy, const std::string& source,
                        const std::string& destination, ProgressObserver* observer, std::size_t chunk,
                        const CopyStamp* stamp) {
    using Stage = ScanError::Stage;
    ExportResult result;
    auto checkStamp = [&] {
        if (stamp && stampOf(tempCopy) != *stamp) throw ScanError(Stage::ReadTempCopy, FileError(tempCopy, copyChanged()));
    };
    // The body is opened before the destination is touched: a missing temporary copy
    // must leave the destination as it was. The destination is created before the
    // source is looked for, so exporting onto the (deleted) scanned file itself still
    // brings the body back.
    result.withBody = pathExists(source) || samePath(source, destination);
    std::optional<LineBlocks> body;
    std::size_t n = 0;
    std::string_view block;
    if (result.withBody) {
        try {
            body.emplace(tempCopy, chunk);
        } catch (const FileError& e) {
            throw ScanError(Stage::ReadTempCopy, e);
        }
        checkStamp();
        if (observer) {
            while (nextBlock(*body, block, Stage::ReadTempCopy)) n += countLines(block);
            rewindBlocks(*body, Stage::ReadTempCopy);
        }
    }
    replaceDestination(destination, [&](FileWriter& w) {
        if (result.withBody) reserveRoom(w, header.size() + kNativeLineEnd.size(), tempCopy);
        w.write(std::string_view(header).substr(0, header.size() - (header.ends_with('\n') ? 1 : 0)));
        if (header.ends_with('\n')) w.write(kNativeLineEnd);
        if (body) {
            std::size_t i = 0;
            while (nextBlock(*body, block, Stage::ReadTempCopy)) {
                const bool lfOnly = !hasCarriageReturn(block);
                if (!observer) {
                    writeLines(w, block, lfOnly);
                    i += countLines(block, lfOnly);
                    continue;
                }
                LineCursor cursor(block, !lfOnly);
                // Already in the platform's form: write whole runs between progress points.
                const bool asIs = kNativeLineEnd == "\n" && lfOnly;
                const char* run = block.data();
                std::string_view text;
                bool hasEnd = false;
                for (; cursor.next(text, hasEnd); ++i) {
                    if (i % kProgressStep == 0) {
                        if (asIs) {
                            w.write(std::string_view(run, static_cast<std::size_t>(text.data() - run)));
                            run = text.data();
                        }
                        observer->progress(i, n);
                    }
                    if (!asIs) w.writeLine(text, hasEnd);
                }
                if (asIs) w.write(std::string_view(run, static_cast<std::size_t>(block.data() + block.size() - run)));
            }
            body->close();  // before the rename: the body may be the destination itself
            checkStamp();   // read whole and unchanged, or the destination stays as it was
            result.lines = i;
        }
    });
    return result;
}

ExportResult exportFileAsIs(const std::string& header, const std::string& source, const std::string& destination,
                            std::size_t lines) {
    using Stage = ScanError::Stage;
    ExportResult result;
    result.withBody = pathExists(source);
    replaceDestination(destination, [&](FileWriter& w) {
        if (result.withBody) reserveRoom(w, header.size(), source);
        w.write(header);
        if (result.withBody) {
            try {
                w.appendFile(source);
            } catch (const FileError& e) {
                // The copy names the file it could not use: the body or the destination.
                throw ScanError(e.path() == source ? Stage::ReadTempCopy : Stage::WriteDestination, e);
            }
            result.lines = lines;
        }
    });
    return result;
}

}  // namespace lumaret::nc
