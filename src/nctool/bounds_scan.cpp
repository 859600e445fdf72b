#include "nctool/bounds_scan.h"

#include <cstdlib>
#include <filesystem>
#include <utility>

#include "nctool/coordinates.h"
#include "nctool/number_text.h"

namespace fs = std::filesystem;

namespace lumaret::nc {
namespace {

bool existsAt(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

bool samePath(const std::string& a, const std::string& b) {
    std::error_code ea, eb;
    const fs::path pa = fs::weakly_canonical(a, ea);
    const fs::path pb = fs::weakly_canonical(b, eb);
    return !ea && !eb && pa == pb;
}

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

// Adds every line of `bytes` to `r` and hands each line to `copy` (text, hasEnd).
template <class Copy>
void scanLines(std::string_view bytes, ScanResult& r, ProgressObserver* observer, Copy&& copy) {
    r.lines = countLines(bytes);
    LineCursor cursor(bytes);
    std::string_view text;
    bool hasEnd = false;
    for (std::size_t i = 0; cursor.next(text, hasEnd); ++i) {
        copy(text, hasEnd);
        if (i % kProgressStep == 0 && observer) observer->progress(i, r.lines);
        const LineCoordinates c = readCoordinates(text);
        if (c.comment) continue;
        if (c.x) r.bounds.addX(*c.x);
        if (c.y) r.bounds.addY(*c.y);
        if (c.passedOver && r.passedOver++ == 0) r.firstPassedOver = i + 1;
    }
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
    LineCursor cursor(bytes);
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
    scanLines(bytes, r, nullptr, [](std::string_view, bool) {});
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
    if (!existsAt(source)) {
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
        scanLines(bytes.view(), r, observer,
                  [&](std::string_view text, bool hasEnd) { copy->writeLine(text, hasEnd); });
        copy->close();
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
    result.withBody = existsAt(source) || samePath(source, destination);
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
            const std::size_t n = countLines(body.view());
            LineCursor cursor(body.view());
            std::string_view text;
            bool hasEnd = false;
            for (std::size_t i = 0; cursor.next(text, hasEnd); ++i) {
                if (i % kProgressStep == 0 && observer) observer->progress(i, n);
                w.writeLine(text, hasEnd);
            }
            result.lines = n;
        }
        out.commit();
    } catch (const FileError& e) {
        throw ScanError(Stage::WriteDestination, e);
    }
    return result;
}

std::string chooserStartFolder(const std::string& pathText) {
    std::error_code ec;
    if (!pathText.empty()) {
        const fs::path p(pathText);
        if (fs::is_directory(p, ec)) return p.string();
        if (fs::exists(p, ec)) {
            const fs::path parent = fs::absolute(p, ec).parent_path();
            if (!ec) return parent.string();
        }
    }
#ifdef _WIN32
    const char* home = std::getenv("USERPROFILE");
#else
    const char* home = std::getenv("HOME");
#endif
    return home ? home : "";
}

}  // namespace lumaret::nc
