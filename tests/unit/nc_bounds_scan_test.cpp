// The bounds scan, the temporary copy, the export and lumaret-cli nc-bounds, on real
// files in a scratch folder.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "nctool/bounds_scan.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace lumaret::nc {
namespace {

using test::readAll;
using test::writeAll;

std::string lines(std::size_t n, const std::string& line) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += line;
    return s;
}

struct Recorder : ProgressObserver {
    std::vector<std::string> texts;
    void progress(std::size_t i, std::size_t n) override { texts.push_back(progressText(i, n)); }
};

class NcScan : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("nc_scan_test_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        temp_ = (dir_ / "tempfile.gcode").string();
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string file(const std::string& name, const std::string& bytes) {
        const fs::path p = dir_ / name;
        writeAll(p, bytes);
        return p.string();
    }
    ScanResult scan(const std::string& bytes, ProgressObserver* obs = nullptr) {
        return scanFile(file("job.nc", bytes), temp_, obs);
    }
    std::vector<fs::path> leftovers() const {
        std::vector<fs::path> parts;
        for (const auto& e : fs::directory_iterator(dir_))
            if (e.path().filename().string().find(".part-") != std::string::npos) parts.push_back(e.path());
        return parts;
    }

    fs::path dir_;
    std::string temp_;
};

TEST_F(NcScan, EmptyFileGivesTheZeroHeader) {
    Recorder rec;
    const ScanResult r = scan("", &rec);
    ASSERT_EQ(r.outcome, ScanResult::Outcome::Scanned);
    EXPECT_EQ(r.header, "; Orvane Bounds: X0 Y0 to X0 Y0\n");
    EXPECT_EQ(boundsLabel(r.bounds), "; Orvane Bounds: X0  Y0  to  X0  Y0");
    EXPECT_EQ(r.lines, 0u);
    EXPECT_TRUE(rec.texts.empty());
    EXPECT_EQ(readAll(temp_), "");
}

TEST_F(NcScan, ExtentsStartAtWholeZero) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string header;
    };
    const Case cases[] = {
        {"all positive", "G0 X10 Y20\nG1 X120 Y80.25\n", "; Orvane Bounds: X0 Y0 to X120.0 Y80.25\n"},
        {"negative", "G0 X-5.5 Y3\nG1 X120 Y80.25\n", "; Orvane Bounds: X-5.5 Y0 to X120.0 Y80.25\n"},
        {"zeros never replace", "G1 X0 Y0\nG1 X0.0 Y-0\nG1 X-0 Y5\n", "; Orvane Bounds: X0 Y0 to X0 Y5.0\n"},
        {"all negative", "G1 X-1 Y-2\nG1 X-3 Y-0.5\n", "; Orvane Bounds: X-3.0 Y-2.0 to X0 Y0\n"},
        {"comment lines add nothing", "G1 X10 ;move\nG1 X5 Y1\n; X900\n", "; Orvane Bounds: X0 Y0 to X5.0 Y1.0\n"},
        {"case of the letters", "g1 x7 y-2\nG1 X3 Y9\n", "; Orvane Bounds: X0 Y-2.0 to X7.0 Y9.0\n"},
        {"exponent form", "G1 X1e16 Y0.00001\n", "; Orvane Bounds: X0 Y0 to X1e+16 Y1e-05\n"},
    };
    for (const auto& c : cases) {
        const ScanResult r = scan(c.bytes);
        ASSERT_EQ(r.outcome, ScanResult::Outcome::Scanned) << c.name;
        EXPECT_EQ(r.header, c.header) << c.name;
        EXPECT_EQ(scanBytes(c.bytes).header, c.header) << c.name;
    }
}

TEST_F(NcScan, LabelSpacesEachSeparatorTwice) {
    const ScanResult r = scan("G0 X-5.5 Y3\nG1 X120 Y80.25\n");
    EXPECT_EQ(boundsLabel(r.bounds), "; Orvane Bounds: X-5.5  Y0  to  X120.0  Y80.25");
}

TEST_F(NcScan, BoundsInTheFirstTenLinesOnly) {
    const std::string nine = lines(9, "G1 X1 Y1\n");
    ScanResult r = scan(nine + "; Old BOUNDS here\r\nG1 X50\n");
    ASSERT_EQ(r.outcome, ScanResult::Outcome::AlreadyConverted);
    EXPECT_EQ(r.foundLine, "; Old BOUNDS here\n");  // as read, end as LF
    EXPECT_EQ(readAll(temp_), "");                   // nothing copied

    r = scan(nine + "G1 X2\n; bounds in line 11\n");
    ASSERT_EQ(r.outcome, ScanResult::Outcome::Scanned);
    EXPECT_EQ(r.header, "; Orvane Bounds: X0 Y0 to X2.0 Y1.0\n");

    r = scan("G1 X1\nG1 Y2 (boundsless)");  // a last line without an end
    ASSERT_EQ(r.outcome, ScanResult::Outcome::AlreadyConverted);
    EXPECT_EQ(r.foundLine, "G1 Y2 (boundsless)");

    r = scan("G1 X1\nG1 Y2\n");  // fewer than ten lines, none with the word
    EXPECT_EQ(r.outcome, ScanResult::Outcome::Scanned);
}

TEST_F(NcScan, AnExportedFileIsRecognisedWhenScannedAgain) {
    const std::string src = file("job.nc", "G0 X10 Y20\nG1 X-3\n");
    const ScanResult first = scanFile(src, temp_);
    const std::string out = (dir_ / "out.nc").string();
    exportFile(first.header, temp_, src, out);
    const ScanResult again = scanFile(out, temp_);
    ASSERT_EQ(again.outcome, ScanResult::Outcome::AlreadyConverted);
    EXPECT_EQ(again.foundLine, first.header);
}

TEST_F(NcScan, LineEndsCrLfAndCrAllRead) {
    const std::string body[] = {"G0 X10 Y20", "G1 X-3 Y4.5", "M5", "G1 Y-1"};
    const std::string expectedCopy = "G0 X10 Y20\nG1 X-3 Y4.5\nM5\nG1 Y-1";
    for (const std::string eol : {"\n", "\r\n", "\r"}) {
        std::string bytes;
        for (std::size_t i = 0; i < 4; ++i) bytes += body[i] + (i < 3 ? eol : "");
        const ScanResult r = scan(bytes);
        EXPECT_EQ(r.header, "; Orvane Bounds: X-3.0 Y-1.0 to X10.0 Y20.0\n");
        EXPECT_EQ(r.lines, 4u);
        EXPECT_EQ(readAll(temp_), expectedCopy);  // every end as the platform's; the last stays open
    }
    // Mixed ends, and an empty line between CR and LF pairs.
    const ScanResult r = scan("G1 X1\r\n\rG1 X2\n\nG1 X3\r");
    EXPECT_EQ(r.lines, 5u);
    EXPECT_EQ(readAll(temp_), "G1 X1\n\nG1 X2\n\nG1 X3\n");
}

TEST_F(NcScan, TheCopyKeepsEveryByteOfEveryLine) {
    // GB2312 text, Latin-1 bytes and a NUL: never refused, copied as read.
    const std::string bytes = std::string("(\xb2\xe2\xca\xd4) G1 X5 Y6\n") + "G1 X7 (\xe9)\n" +
                              std::string("M5 ", 3) + std::string(1, '\0') + "\n";
    const ScanResult r = scan(bytes);
    EXPECT_EQ(r.header, "; Orvane Bounds: X0 Y0 to X7.0 Y6.0\n");
    EXPECT_EQ(readAll(temp_), bytes);
}

TEST_F(NcScan, ProgressAtEveryTenThousandthLine) {
    struct Case {
        std::size_t n;
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {1, {"0.0"}},
        {10000, {"0.0"}},
        {10001, {"0.0", "99.9900009999"}},
        {25000, {"0.0", "40.0", "80.0"}},
    };
    for (const auto& c : cases) {
        for (const std::string eol : {"\n", "\r\n"}) {
            Recorder rec;
            scan(lines(c.n, "G1 X1 Y1" + eol), &rec);
            EXPECT_EQ(rec.texts, c.texts) << c.n;
        }
    }
}

// A big LF job is read in parts on several threads; a CR LF job line by line. Both
// must give the same extents, passed-over lines and progress.
TEST_F(NcScan, BigJobsReadInPartsAgreeWithLineByLine) {
    std::string lf;
    for (int i = 0; i < 260000; ++i) {
        if (i == 150000) lf += "G1 Xbad\n";
        if (i == 200001) lf += "G1 Y-7.25 X-0.5\n";
        lf += "G1 X" + std::to_string(i % 977) + "." + std::to_string(i % 10) + " Y" + std::to_string(i % 313) + "\n";
    }
    lf += "G1 X1000.125";  // the last line, without an end
    std::string crlf;
    for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);

    Recorder lfProgress, crlfProgress;
    const ScanResult a = scan(lf, &lfProgress);
    const ScanResult b = scan(crlf, &crlfProgress);
    EXPECT_EQ(a.header, "; Orvane Bounds: X-0.5 Y-7.25 to X1000.125 Y312.0\n");
    EXPECT_EQ(a.header, b.header);
    EXPECT_EQ(a.lines, 260003u);
    EXPECT_EQ(a.lines, b.lines);
    EXPECT_EQ(a.passedOver, 1u);
    EXPECT_EQ(a.firstPassedOver, 150001u);
    EXPECT_EQ(b.firstPassedOver, a.firstPassedOver);
    EXPECT_EQ(lfProgress.texts.size(), 27u);
    EXPECT_EQ(lfProgress.texts, crlfProgress.texts);
    EXPECT_EQ(readAll(temp_), lf);
}

TEST_F(NcScan, PassedOverLinesAreCountedWithTheFirstLineNumber) {
    const ScanResult r = scan("G1 X1\nG1 X 4\nG1 Xabc\n$X\nG1 Y-\n(x) G1\n");
    EXPECT_EQ(r.header, "; Orvane Bounds: X0 Y0 to X4.0 Y0\n");
    EXPECT_EQ(r.passedOver, 2u);
    EXPECT_EQ(r.firstPassedOver, 3u);
}

TEST_F(NcScan, MissingSourceLeavesAnEmptyCopy) {
    writeAll(temp_, "old copy\n");
    const ScanResult r = scanFile((dir_ / "nothing.nc").string(), temp_);
    EXPECT_EQ(r.outcome, ScanResult::Outcome::SourceMissing);
    EXPECT_EQ(readAll(temp_), "");
}

TEST_F(NcScan, UnreadableSourceAndUnwritableCopyAreErrors) {
    fs::create_directories(dir_ / "folder.nc");
    try {
        scanFile((dir_ / "folder.nc").string(), temp_);
        FAIL() << "a folder was read";
    } catch (const ScanError& e) {
        EXPECT_EQ(e.stage(), ScanError::Stage::ReadSource);
        EXPECT_EQ(e.path(), (dir_ / "folder.nc").string());
        EXPECT_FALSE(e.reason().empty());
    }
    const std::string src = file("job.nc", "G1 X1\n");
    try {
        scanFile(src, (dir_ / "no" / "such" / "tempfile.gcode").string());
        FAIL() << "wrote into a missing folder";
    } catch (const ScanError& e) {
        EXPECT_EQ(e.stage(), ScanError::Stage::WriteTempCopy);
    }
}

class NcExport : public NcScan {};

TEST_F(NcExport, HeaderThenTheCopy) {
    const std::string src = file("job.nc", "G0 X10 Y20\r\nG1 X-3\r\n");
    const ScanResult r = scanFile(src, temp_);
    const std::string out = (dir_ / "ncfile").string();
    const ExportResult e = exportFile(r.header, temp_, src, out);
    EXPECT_TRUE(e.withBody);
    EXPECT_EQ(readAll(out), "; Orvane Bounds: X-3.0 Y0 to X10.0 Y20.0\nG0 X10 Y20\nG1 X-3\n");
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(NcExport, OntoTheScannedFileItself) {
    const std::string original = "G0 X10 Y20\nG1 X-3";
    const std::string src = file("job.nc", original);
    const ScanResult r = scanFile(src, temp_);
    exportFile(r.header, temp_, src, src);
    EXPECT_EQ(readAll(src), r.header + original);
    EXPECT_EQ(scanFile(src, temp_).outcome, ScanResult::Outcome::AlreadyConverted);
}

TEST_F(NcExport, AfterTheSourceWasDeletedOnlyTheHeader) {
    const std::string src = file("job.nc", "G0 X10 Y20\n");
    const ScanResult r = scanFile(src, temp_);
    fs::remove(src);
    const std::string out = (dir_ / "out.nc").string();
    const ExportResult e = exportFile(r.header, temp_, src, out);
    EXPECT_FALSE(e.withBody);
    EXPECT_EQ(readAll(out), r.header);
    // Onto the deleted file's own path the body comes back from the copy.
    exportFile(r.header, temp_, src, src);
    EXPECT_EQ(readAll(src), r.header + "G0 X10 Y20\n");
}

TEST_F(NcExport, ProgressAndPermissionsOfAReplacedFile) {
    const std::string src = file("job.nc", lines(10001, "G1 X1\n"));
    const ScanResult r = scanFile(src, temp_);
    const std::string out = file("out.nc", "previous\n");
    fs::permissions(out, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    Recorder rec;
    const ExportResult e = exportFile(r.header, temp_, src, out, &rec);
    EXPECT_EQ(e.lines, 10001u);
    EXPECT_EQ(rec.texts, (std::vector<std::string>{"0.0", "99.9900009999"}));
    EXPECT_EQ(fs::status(out).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(readAll(out).size(), r.header.size() + 6 * 10001);
}

TEST_F(NcExport, FailuresLeaveTheDestinationAsItWas) {
    const std::string src = file("job.nc", "G0 X10 Y20\n");
    const ScanResult r = scanFile(src, temp_);
    const std::string out = file("out.nc", "keep me\n");

    fs::remove(temp_);  // the temporary copy is gone
    try {
        exportFile(r.header, temp_, src, out);
        FAIL();
    } catch (const ScanError& e) {
        EXPECT_EQ(e.stage(), ScanError::Stage::ReadTempCopy);
    }
    EXPECT_EQ(readAll(out), "keep me\n");

    scanFile(src, temp_);
    fs::create_directories(dir_ / "a folder");
    try {
        exportFile(r.header, temp_, src, (dir_ / "a folder").string());
        FAIL();
    } catch (const ScanError& e) {
        EXPECT_EQ(e.stage(), ScanError::Stage::WriteDestination);
    }
    try {
        exportFile(r.header, temp_, src, (dir_ / "missing" / "out.nc").string());
        FAIL();
    } catch (const ScanError& e) {
        EXPECT_EQ(e.stage(), ScanError::Stage::WriteDestination);
    }
    EXPECT_TRUE(leftovers().empty());
}

// A write that fails half-way (the file size limit stands in for a full disk, and
// holds for root too): the old destination stays whole and no partial file remains.
TEST_F(NcExport, AWriteFailingHalfWayLeavesTheDestinationWhole) {
    const std::string src = file("job.nc", lines(20000, "G1 X12.345 Y67.890 S1000\n"));
    const ScanResult r = scanFile(src, temp_);
    const std::string out = file("out.nc", "the user's file\n");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim{64 * 1024, 64 * 1024};
        setrlimit(RLIMIT_FSIZE, &lim);
        try {
            exportFile(r.header, temp_, src, out);
        } catch (const ScanError& e) {
            _exit(e.stage() == ScanError::Stage::WriteDestination ? 0 : 3);
        } catch (...) {
            _exit(4);
        }
        _exit(5);  // reported as done
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readAll(out), "the user's file\n");
    EXPECT_TRUE(leftovers().empty());
}

// Two toolkits started from the same folder: each scan has a copy of its own, so when
// both have scanned before either exports, each export still carries its own job.
TEST_F(NcExport, TwoProcessesFromOneFolderKeepTheirOwnJobs) {
    const std::string jobs[2] = {lines(3000, "G1 X11 Y12\n"), lines(2000, "G1 X-21 Y22 S5\n")};
    int scanned[2][2], go[2][2];
    pid_t pids[2];
    for (int k = 0; k < 2; ++k) {
        ASSERT_EQ(pipe(scanned[k]), 0);
        ASSERT_EQ(pipe(go[k]), 0);
        const std::string src = file("job" + std::to_string(k) + ".nc", jobs[k]);
        const std::string out = (dir_ / ("out" + std::to_string(k) + ".nc")).string();
        pids[k] = fork();
        ASSERT_GE(pids[k], 0);
        if (pids[k] == 0) {
            const std::string copy = newTempCopyPath(dir_.string());
            const ScanResult r = scanFile(src, copy);
            char c = 's';
            if (write(scanned[k][1], &c, 1) != 1) _exit(3);
            if (read(go[k][0], &c, 1) != 1) _exit(4);  // both have scanned
            try {
                exportFile(r.header, copy, src, out, nullptr, LineBlocks::kDefaultChunk, &*r.copyStamp);
            } catch (...) {
                _exit(5);
            }
            _exit(0);
        }
        close(scanned[k][1]);
        close(go[k][0]);
    }
    for (int k = 0; k < 2; ++k) {
        char c = 0;
        EXPECT_EQ(read(scanned[k][0], &c, 1), 1) << "process " << k << " did not scan";
    }
    for (int k = 0; k < 2; ++k) {
        const char c = 'g';
        EXPECT_EQ(write(go[k][1], &c, 1), 1);
        close(go[k][1]);
        close(scanned[k][0]);
    }
    for (int k = 0; k < 2; ++k) {
        int status = 0;
        ASSERT_EQ(waitpid(pids[k], &status, 0), pids[k]);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "process " << k;
    }
    EXPECT_EQ(readAll(dir_ / "out0.nc"), "; Orvane Bounds: X0 Y0 to X11.0 Y12.0\n" + jobs[0]);
    EXPECT_EQ(readAll(dir_ / "out1.nc"), "; Orvane Bounds: X-21.0 Y0 to X0 Y22.0\n" + jobs[1]);
}

TEST_F(NcExport, ACopyChangedAfterItsScanIsRefused) {
    const std::string src = file("job.nc", "G0 X10 Y20\nG1 X-3\n");
    const ScanResult r = scanFile(src, temp_);
    ASSERT_TRUE(r.copyStamp);
    EXPECT_NE(newTempCopyPath(dir_.string()), newTempCopyPath(dir_.string()));
    const std::string out = file("out.nc", "keep me\n");
    writeAll(temp_, "G1 X999 Y999\n");  // another job's body
    try {
        exportFile(r.header, temp_, src, out, nullptr, LineBlocks::kDefaultChunk, &*r.copyStamp);
        FAIL() << "exported a body that is not the scanned file's";
    } catch (const ScanError& e) {
        EXPECT_EQ(e.stage(), ScanError::Stage::ReadTempCopy);
        EXPECT_EQ(e.path(), temp_);
    }
    EXPECT_EQ(readAll(out), "keep me\n");
    EXPECT_TRUE(leftovers().empty());
}

TEST(NcChooser, StartFolderIsThePathsFolderOrHome) {
    const fs::path dir = fs::temp_directory_path();
    EXPECT_EQ(chooserStartFolder(dir.string()), dir.string());
    const fs::path f = dir / ("nc_chooser_" + std::to_string(getpid()) + ".nc");
    writeAll(f, "x");
    EXPECT_EQ(fs::path(chooserStartFolder(f.string())), fs::absolute(f).parent_path());
    fs::remove(f);
    const char* home = std::getenv("HOME");
    EXPECT_EQ(chooserStartFolder("选择文件"), home ? home : "");
    EXPECT_EQ(chooserStartFolder(""), home ? home : "");
}

// lumaret-cli nc-bounds, run as a child process with its output captured.
struct CliRun {
    int status = -1;
    std::string out;
};

CliRun runCli(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        std::vector<char*> argv{const_cast<char*>(LUMARET_CLI), const_cast<char*>("nc-bounds")};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(LUMARET_CLI, argv.data());
        _exit(127);
    }
    close(fds[1]);
    CliRun run;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) run.out.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

class NcCli : public NcScan {};

TEST_F(NcCli, PrintsAndExports) {
    const std::string src = file("job.nc", "G0 X-5.5 Y3\nG1 X120 Y80.25\n");
    CliRun run = runCli({src});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "; Orvane Bounds: X-5.5 Y0 to X120.0 Y80.25\n");

    const std::string out = (dir_ / "out.nc").string();
    run = runCli({src, "-o", out});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(readAll(out), "; Orvane Bounds: X-5.5 Y0 to X120.0 Y80.25\nG0 X-5.5 Y3\nG1 X120 Y80.25\n");

    run = runCli({out});  // already converted
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "; Orvane Bounds: X-5.5 Y0 to X120.0 Y80.25\nalready converted\n");

    run = runCli({src, "-o", src});  // onto itself
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(readAll(src), readAll(out));
}

TEST_F(NcCli, ErrorsAndUsage) {
    EXPECT_EQ(runCli({(dir_ / "missing.nc").string()}).status, 1);
    EXPECT_EQ(runCli({dir_.string()}).status, 1);
    EXPECT_EQ(runCli({}).status, 2);
    EXPECT_EQ(runCli({"a.nc", "-o"}).status, 2);
}

// The work-area check: exit 0 with a report, or 1 and nothing written with --strict;
// the area from --travel or from a parameter file's $130/$131.
TEST_F(NcCli, WorkAreaCheck) {
    const std::string inside = file("inside.nc", "G0 X10 Y10\nG1 X390 Y290\n");
    const std::string circle = file("circle.nc", "G0 X392 Y150\nG2 X392 Y150 I5 J0\n");  // reaches X402
    const std::string config = file("Config.nc", "$130=400.000 (X max travel)\n$131=300.000 (Y max travel)\n");
    const std::string out = (dir_ / "out.nc").string();
    struct Case {
        std::vector<std::string> args;
        int status;
        bool written;
    };
    const Case cases[] = {
        {{inside, "--travel", "400,300", "--strict", "-o", out}, 0, true},
        {{circle, "--travel", "400,300", "-o", out}, 0, true},
        {{circle, "--travel", "400,300", "--strict", "-o", out}, 1, false},
        {{circle, "--settings", config, "--strict", "-o", out}, 1, false},
        {{circle, "--travel", "410,300", "--strict", "-o", out}, 0, true},
        {{circle, "--strict"}, 2, false},
        {{circle, "--travel", "400"}, 2, false},
        {{circle, "--travel", "-4,300"}, 2, false},
        {{circle, "--travel", "400,300", "--settings", config}, 2, false},
        {{circle, "--settings", (dir_ / "missing.nc").string()}, 1, false},
        {{circle, "--settings", inside}, 1, false},  // no $130/$131 in it
    };
    for (const Case& c : cases) {
        std::string what;
        for (const auto& a : c.args) what += a + " ";
        fs::remove(out);
        const CliRun run = runCli(c.args);
        EXPECT_EQ(run.status, c.status) << what;
        EXPECT_EQ(fs::exists(out), c.written) << what;
    }
    EXPECT_EQ(runCli({circle}).out, "; Orvane Bounds: X0 Y0 to X402.0 Y155.0\n");
}

// Real jobs: the export is the header and the job with its line ends made native,
// and the exported job is recognised as converted.
TEST_F(NcScan, CorpusJobsExportWhole) {
    const fs::path corpus = LUMARET_CORPUS_DIR;
    if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
    int jobs = 0;
    for (const auto& e : fs::directory_iterator(corpus)) {
        const std::string ext = e.path().extension().string();
        if (ext != ".nc" && ext != ".gcode" && ext != ".ngc") continue;
        SCOPED_TRACE(e.path().filename().string());
        const std::string src = e.path().string();
        const ScanResult r = scanFile(src, temp_);
        if (r.outcome == ScanResult::Outcome::AlreadyConverted) continue;
        ASSERT_EQ(r.outcome, ScanResult::Outcome::Scanned);
        const std::string out = (dir_ / "out.nc").string();
        exportFile(r.header, temp_, src, out);
        std::string expected = readAll(src);
        std::string normal;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            if (expected[i] == '\r') {
                normal += '\n';
                if (i + 1 < expected.size() && expected[i + 1] == '\n') ++i;
            } else {
                normal += expected[i];
            }
        }
        EXPECT_EQ(readAll(out), r.header + normal);
        EXPECT_EQ(scanFile(out, temp_).outcome, ScanResult::Outcome::AlreadyConverted);
        ++jobs;
    }
    EXPECT_GT(jobs, 0);
}

}  // namespace
}  // namespace lumaret::nc
