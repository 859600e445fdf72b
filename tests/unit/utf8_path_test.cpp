// On POSIX a path is its bytes: names that are not UTF-8 (a file copied from an old
// disk, say) pass through the path helpers unchanged and work in the file code.
#include "platform/utf8_path.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/resources.h"
#include "boardlink/param_file.h"
#include "nctool/bounds_scan.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace lumaret {
namespace {

using test::readAll;

// Names: Latin-1 "ä" (not UTF-8), a lone continuation byte, GBK "中文", and UTF-8 Chinese.
const std::vector<std::string> kNames = {"fw-\xe4.bin", "odd-\x80\xff", "\xd6\xd0\xce\xc4.nc", "固件.bin"};

class Utf8PathBytes : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("utf8_path_test_" + std::to_string(getpid()) + "_\xff");
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string at(const std::string& name) const { return dir_.native() + "/" + name; }

    fs::path dir_;
};

TEST_F(Utf8PathBytes, HelpersPassBytesThrough) {
    for (const auto& name : kNames) {
        const std::string path = at(name);
        EXPECT_EQ(pathFromUtf8(path).native(), path);
        EXPECT_EQ(utf8FromPath(fs::path(path)), path);
        std::FILE* f = openFileUtf8(path, "wbx");
        ASSERT_NE(f, nullptr) << path;
        std::fclose(f);
        EXPECT_EQ(openFileUtf8(path, "wbx"), nullptr);
        EXPECT_EQ(errno, EEXIST);
        EXPECT_TRUE(fs::exists(fs::path(path)));
    }
}

TEST_F(Utf8PathBytes, FileCodeWorksWithNamesThatAreNotUtf8) {
    for (const auto& name : kNames) {
        SCOPED_TRACE(name);
        const std::string source = at("src-" + name);
        std::ofstream(source, std::ios::binary) << "G0 X1 Y2\n";
        const nc::ScanResult r = nc::scanFile(source, at("tmp-" + name));
        ASSERT_EQ(r.outcome, nc::ScanResult::Outcome::Scanned);
        nc::exportFile(r.header, at("tmp-" + name), source, at("out-" + name));
        EXPECT_EQ(readAll(at("out-" + name)), r.header + "G0 X1 Y2\n");
        EXPECT_EQ(nc::chooserStartFolder(source), dir_.native());

        ParamFile::write(at("param-" + name), {{"$100", "80", "X"}});
        EXPECT_EQ(ParamFile::read(at("param-" + name)).values.size(), 1u);

        fs::create_directory(at("res-" + name));
        initPaths(dir_.native(), at("res-" + name));
        storeLanguage("zh_CN");
        EXPECT_EQ(getLanguage(), "zh_CN");
        EXPECT_EQ(readAll(at("res-" + name) + "/l.l"), "zh_CN");
    }
    initPaths("", "");
}

}  // namespace
}  // namespace lumaret
