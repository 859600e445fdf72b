// lumaret-cli nc-preview as a user runs it: the picture file it writes (read back with
// libpng), its summary, and what it refuses.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <png.h>

#include "cli_runner.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace lumaret::test {
namespace {

class NcPreviewCli : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::path(::testing::TempDir()) / ("nc_preview_cli_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string file(const std::string& name, const std::string& bytes) {
        writeAll(dir_ / name, bytes);
        return (dir_ / name).string();
    }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    fs::path dir_;
};

struct Png {
    unsigned width = 0, height = 0;
    std::vector<unsigned char> rgb;
    const unsigned char* at(unsigned i, unsigned j) const { return &rgb[3 * (j * width + i)]; }
};

bool readPng(const std::string& path, Png& out) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGB;
    out.width = image.width;
    out.height = image.height;
    out.rgb.resize(PNG_IMAGE_SIZE(image));
    return png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr) != 0;
}

// A burn from inside a 100 x 100 table to well beyond its right edge, and the travel
// back from there.
const char* const kLeaving = "M3 S800\nG0 X50 Y50\nG1 X150 Y50\nM5\nG0 X0 Y0\n";

TEST_F(NcPreviewCli, WritesThePictureAsPngWithTheCountLine) {
    const std::string job = file("leaving.nc", kLeaving);
    const CliRun run = runCli({"nc-preview", job, "-o", path("job.png"), "--size", "400x300", "--travel", "100,100"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("2 moves leave the 100 × 100 mm area"), std::string::npos) << run.out;
    Png png;
    ASSERT_TRUE(readPng(path("job.png"), png));
    EXPECT_EQ(png.width, 400u);
    EXPECT_EQ(png.height, 300u);
    // Along the burn's row: grey on the table, red beyond it.
    std::size_t grey = 0, red = 0;
    for (unsigned j = 0; j < png.height; ++j) {
        for (unsigned i = 0; i < png.width; ++i) {
            const unsigned char* c = png.at(i, j);
            if (c[0] == c[1] && c[1] == c[2] && c[0] < 100) ++grey;
            if (c[0] == 255 && c[1] == c[2] && c[1] <= 150) ++red;
        }
    }
    EXPECT_GT(grey, 50u);
    EXPECT_GT(red, 50u);
}

TEST_F(NcPreviewCli, WritesSvgWhenTheNameSaysSo) {
    const std::string job = file("leaving.nc", kLeaving);
    const CliRun run = runCli({"nc-preview", job, "-o", path("job.SVG"), "--travel", "100,100", "--no-travel-moves"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string svg = readAll(path("job.SVG"));
    EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
    EXPECT_NE(svg.find("<svg"), std::string::npos);
    EXPECT_NE(svg.find("width=\"1280\" height=\"960\""), std::string::npos);
    EXPECT_NE(svg.find("fill=\"#ff0000\""), std::string::npos) << "the part beyond the table";
    EXPECT_EQ(svg.find("fill=\"#a8c4e0\""), std::string::npos) << "travel moves were left out";
    EXPECT_TRUE(svg.ends_with("</svg>\n"));
}

TEST_F(NcPreviewCli, AJobWithoutMovesGivesAnEmptyPictureAndSaysSo) {
    const std::string job = file("empty.nc", "; nothing\nM5\n");
    const CliRun run = runCli({"nc-preview", job, "-o", path("empty.png"), "--size", "64x48"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("the file has no moves to draw"), std::string::npos) << run.out;
    Png png;
    ASSERT_TRUE(readPng(path("empty.png"), png));
    EXPECT_EQ(png.width, 64u);
}

TEST_F(NcPreviewCli, AConvertedJobIsDrawnToo) {
    const std::string job = file("converted.nc", "; Orvane Bounds: X0 Y0 to X10.0 Y10.0\nM3 S100\nG1 X10 Y10\n");
    const CliRun run = runCli({"nc-preview", job, "-o", path("c.png"), "--travel", "5,20"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("1 burn move(s)"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("1 move leaves the 5 × 20 mm area"), std::string::npos) << run.out;
}

TEST_F(NcPreviewCli, RefusesWhatItCannotDo) {
    const std::string job = file("job.nc", kLeaving);
    const std::string settings = file("bad.cfg", "not a parameter file\n");
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const std::vector<Case> cases = {
        {{"nc-preview", job}, 2},                                                 // no picture named
        {{"nc-preview", "-o", path("x.png")}, 2},                                 // no job
        {{"nc-preview", job, "-o", path("x.png"), "--size", "12x10"}, 2},         // too small
        {{"nc-preview", job, "-o", path("x.png"), "--size", "1280"}, 2},
        {{"nc-preview", job, "-o", path("x.png"), "--size", "99999x10"}, 2},
        {{"nc-preview", job, "-o", path("x.png"), "--travel", "0,100"}, 2},
        {{"nc-preview", job, "-o", path("x.png"), "--travel", "1,1", "--settings", settings}, 2},
        {{"nc-preview", job, "-o", path("x.png"), "--settings", settings}, 1},     // no $130/$131
        {{"nc-preview", path("missing.nc"), "-o", path("x.png")}, 1},
        {{"nc-preview", job, "-o", (dir_ / "no-folder" / "x.png").string()}, 1},
        {{"nc-preview", job, "-o", job}, 2},  // the picture over the job itself
    };
    for (const Case& c : cases) {
        const CliRun run = runCli(c.args);
        EXPECT_EQ(run.status, c.status) << ::testing::PrintToString(c.args) << run.err;
        EXPECT_FALSE(fs::exists(path("x.png")));
    }
    EXPECT_EQ(readAll(job), kLeaving) << "the job is untouched";
}

}  // namespace
}  // namespace lumaret::test
