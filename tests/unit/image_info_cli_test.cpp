// lumaret-cli image-info as a script runs it, on files shaped like real builds: what it
// prints for each layout, and the exit status and reason of every refused file.
#include <gtest/gtest.h>

#include "test_files.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli_runner.h"
#include "esp_image_fixtures.h"
#include "intel_hex_writer.h"

namespace lumaret {
namespace {

using namespace fixtures;
using test::CliRun;
using test::runCli;

class ImageInfoCli : public test::TempFolderTest {
protected:
    ImageInfoCli() : TempFolderTest("lumaret-image-info-") {}
};

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

TEST_F(ImageInfoCli, ReadsEveryFixture) {
    ImageRecipe newer;
    newer.minRevision = 301;
    const Bytes merged = mergedImage();
    Bytes badChecksum = merged;
    badChecksum[0x10000 + 0x3000] ^= 1;
    Bytes badDigest = merged;
    badDigest[0x10000 + appImage().size() - 3] ^= 1;
    Bytes badMd5 = merged;
    badMd5[0x8000 + 3 * 32 + 20] ^= 1;
    Bytes truncated = merged;
    truncated.resize(0x10000 + 20000);
    struct Case {
        const char* name;
        std::string content;
        std::vector<std::string> args;
        int status;
        std::vector<std::string> out;  // lines (or their starts) standard output must hold
        std::string err;               // part of the one line on standard error
    };
    const std::vector<Case> cases = {
        {"merged.bin", text(merged), {}, 0,
         {"merged.bin: merged, 0x0..0x", "Bootloader at 0x1000: ESP32, ", "  flash DIO, 4MB, 40MHz; chip revision v0.0 to v3.99",
          "Partition table at 0x8000: 3 entries, MD5 OK",
          "  nvs              data nvs      0x00009000 0x00006000 (24.0 KB)",
          "  phy_init         data phy      0x0000f000 0x00001000 (4.0 KB)",
          "  factory          app  factory  0x00010000 0x00100000 (1.0 MB)", "App at 0x10000: ESP32, ",
          "  project Grbl_ESP32", "  version 1.3a", "  built   2026-05-01 10:20:30", "  IDF     v4.4",
          "Would be written."},
         ""},
        {"app.bin", text(appImage()), {"--address", "0x10000"}, 0,
         {"app.bin: app, 0x10000..", "App at 0x10000: ESP32, ", "  checksum 0x", "  project Grbl_ESP32"}, ""},
        {"bootloader.bin", text(bootloaderImage()), {"--address", "0x1000"}, 0,
         {"bootloader.bin: bootloader, 0x1000..", "Bootloader at 0x1000: ESP32, "}, ""},
        {"old.bin", text(appImage()), {}, 0,
         {"old.bin: image at 0x0, 0x0..", "Image at 0x0: ESP32, ",
          "Note: the classic ESP32 starts its bootloader from 0x1000, not 0x0"},
         ""},
        {"s3.bin", text(mergedS3Image()), {}, 1, {"Refused."}, "an image for ESP32-S3 at 0x0"},
        {"truncated.bin", text(truncated), {}, 1, {"Refused."}, "cut short"},
        {"checksum.bin", text(badChecksum), {}, 1, {}, "checksum"},
        {"digest.bin", text(badDigest), {}, 1, {}, "SHA-256 digest"},
        {"md5.bin", text(badMd5), {}, 1, {"Partition table at 0x8000: 3 entries, MD5 does not match"}, "MD5"},
        {"newer.bin", text(mergedImage(bootloaderImage(), partitionTable(), appImage(40000, newer))), {}, 0,
         {"  flash DIO, 4MB, 40MHz; chip revision v3.1 to v3.99"}, ""},
        {"merged.hex", hex_test::intelHexText({{0, merged}}), {}, 0, {"merged.hex: merged, 0x0..0x"}, ""},
        {"data.bin", text(codeBytes(5000, 1)), {"--address", "0x300000"}, 0, {"data.bin: data, 0x300000..0x301388"}, ""},
        {"notes.bin", "hello", {}, 1, {}, "no ESP32 image at 0x0 or at 0x1000"},
        {"empty.bin", "", {}, 1, {"empty.bin: empty"}, "holds no data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = file(c.name, c.content);
        std::vector<std::string> args = {"image-info", path};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CliRun run = runCli(args, dir);
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        for (const std::string& line : c.out) {
            const std::string wanted = line.rfind(c.name, 0) == 0 ? path + line.substr(std::string(c.name).size()) : line;
            EXPECT_NE(("\n" + run.out).find("\n" + wanted), std::string::npos) << wanted << "\n" << run.out;
        }
        if (c.status == 0) {
            EXPECT_EQ(run.err, "");
        } else {
            EXPECT_EQ(run.err.rfind("image-info: " + path + ": ", 0), 0u) << run.err;
            EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        }
    }
}

TEST_F(ImageInfoCli, UsageAndUnreadableFiles) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* err;
    };
    const std::string hexFile = file("a.hex", ":00000001FF\n");
    const std::vector<Case> cases = {
        {{"image-info"}, 2, "no file given"},
        {{"image-info", "x.bin", "--address", "ten"}, 2, "bad address 'ten'"},
        {{"image-info", "x.bin", "--address", "-1"}, 2, "bad address '-1'"},
        {{"image-info", "x.bin", "--bogus"}, 2, "unknown or incomplete argument '--bogus'"},
        {{"image-info", hexFile, "--address", "0x1000"}, 2, "carries its own addresses"},
        {{"image-info", (dir / "missing.bin").string()}, 1, "Could not read firmware file"},
        {{"image-info", dir.string()}, 1, "Could not read firmware file"},
        {{"image-info", file("odd.bin", "x"), "--address", "0x10010"}, 1, "not 4 KB aligned"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const CliRun run = runCli(c.args, dir);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    }
}

}  // namespace
}  // namespace lumaret
