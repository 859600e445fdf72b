// Resource lookup, the language file and the settings file.
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "config/resources.h"
#include "config/settings.h"
#include "scoped_env.h"

namespace fs = std::filesystem;

namespace lumaret {
namespace {

class ResourceFolder : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("lumaret-res-" + std::to_string(std::random_device{}()));
        fs::create_directories(root_ / "resources" / "images" / "sub");
        write(root_ / "resources" / "images" / "bg.bmp", "BM");
        initPaths(root_.string(), (root_ / "resources").string());
    }
    void TearDown() override { fs::remove_all(root_); }
    static void write(const fs::path& p, const std::string& text) {
        std::ofstream(p, std::ios::binary) << text;
    }
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path root_;
};

TEST_F(ResourceFolder, GetPathFindsOnlyRegularFiles) {
    EXPECT_EQ(getPath("bg.bmp"), (root_ / "resources" / "images" / "bg.bmp").string());
    EXPECT_EQ(getPath("missing.bmp"), std::nullopt);
    EXPECT_EQ(getPath("sub"), std::nullopt);
    // Parts naming the current or parent folder are collapsed.
    EXPECT_EQ(getPathForResource(root_.string() + "/resources", "./images/sub/..", "bg.bmp"),
              (root_ / "resources" / "images" / "bg.bmp").string());
}

TEST_F(ResourceFolder, NotADirectoryIsABrokenPrecondition) {
    const std::string notDir = (root_ / "resources" / "images" / "bg.bmp").string();
    try {
        getPathForResource(notDir, "images", "bg.bmp");
        FAIL() << "expected an error";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), notDir + " is not a directory");
    }
}

TEST_F(ResourceFolder, LanguageFileCases) {
    const fs::path file = root_ / "resources" / "l.l";
    EXPECT_EQ(languageFilePath(), file.string());

    // Missing: created with exactly "en".
    EXPECT_EQ(getLanguage(), "en");
    EXPECT_EQ(read(file), "en");

    struct Case {
        std::string content;
        std::string language;
    };
    for (const Case& c : {Case{"zh_CN", "zh_CN"}, Case{"zh_CN\n", "en"}, Case{"zh_CN\r\n", "en"},
                          Case{" zh_CN", "en"}, Case{"fr", "en"}, Case{"", "en"}, Case{"en", "en"}}) {
        write(file, c.content);
        EXPECT_EQ(getLanguage(), c.language) << '"' << c.content << '"';
        EXPECT_EQ(read(file), c.content) << "reading must not change the file";
    }
}

TEST_F(ResourceFolder, FactoryLanguageNeverTouchesTheFile) {
    EXPECT_EQ(getFactoryLanguage(), "zh_CN");
    EXPECT_FALSE(fs::exists(root_ / "resources" / "l.l"));
    write(root_ / "resources" / "l.l", "en");
    EXPECT_EQ(getFactoryLanguage(), "zh_CN");
    EXPECT_EQ(read(root_ / "resources" / "l.l"), "en");
}

TEST_F(ResourceFolder, NoPlaceForTheLanguageFileIsAnError) {
    // Neither the resource folder nor the configuration folder can take the file: the
    // configuration folder lies below a regular file, which stops root as well.
    write(root_ / "plain", "x");
    const std::string config = (root_ / "plain" / "config").string();
    test::ScopedEnv xdg("XDG_CONFIG_HOME", config.c_str());
    test::ScopedEnv appData("APPDATA", config.c_str());
    initPaths(root_.string(), (root_ / "no-such-folder").string());
    EXPECT_THROW(getLanguage(), std::system_error);
    EXPECT_THROW(storeLanguage("zh_CN"), std::system_error);
}

TEST_F(ResourceFolder, UnreadableLanguageFileIsNamedInTheError) {
    // The message is what the user sees when the start fails.
    fs::create_directory(root_ / "resources" / "l.l");
    try {
        getLanguage();
        FAIL() << "expected an error";
    } catch (const std::system_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("cannot read " + (root_ / "resources" / "l.l").string() + ": ", 0), 0u)
            << e.what();
    }
}

TEST_F(ResourceFolder, StoreLanguageWritesNoLineEnd) {
    storeLanguage("zh_CN");
    EXPECT_EQ(read(root_ / "resources" / "l.l"), "zh_CN");
    storeLanguage("en");
    EXPECT_EQ(read(root_ / "resources" / "l.l"), "en");
}

TEST(ResourceFolderFor, UsesTheProgramsFolderAndThePlatformSeparator) {
    // The folder keeps its own spelling; the separator added is the platform's.
    const std::string sep(1, fs::path::preferred_separator);
    struct Case {
        std::string program;
        std::string folder;
    };
    const std::vector<Case> cases = {
        {"/opt/lumaret/lumaret", "/opt/lumaret" + sep + "resources"},
        {"build/lumaret", "build" + sep + "resources"},
        {"lumaret", sep + "resources"},  // no folder part: plain concatenation
    };
    for (const auto& c : cases) EXPECT_EQ(resourceFolderFor(c.program), c.folder) << c.program;
}

TEST(Settings, ParsesLauncherAndDocumentationAddress) {
    EXPECT_FALSE(parseSettings("").fullLauncher);
    EXPECT_TRUE(parseSettings("launcher=full\n").fullLauncher);
    EXPECT_TRUE(parseSettings("  launcher = full  \r\n").fullLauncher);
    EXPECT_FALSE(parseSettings("# launcher=full\nlauncher=basic\n").fullLauncher);
    EXPECT_EQ(parseSettings("docs_url=https://example.org/x\n").docsUrl, "https://example.org/x");
    EXPECT_EQ(parseSettings("docs_url=\n").docsUrl, Settings{}.docsUrl);
}

}  // namespace
}  // namespace lumaret
