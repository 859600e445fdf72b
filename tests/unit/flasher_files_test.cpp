// What a write job makes of its files, against the simulated ROM behind the fake link:
// HEX files and several images land at their addresses, files that cannot be written
// as asked are refused before the port is opened, and the last line says honestly
// whether the chip was reset.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "esp_image_fixtures.h"
#include "firmware/firmware_file.h"
#include "flasher/flasher_run.h"
#include "flasher_fakes.h"
#include "flasher_test_support.h"
#include "intel_hex_writer.h"

namespace lumaret {
namespace {

using namespace flasher_test;
using hex_test::intelHexText;

// The fake board seen through what the flasher did to its link.
class WatchedLink final : public LoaderLink {
public:
    WatchedLink(LoaderLink& inner, bool modemLines) : inner_(inner), modemLines_(modemLines) {}
    void open(const std::string& name, int baud) override {
        ++opens;
        inner_.open(name, baud);
    }
    void write(const Bytes& bytes) override {
        ++writes;
        inner_.write(bytes);
    }
    Bytes readSome(std::chrono::milliseconds timeout) override { return inner_.readSome(timeout); }
    void flushInput() override { inner_.flushInput(); }
    void setBaud(int baud) override { inner_.setBaud(baud); }
    void setDtrRts(bool dtr, bool rts) override { inner_.setDtrRts(dtr, rts); }
    void setDtr(bool asserted) override { inner_.setDtr(asserted); }
    void setRts(bool asserted) override {
        if (asserted) ++resets;
        inner_.setRts(asserted);
    }
    bool modemLinesWork() const override { return modemLines_; }

    int opens = 0;
    int writes = 0;
    int resets = 0;  // EN pulled low

private:
    LoaderLink& inner_;
    bool modemLines_;
};

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes image(std::size_t size, unsigned seed, bool magic) {
    Bytes b = randomBytes(size, seed);
    b[0] = magic ? 0xE9 : 0x12;
    return b;
}

// A file of the job: binary content, or HEX runs written as a .hex file.
struct JobFile {
    std::string address;
    Bytes content;
    std::vector<HexRun> runs;
    const char* suffix = ".bin";
};

JobFile bin(const char* address, Bytes content) { return {address, std::move(content), {}, ".bin"}; }
JobFile hex(std::vector<HexRun> runs, const char* address = "0x0", const char* suffix = ".hex") {
    return {address, bytesOf(intelHexText(runs)), std::move(runs), suffix};
}

struct Job {
    std::vector<std::unique_ptr<TempFile>> files;
    std::vector<std::string> args;
    std::string path(std::size_t i) const { return files[i]->path(); }
};

Job makeJob(const std::vector<JobFile>& files, const std::string& after = "no_reset",
            const std::string& size = "4MB") {
    Job job;
    job.args = {"--port", "/dev/fake-esp32", "--baud", "921600", "--after", after, "write_flash",
                "--flash_size", size, "--flash_mode", "dout"};
    for (const auto& f : files) {
        job.files.push_back(std::make_unique<TempFile>(f.content, f.suffix));
        job.args.push_back(f.address);
        job.args.push_back(job.files.back()->path());
    }
    return job;
}

std::size_t linesWith(const Outcome& run, const std::string& part) {
    return std::count_if(run.writes.begin(), run.writes.end(),
                         [&](const std::string& w) { return w.find(part) != std::string::npos; });
}

struct Written {
    Outcome run;
    Bytes flash;
};

Written runJob(const Job& job, bool modemLines = false) {
    FakeClock clock;
    FakeBoardLink board(clock);
    WatchedLink link(board, modemLines);
    Written w;
    w.run = capture([&] { runWriteOrErase(job.args, 1, link, clock); });
    w.flash = board.rom().flash();
    return w;
}

TEST(FlasherFiles, ImagesLandAtTheirAddresses) {
    struct Case {
        const char* name;
        std::vector<JobFile> files;
        std::size_t magicWarnings;
    };
    const Bytes app = image(70000, 1, true);
    const Bytes data = image(5000, 2, false);
    const std::vector<Case> cases = {
        {"HEX runs under linear addresses, two sharing a sector",
         {hex({{0x0, app}, {0x20000, randomBytes(100, 3)}, {0x20200, randomBytes(33, 4)}, {0x3F0000, data}})},
         0},
        {"upper-case name, data image at 0x0",
         {hex({{0x0, data}, {0x8000, randomBytes(4096, 5)}}, "0x0", ".HEX")},
         1},
        {"binaries given out of address order", {bin("0x30000", app), bin("0x20000", data), bin("0x0", app)}, 0},
        {"a binary and a HEX file, the binary not an image",
         {bin("0x0", data), hex({{0x9000, randomBytes(64, 6)}, {0x100000, app}})},
         1},
        {"an empty binary beside an image", {bin("0x0", app), bin("0x200000", {})}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Job job = makeJob(c.files);
        const Written w = runJob(job);
        ASSERT_EQ(w.run.kind, Kind::None) << w.run.error;
        expectTaggedLines(w.run, "Panel-1 ");

        // Exactly the data, 0xFF everywhere else.
        Bytes expected(w.flash.size(), 0xFF);
        std::vector<std::uint32_t> starts;  // where each written image begins
        for (std::size_t i = 0; i < c.files.size(); ++i) {
            const JobFile& f = c.files[i];
            std::vector<HexRun> runs = f.runs;
            if (runs.empty()) runs.push_back({std::uint32_t(std::stoul(f.address, nullptr, 0)), f.content});
            // A file's runs that share a sector are written as one image.
            std::int64_t lastSector = -1;
            for (const auto& r : runs) {
                if (r.data.empty()) continue;
                std::copy(r.data.begin(), r.data.end(), expected.begin() + r.address);
                if (std::int64_t(r.address / 0x1000) > lastSector) starts.push_back(r.address);
                lastSector = (r.address + r.data.size() - 1) / 0x1000;
            }
        }
        EXPECT_TRUE(w.flash == expected);

        // One verified write per image, in address order, each with its own rising progress.
        std::vector<std::uint32_t> order;
        int percent = -1;
        for (const auto& line : w.run.writes) {
            if (line.find("Flash will be erased from 0x") != std::string::npos) {
                order.push_back(std::stoul(line.substr(line.find("0x")), nullptr, 16));
                percent = -1;
            }
            if (line.find("Writing at") != std::string::npos) {
                const int now = std::stoi(line.substr(line.find('(') + 1));
                EXPECT_GT(now, percent) << line;
                percent = now;
            }
            if (line.find("Hash of data verified.") != std::string::npos) {
                EXPECT_EQ(percent, 100);
            }
        }
        std::sort(starts.begin(), starts.end());
        EXPECT_EQ(order, starts);
        EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
        EXPECT_EQ(linesWith(w.run, "Hash of data verified."), order.size());
        EXPECT_EQ(linesWith(w.run, ": no ESP32 image at 0x0 or at 0x1000 (not a firmware image); writing it anyway."),
                  c.magicWarnings);
    }
}

TEST(FlasherFiles, FilesThatCannotBeWrittenAreRefusedBeforeThePortIsOpened) {
    struct Case {
        const char* name;
        std::vector<JobFile> files;
        bool argumentError;
        std::vector<std::string> parts;  // "{0}", "{1}": the paths of the job's files
        std::string size = "4MB";
    };
    const Bytes app = image(8192, 1, true);
    JobFile badChecksum = hex({{0x0, app}});
    std::string text(badChecksum.content.begin(), badChecksum.content.end());
    text[text.find('\n', text.find('\n') + 1) - 1] ^= 1;  // the second record's last digit
    badChecksum.content = bytesOf(text);
    JobFile truncated = hex({{0x0, app}});
    truncated.content.resize(truncated.content.size() - 12);  // the end-of-file record is gone

    const std::vector<Case> cases = {
        {"HEX checksum", {bin("0x10000", app), badChecksum}, false, {"{1} line 2: checksum 0x"}},
        {"HEX without its end", {truncated}, false, {"{0} line ", "ends without an end-of-file record"}},
        {"HEX at an address of its own", {hex({{0x0, app}}, "0x1000")}, true,
         {"{0} carries its own addresses: give it at 0x0, not 0x1000"}},
        {"missing file", {bin("0x0", app), {"0x10000", {}, {}, "/../none.bin"}}, false,
         {"Could not read firmware file "}},
        {"binary off a sector", {bin("0x0", app), bin("0x10010", app)}, false,
         {"Flash address 0x00010010 of {1} is not 4 KB aligned."}},
        {"HEX run off a sector", {hex({{0x0, app}, {0x10010, app}})}, false,
         {"{0}: data at 0x00010010 does not start on a 4 KB flash sector; writing it would erase "
          "0x00010000..0x0001000f, which the file does not hold."}},
        {"two binaries overlap", {bin("0x0", app), bin("0x1000", app)}, false,
         {"{0} (0x00000000..0x00001fff) and {1} (0x00001000..0x00002fff) overlap at 0x00001000..0x00001fff."}},
        {"a binary inside a HEX run", {hex({{0x0, image(0x20000, 3, true)}}), bin("0x8000", app)}, false,
         {"{0} (0x00000000..0x0001ffff) and {1} (0x00008000..0x00009fff) overlap at 0x00008000..0x00009fff."}},
        {"beyond the flash size given", {bin("0x1000", app), bin("0x1FF000", app)}, false,
         {"File {1} (length 8192) at offset 0x1ff000 will not fit in 2097152 bytes of flash."}, "2MB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Job job = makeJob(c.files, "no_reset", c.size);
        FakeClock clock;
        FakeBoardLink board(clock);
        WatchedLink link(board, false);
        bool argumentError = false;
        Outcome run = capture([&] {
            try {
                runWriteOrErase(job.args, 1, link, clock);
            } catch (const ArgumentError&) {
                argumentError = true;
                throw;
            }
        });
        ASSERT_EQ(run.kind, Kind::Fatal);
        EXPECT_EQ(argumentError, c.argumentError) << run.error;
        for (std::string part : c.parts) {
            for (std::size_t i = 0; i < job.files.size(); ++i) {
                const std::string mark = "{" + std::to_string(i) + "}";
                for (auto at = part.find(mark); at != std::string::npos; at = part.find(mark))
                    part.replace(at, mark.size(), job.path(i));
            }
            EXPECT_NE(run.error.find(part), std::string::npos) << run.error << "\nwanted: " << part;
        }
        EXPECT_EQ(link.opens, 0);
        EXPECT_EQ(link.writes, 0);
        EXPECT_TRUE(board.commandsSeen().empty());
        EXPECT_TRUE(run.writes.empty()) << run.writes.front();
    }
}

TEST(FlasherFiles, TheLastLineSaysWhetherTheChipWasReset) {
    const std::string noLine = "Panel-1 The port has no RTS line: the chip was not reset. "
                               "Press the board's EN/RESET button to ";
    struct Case {
        const char* name;
        std::string after;
        bool erase;
        bool modemLines;
        std::string last;
        int resets;
    };
    const std::vector<Case> cases = {
        {"written, no modem lines", "hard_reset", false, false, noLine + "start the new firmware.\n", 0},
        {"erased, no modem lines", "hard_reset", true, false, noLine + "restart it.\n", 0},
        {"written, modem lines", "hard_reset", false, true, "Panel-1 Hard resetting via RTS pin...\n", 1},
        {"staying in the loader", "no_reset", false, false, "Panel-1 Staying in bootloader.\n", 0},
    };
    const Bytes app = image(4096, 7, true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Job job = makeJob({bin("0x0", app)}, c.after);
        if (c.erase) job.args = {"--port", "/dev/fake-esp32", "--after", c.after, "erase_flash"};
        FakeClock clock;
        FakeBoardLink board(clock);
        WatchedLink link(board, c.modemLines);
        const Outcome run = capture([&] { runWriteOrErase(job.args, 1, link, clock); });
        ASSERT_EQ(run.kind, Kind::None) << run.error;
        ASSERT_GE(run.writes.size(), 2u);
        EXPECT_EQ(run.writes[run.writes.size() - 2], "Panel-1 Leaving...\n");
        EXPECT_EQ(run.writes.back(), c.last);
        EXPECT_EQ(linesWith(run, "Hard resetting"), c.last.find("Hard resetting") != std::string::npos ? 1u : 0u);
        EXPECT_EQ(link.resets, c.resets);
    }
}


// Firmware as real builds ship it: written when sound, refused before the port opens when
// it is for another chip or corrupt, refused after connecting when the chip's revision or
// flash size is out of its range; --force writes anyway with one warning line.
TEST(FlasherFiles, RealFirmwareIsCheckedBeforeAndAfterConnecting) {
    using namespace fixtures;
    ImageRecipe future;
    future.minRevision = 9900;  // v99.0: no chip is that new
    auto big = defaultPartitions();
    big.push_back({1, 0x82, 0x400000, 0x100000, "spiffs"});  // ends at 5 MB
    struct Case {
        const char* name;
        std::vector<JobFile> files;
        bool force;
        std::string size;
        bool written;
        int opens;  // 0: refused before the port was opened
        std::vector<std::string> says;  // in the error, or in the warning when forced
    };
    const Bytes merged = mergedImage();
    const std::vector<Case> cases = {
        {"merged at 0x0", {bin("0x0", merged)}, false, "4MB", true, 1, {}},
        {"three files", {bin("0x1000", bootloaderImage()), bin("0x8000", partitionTable()), bin("0x10000", appImage())},
         false, "detect", true, 1, {}},
        {"Intel HEX of a merged image", {hex({{0x0, merged}})}, false, "4MB", true, 1, {}},
        {"S3 image", {bin("0x0", mergedS3Image())}, false, "4MB", false, 0,
         {"an image for ESP32-S3 at 0x0", "these boards are ESP32", "Nothing was written"}},
        {"S3 image, forced", {bin("0x0", mergedS3Image())}, true, "4MB", true, 1,
         {"Warning: ", "ESP32-S3", "writing it anyway (--force)."}},
        {"bad checksum", {bin("0x0", mergedImage(bootloaderImage(), partitionTable(), [] {
             Bytes a = appImage();
             a[0x3000] ^= 1;
             return a;
         }()))}, false, "4MB", false, 0, {"checksum", "0x10000"}},
        {"revision out of range", {bin("0x0", mergedImage(bootloaderImage(), partitionTable(), appImage(40000, future)))},
         false, "4MB", false, 1, {"needs chip revision v99.0 or later; this chip is v"}},
        {"revision out of range, forced",
         {bin("0x0", mergedImage(bootloaderImage(), partitionTable(), appImage(40000, future)))}, true, "4MB", true, 1,
         {"Warning: the app at 0x10000 needs chip revision v99.0"}},
        {"table beyond the flash said", {bin("0x0", mergedImage(bootloaderImage(), partitionTable(big)))}, false,
         "4MB", false, 0, {"needs 5MB of flash", "the flash holds 4MB"}},
        {"table beyond the flash detected", {bin("0x0", mergedImage(bootloaderImage(), partitionTable(big)))}, false,
         "detect", false, 1, {"needs 5MB of flash", "the flash holds 4MB"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Job job = makeJob(c.files, "no_reset", c.size);
        if (c.force) job.args.push_back("--force");
        FakeClock clock;
        FakeBoardLink board(clock);
        WatchedLink link(board, false);
        const Outcome run = capture([&] { runWriteOrErase(job.args, 1, link, clock); });
        EXPECT_EQ(link.opens, c.opens);
        const Bytes flash = board.rom().flash();
        // Written, it boots; an S3 image forced onto the board does not.
        const bool s3 = std::string(c.name).rfind("S3", 0) == 0;
        EXPECT_EQ(bootReport(flash).boots, c.written && !s3) << bootReport(flash).text;
        if (c.written) {
            ASSERT_EQ(run.kind, Kind::None) << run.error;
            EXPECT_EQ(linesWith(run, "Warning: "), c.force ? 1u : 0u);
        } else {
            ASSERT_EQ(run.kind, Kind::Fatal);
            EXPECT_TRUE(std::all_of(flash.begin(), flash.end(), [](std::uint8_t b) { return b == 0xFF; }));
        }
        for (const auto& part : c.says) {
            const bool found = c.written ? linesWith(run, part) == 1 : run.error.find(part) != std::string::npos;
            EXPECT_TRUE(found) << part << "\n" << run.error;
        }
    }
}

}  // namespace
}  // namespace lumaret
