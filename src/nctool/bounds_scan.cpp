#include "nctool/bounds_scan.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <algorithm>
#include <future>
#include <thread>
#include <vector>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/os.h"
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

// Adds one line without ";" to `r`: its first x at xAt, first y at yAt (npos: none).
inline void addLine(ScanResult& r, std::string_view text, std::size_t xAt, std::size_t yAt,
                    std::size_t index) {
    constexpr std::size_t none = std::string_view::npos;
    const char* const end = text.data() + text.size();
    bool passedOver = false;
    PlainDecimal d;
    if (xAt != none) {
        if (readPlainDecimal(text.data() + xAt + 1, end, d)) r.bounds.addX(d.value());
        else if (const auto g = axisValue(text, xAt, 'x', &passedOver)) r.bounds.addX(*g);
    }
    if (yAt != none) {
        if (readPlainDecimal(text.data() + yAt + 1, end, d)) r.bounds.addY(d.value());
        else if (const auto g = axisValue(text, yAt, 'y', &passedOver)) r.bounds.addY(*g);
    }
    if (passedOver && r.passedOver++ == 0) r.firstPassedOver = index + 1;
}

// Lines ending in a lone LF, the usual case: one pass over the bytes marks every line
// end, ";", and X/Y letter (16 bytes at a time where the CPU allows), and each line
// is then handled from those marks alone.
class LfScanner {
public:
    LfScanner(std::string_view bytes, ScanResult& r, ProgressObserver* observer)
        : data_(bytes.data()), size_(bytes.size()), r_(r), observer_(observer) {}

    void run() {
        std::size_t pos = 0;
#if defined(__SSE2__)
        const __m128i nl = _mm_set1_epi8('\n');
        const __m128i semi = _mm_set1_epi8(';');
        const __m128i fold = _mm_set1_epi8(0x20);
        const __m128i lx = _mm_set1_epi8('x');
        const __m128i ly = _mm_set1_epi8('y');
        for (; pos + 16 <= size_; pos += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data_ + pos));
            const __m128i folded = _mm_or_si128(v, fold);  // only X/x give 'x', Y/y give 'y'
            const __m128i hit =
                _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, nl), _mm_cmpeq_epi8(v, semi)),
                             _mm_or_si128(_mm_cmpeq_epi8(folded, lx), _mm_cmpeq_epi8(folded, ly)));
            unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(hit));
            while (bits) {
                mark(pos + static_cast<std::size_t>(__builtin_ctz(bits)));
                bits &= bits - 1;
            }
        }
#endif
        for (; pos < size_; ++pos) {
            const char c = data_[pos];
            if (c == '\n' || c == ';' || (c | 0x20) == 'x' || (c | 0x20) == 'y') mark(pos);
        }
        if (lineStart_ < size_) endLine(size_);  // a last line without a line end
    }

private:
    static constexpr std::size_t none = std::string_view::npos;

    [[gnu::always_inline]] inline void mark(std::size_t pos) {
        const char c = data_[pos];
        if (c == '\n') {
            endLine(pos);
        } else if (c == ';') {
            semicolon_ = true;
        } else if ((c | 0x20) == 'x') {
            if (xAt_ == none) xAt_ = pos;
        } else if (yAt_ == none) {
            yAt_ = pos;
        }
    }

    void endLine(std::size_t end) {
        if (index_ % kProgressStep == 0 && observer_) observer_->progress(index_, r_.lines);
        if (!semicolon_) {
            addLine(r_, std::string_view(data_ + lineStart_, end - lineStart_),
                    xAt_ == none ? none : xAt_ - lineStart_, yAt_ == none ? none : yAt_ - lineStart_, index_);
        }
        ++index_;
        lineStart_ = end + 1;
        xAt_ = yAt_ = none;
        semicolon_ = false;
    }

public:
    std::size_t lines() const { return index_; }

private:
    const char* data_;
    std::size_t size_;
    ScanResult& r_;
    ProgressObserver* observer_;
    std::size_t lineStart_ = 0;
    std::size_t xAt_ = none;
    std::size_t yAt_ = none;
    bool semicolon_ = false;
    std::size_t index_ = 0;
};

// A big job is read in parts on as many cores as there are (up to four), split at
// line ends. Extents merge exactly: each part's only start at 0 as the whole job's do.
// Progress is reported in line order by this thread as the parts finish.
void scanLfParts(std::string_view bytes, ScanResult& r, ProgressObserver* observer) {
    constexpr std::size_t kMinPart = 1u << 20;
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t parts = std::min<std::size_t>({4, cores, bytes.size() / kMinPart + 1});
    std::vector<std::string_view> views;
    std::size_t start = 0;
    for (std::size_t k = 1; k < parts && start < bytes.size(); ++k) {
        const std::size_t at = std::max(start, k * bytes.size() / parts);
        const std::size_t nl = bytes.find('\n', at);
        if (nl == std::string_view::npos) break;
        views.push_back(bytes.substr(start, nl + 1 - start));
        start = nl + 1;
    }
    views.push_back(bytes.substr(start));

    std::vector<ScanResult> partResults(views.size());
    std::vector<std::future<std::size_t>> later;
    for (std::size_t k = 1; k < views.size(); ++k) {
        partResults[k].lines = r.lines;
        later.push_back(std::async(std::launch::async, [&, k] {
            LfScanner part(views[k], partResults[k], nullptr);
            part.run();
            return part.lines();
        }));
    }
    LfScanner first(views[0], r, observer);
    first.run();
    std::size_t offset = first.lines();
    for (std::size_t k = 1; k < views.size(); ++k) {
        const std::size_t lines = later[k - 1].get();
        const ScanResult& p = partResults[k];
        if (observer)
            for (std::size_t i = (offset + kProgressStep - 1) / kProgressStep * kProgressStep; i < offset + lines;
                 i += kProgressStep)
                observer->progress(i, r.lines);
        if (p.bounds.minX.value < r.bounds.minX.value) r.bounds.minX = p.bounds.minX;
        if (p.bounds.maxX.value > r.bounds.maxX.value) r.bounds.maxX = p.bounds.maxX;
        if (p.bounds.minY.value < r.bounds.minY.value) r.bounds.minY = p.bounds.minY;
        if (p.bounds.maxY.value > r.bounds.maxY.value) r.bounds.maxY = p.bounds.maxY;
        if (p.passedOver > 0 && r.passedOver == 0) r.firstPassedOver = offset + p.firstPassedOver;
        r.passedOver += p.passedOver;
        offset += lines;
    }
}

// Any line ends (CR LF, LF, CR): line by line.
void scanAnyLines(std::string_view bytes, ScanResult& r, ProgressObserver* observer) {
    LineCursor cursor(bytes, true);
    std::string_view text;
    bool hasEnd = false;
    for (std::size_t i = 0; cursor.next(text, hasEnd); ++i) {
        if (i % kProgressStep == 0 && observer) observer->progress(i, r.lines);
        const LineCoordinates c = readCoordinates(text);
        if (c.comment) continue;
        if (c.x) r.bounds.addX(*c.x);
        if (c.y) r.bounds.addY(*c.y);
        if (c.passedOver && r.passedOver++ == 0) r.firstPassedOver = i + 1;
    }
}

// Adds every line of `bytes` to `r`; `lfOnly`: `bytes` hold no CR.
void scanLines(std::string_view bytes, bool lfOnly, ScanResult& r, ProgressObserver* observer) {
    r.lines = countLines(bytes, lfOnly);
    if (lfOnly)
        scanLfParts(bytes, r, observer);
    else
        scanAnyLines(bytes, r, observer);
    r.header = boundsHeaderLine(r.bounds);
    r.outcome = ScanResult::Outcome::Scanned;
}

}  // namespace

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
    LineCursor cursor(bytes, true);  // ten lines: no need to look at the whole file first
    std::string_view text;
    bool hasEnd = false;
    for (std::size_t i = 0; i < kHeaderSearchLines && cursor.next(text, hasEnd); ++i)
        if (containsBounds(text)) return std::string(text) + (hasEnd ? "\n" : "");
    return std::nullopt;
}

ScanResult scanBytes(std::string_view bytes) {
    ScanResult r;
    if (auto found = findBoundsLine(bytes)) {
        r.outcome = ScanResult::Outcome::AlreadyConverted;
        r.foundLine = std::move(*found);
        return r;
    }
    scanLines(bytes, !hasCarriageReturn(bytes), r, nullptr);
    return r;
}

ScanResult scanFile(const std::string& source, const std::string& tempCopy,
                    ProgressObserver* observer) {
    using Stage = ScanError::Stage;
    ScanResult r;
    std::optional<FileWriter> copy;
    try {
        copy.emplace(tempCopy);  // every scan starts with an empty temporary copy
    } catch (const FileError& e) {
        throw ScanError(Stage::WriteTempCopy, e);
    }
    if (!pathExists(source)) {
        copy->close();
        r.outcome = ScanResult::Outcome::SourceMissing;
        return r;
    }
    FileBytes bytes;
    try {
        bytes = FileBytes::read(source);
    } catch (const FileError& e) {
        throw ScanError(Stage::ReadSource, e);
    }
    try {
        if (auto found = findBoundsLine(bytes.view())) {
            copy->close();
            r.outcome = ScanResult::Outcome::AlreadyConverted;
            r.foundLine = std::move(*found);
            return r;
        }
        const bool lfOnly = !hasCarriageReturn(bytes.view());
        // The copy is written while the lines are read: both only read the bytes.
        auto written = std::async(std::launch::async, [&] {
            writeLines(*copy, bytes.view(), lfOnly);
            copy->close();
        });
        try {
            scanLines(bytes.view(), lfOnly, r, observer);
        } catch (...) {
            written.wait();
            throw;
        }
        written.get();  // rethrows a failed write
    } catch (const FileError& e) {
        throw ScanError(Stage::WriteTempCopy, e);
    }
    return r;
}

ExportResult exportFile(const std::string& header, const std::string& tempCopy,
                        const std::string& source, const std::string& destination,
                        ProgressObserver* observer) {
    using Stage = ScanError::Stage;
    ExportResult result;
    // The body is read before the destination is touched: the destination may be the
    // scanned file, and a missing temporary copy must leave it as it was.
    FileBytes body;
    // The destination is created before the source is looked for, so exporting onto
    // the (deleted) scanned file itself still brings the body back.
    result.withBody = pathExists(source) || samePath(source, destination);
    if (result.withBody) {
        try {
            body = FileBytes::read(tempCopy);
        } catch (const FileError& e) {
            throw ScanError(Stage::ReadTempCopy, e);
        }
    }
    try {
        ReplacingFile out(destination);
        FileWriter& w = out.writer();
        w.write(std::string_view(header).substr(0, header.size() - (header.ends_with('\n') ? 1 : 0)));
        if (header.ends_with('\n')) w.write(kNativeLineEnd);
        if (result.withBody) {
            const std::string_view all = body.view();
            const bool lfOnly = !hasCarriageReturn(all);
            const std::size_t n = countLines(all, lfOnly);
            LineCursor cursor(all, !lfOnly);
            // Already in the platform's form: write whole runs between progress points.
            const bool asIs = kNativeLineEnd == "\n" && lfOnly;
            const char* run = all.data();
            std::string_view text;
            bool hasEnd = false;
            for (std::size_t i = 0; cursor.next(text, hasEnd); ++i) {
                if (i % kProgressStep == 0) {
                    if (asIs) {
                        w.write(std::string_view(run, static_cast<std::size_t>(text.data() - run)));
                        run = text.data();
                    }
                    if (observer) observer->progress(i, n);
                }
                if (!asIs) w.writeLine(text, hasEnd);
            }
            if (asIs) w.write(std::string_view(run, static_cast<std::size_t>(all.data() + all.size() - run)));
            result.lines = n;
        }
        out.commit();
    } catch (const FileError& e) {
        throw ScanError(Stage::WriteDestination, e);
    }
    return result;
}

}  // namespace lumaret::nc
