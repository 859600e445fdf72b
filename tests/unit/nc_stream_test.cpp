// The scan and export read in blocks give what the whole bytes give: same header,
// found line, passed-over count, progress texts, temporary copy and export, whatever
// the block size (tiny blocks put every line end and CR LF across a block boundary).
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nctool/bounds_scan.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace lumaret::nc {
namespace {

using test::readAll;
using test::sameBytes;

struct Recorder : ProgressObserver {
    std::vector<std::string> texts;
    void progress(std::size_t i, std::size_t n) override { texts.push_back(progressText(i, n)); }
};

// The lines of `bytes` with the platform's line end, as the whole-file reading wrote them.
std::string nativeLines(const std::string& bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' || bytes[i] == '\n') {
            out += kNativeLineEnd;
            if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
        } else {
            out += bytes[i];
        }
    }
    return out;
}

std::string nativeHeader(const std::string& header) {
    return header.substr(0, header.size() - 1) + std::string(kNativeLineEnd);
}

class NcStream : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("nc_stream_test_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Scans and exports `source` in blocks of `chunk` and compares with the whole bytes.
    void compare(const std::string& source, std::size_t chunk) {
        SCOPED_TRACE("chunk " + std::to_string(chunk));
        const std::string bytes = readAll(source);
        const ScanResult whole = scanBytes(bytes);
        const std::string temp = (dir_ / "tempfile.gcode").string();

        Recorder rec;
        ScanOptions options;
        options.tempCopy = temp;
        options.observer = &rec;
        options.chunk = chunk;
        const ScanResult r = scanFile(source, options);
        ASSERT_EQ(r.outcome, whole.outcome);
        EXPECT_EQ(r.foundLine, whole.foundLine);
        if (r.outcome == ScanResult::Outcome::AlreadyConverted) {
            EXPECT_EQ(readAll(temp), "");
            EXPECT_TRUE(rec.texts.empty());
            return;
        }
        EXPECT_EQ(r.header, whole.header);
        EXPECT_EQ(r.lines, whole.lines);
        EXPECT_EQ(r.passedOver, whole.passedOver);
        EXPECT_EQ(r.firstPassedOver, whole.firstPassedOver);
        std::vector<std::string> texts;
        for (std::size_t i = 0; i < whole.lines; i += kProgressStep) texts.push_back(progressText(i, whole.lines));
        EXPECT_EQ(rec.texts, texts);
        EXPECT_TRUE(sameBytes(readAll(temp), nativeLines(bytes)));

        // Without a copy (lumaret-cli): the same result, nothing written.
        ScanOptions bare;
        bare.chunk = chunk;
        const fs::path other = dir_ / "other.gcode";
        const ScanResult b = scanFile(source, bare);
        EXPECT_EQ(b.header, whole.header);
        EXPECT_EQ(b.lines, whole.lines);
        EXPECT_EQ(b.passedOver, whole.passedOver);
        EXPECT_EQ(b.firstPassedOver, whole.firstPassedOver);
        EXPECT_EQ(b.carriageReturns, bytes.find('\r') != std::string::npos);

        // A body already in the platform's form, copied by the kernel: the same bytes.
        if (!b.carriageReturns && kNativeLineEnd == "\n") {
            const std::string out = (dir_ / "as-is.gcode").string();
            const ExportResult e = exportFileAsIs(b.header, source, out, b.lines);
            EXPECT_TRUE(e.withBody);
            EXPECT_EQ(e.lines, whole.lines);
            EXPECT_TRUE(sameBytes(readAll(out), nativeHeader(b.header) + nativeLines(bytes)));
        }

        // The export from the copy and straight from the source give the same bytes.
        for (const std::string& body : {temp, source}) {
            Recorder exportRec;
            const std::string out = (dir_ / "out.gcode").string();
            const ExportResult e = exportFile(r.header, body, source, out, &exportRec, chunk);
            EXPECT_TRUE(e.withBody);
            EXPECT_EQ(e.lines, whole.lines);
            EXPECT_EQ(exportRec.texts, texts);
            EXPECT_TRUE(sameBytes(readAll(out), nativeHeader(r.header) + nativeLines(bytes)));
        }
    }

    std::string file(const std::string& bytes) {
        const fs::path p = dir_ / "job.nc";
        std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
        return p.string();
    }

    fs::path dir_;
};

std::string repeat(std::size_t n, const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

TEST_F(NcStream, EdgeCasesMatchTheWholeBytes) {
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"only line ends", "\n\n\r\n\r\r\n\r"},
        {"last line without an end", "G0 X1 Y2\nG1 X-3.5 Y40"},
        {"CR LF", "G0 X1 Y2\r\nG1 X10 Y-4\r\n; X99\r\nG1 X5Y6"},
        {"lone CR", "G0 X1 Y2\rG1 X12 Y-4\r"},
        {"mixed ends", "G0 X1\nG0 Y7\r\nG0 X-2\rG0 Y-9\n\r\nG0 X3"},
        {"CR at the very end", "G0 X1\r"},
        {"display messages", "G0 X1 Y1\nM117 Box 200x300\n N5 M118 X90 Y-90\r\nM117 Text\nG1 X2 Y2\n"},
        {"passed over", "G0 X1\nG1 Xabc Y3\r\nG1 X 10\nG1 X-\n$J=X5 Y5\n"},
        {"bounds on line ten", repeat(9, "G0 X1\r\n") + "; Bounds: X0\r\nG0 X500\n"},
        {"bounds on line eleven", repeat(10, "G0 X1\r\n") + "; Bounds: X0\r\nG0 X500\n"},
        {"bounds without an end", "G0 X1\n; bounds"},
        {"line longer than a block", "G0 X1\n" + repeat(300, "G1 X2 ") + "\nG0 Y4\n"},
        {"progress over CR and LF blocks", repeat(12000, "G1 X1.5 Y2\n") + repeat(9000, "G1 X-3 Y9\r\n") + "G0 X0 Y0"},
        // Many blocks: extents and the first passed-over line come from later blocks and
        // must land where reading the bytes whole puts them.
        {"many blocks", repeat(40000, "G1 X1.5 Y2\n") + "G1 Xbad Y3\n" + repeat(30000, "G1 X-7 Y9\r\n") +
                                "G1 X 10\n" + repeat(20000, "G0 X300 Y-2\n") + "G0 X0 Y1000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string src = file(c.bytes);
        const bool big = c.bytes.size() > 100000;
        for (std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, std::size_t{64},
                                  std::size_t{64 * 1024}, LineBlocks::kDefaultChunk}) {
            if (big && chunk < 64) continue;  // a read per byte: slow and adds nothing here
            compare(src, chunk);
        }
    }
}

TEST_F(NcStream, CorpusJobsMatchTheWholeBytes) {
    const fs::path corpus = LUMARET_CORPUS_DIR;
    if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
    for (const auto& e : fs::directory_iterator(corpus)) {
        const std::string ext = e.path().extension().string();
        if (ext != ".nc" && ext != ".gcode" && ext != ".ngc") continue;
        SCOPED_TRACE(e.path().filename().string());
        for (std::size_t chunk : {std::size_t{7}, std::size_t{4096}, LineBlocks::kDefaultChunk})
            compare(e.path().string(), chunk);
    }
}

TEST_F(NcStream, BlocksEndAtLineEnds) {
    const std::string bytes = "ab\r\ncd\ref\n\ngh";
    const std::string src = file(bytes);
    for (std::size_t chunk = 1; chunk <= bytes.size() + 1; ++chunk) {
        SCOPED_TRACE(chunk);
        LineBlocks blocks(src, chunk);
        std::string joined;
        std::string_view block;
        std::vector<std::string> seen;
        while (blocks.next(block)) {
            seen.emplace_back(block);
            joined += block;
        }
        EXPECT_EQ(joined, bytes);
        for (std::size_t k = 0; k + 1 < seen.size(); ++k) {
            const std::string& s = seen[k];
            EXPECT_TRUE(s.back() == '\n' || s.back() == '\r') << s;
            EXPECT_FALSE(s.back() == '\r' && seen[k + 1].front() == '\n') << "CR LF split";
        }
        blocks.rewind();
        ASSERT_TRUE(blocks.next(block));
        EXPECT_EQ(block.front(), 'a');
    }
}

TEST_F(NcStream, UnreadableSourcesAreReadErrors) {
    ScanOptions options;
    try {
        scanFile(dir_.string(), options);  // a folder
        FAIL() << "no error";
    } catch (const ScanError& e) {
        EXPECT_EQ(e.stage(), ScanError::Stage::ReadSource);
    }
    try {
        exportFile("; h\n", (dir_ / "gone.gcode").string(), dir_.string(), (dir_ / "out.gcode").string());
        FAIL() << "no error";
    } catch (const ScanError& e) {
        EXPECT_EQ(e.stage(), ScanError::Stage::ReadTempCopy);
    }
    EXPECT_FALSE(fs::exists(dir_ / "out.gcode"));
}

}  // namespace
}  // namespace lumaret::nc

namespace lumaret::nc {
namespace {

TEST(NcMessages, DisplayMessagesAddNothingToTheBounds) {
    for (const char* job : {"G0 X1 Y1\nM117 Box 200x300\nN5 M118 X90 Y-90\n", "G0 X1 Y1\r\nM117 Box 200x300\r\n"}) {
        const ScanResult r = scanBytes(job);
        EXPECT_EQ(r.header, "; Orvane Bounds: X0 Y0 to X1.0 Y1.0\n") << job;
        EXPECT_EQ(r.passedOver, 0u) << job;
    }
}

}  // namespace
}  // namespace lumaret::nc
