// Where an installed copy finds its things: the resource folder behind a link on the
// PATH, and the language file beside the resources when that folder takes new files,
// else in the user's configuration folder; and the platform answers behind them.
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "config/resources.h"
#include "platform/os.h"
#include "scoped_env.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace lumaret {
namespace {

using test::readAll;

class PlaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("lumaret-place-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(root_ / "read-only", fs::perms::owner_all, ec);
        fs::remove_all(root_);
    }
    fs::path root_;
};

TEST(UserConfigFolder, FollowsTheBaseDirectoryRules) {
    struct Case {
        const char* xdg;
        const char* home;
        std::string folder;
    };
    const std::vector<Case> cases = {
        {"/data/cfg", "/home/ann", "/data/cfg/lumaret"},
        {nullptr, "/home/ann", "/home/ann/.config/lumaret"},
        {"", "/home/ann", "/home/ann/.config/lumaret"},          // empty: unset
        {"cfg", "/home/ann", "/home/ann/.config/lumaret"},       // relative: ignored
        {"/data/cfg", nullptr, "/data/cfg/lumaret"},
        {nullptr, nullptr, ""},                                  // nowhere to go
    };
    for (const Case& c : cases) {
        test::ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
        test::ScopedEnv home("HOME", c.home);
        EXPECT_EQ(userConfigFolder(), c.folder)
            << "XDG_CONFIG_HOME=" << (c.xdg ? c.xdg : "(unset)") << " HOME=" << (c.home ? c.home : "(unset)");
    }
}

// Runs `check` as an ordinary user when the tests run as root, where permission bits
// do not stop writes; answers what it returned.
bool asOrdinaryUser(const std::function<bool()>& check) {
    if (::geteuid() != 0) return check();
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        ::_exit(check() ? 1 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << "could not become an ordinary user";
    return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

TEST_F(PlaceTest, FolderAcceptsNewFilesOnlyWhereOneCanBeCreated) {
    const fs::path readOnly = root_ / "read-only";
    fs::create_directories(readOnly);
    fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                  fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    std::ofstream(root_ / "plain") << "x";
    // The scratch folder must be reachable for the ordinary user.
    fs::permissions(root_, fs::perms::all);

    EXPECT_TRUE(folderAcceptsNewFiles(root_.string()));
    EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 2)
        << "the probe must not stay behind";
    EXPECT_FALSE(folderAcceptsNewFiles((root_ / "missing").string()));
    EXPECT_FALSE(folderAcceptsNewFiles((root_ / "plain").string()));
    EXPECT_FALSE(folderAcceptsNewFiles("/proc"));  // no new files there, not even for root
    const std::string ro = readOnly.string();
    EXPECT_FALSE(asOrdinaryUser([ro] { return folderAcceptsNewFiles(ro); })) << "mode 0555";
    EXPECT_TRUE(fs::is_empty(readOnly));
}

TEST(LanguageFileLocation, ResourceFolderWhenWritableElseConfigFolder) {
    struct Case {
        bool writable;
        std::string config;
        std::string path;
        bool inConfig;
    };
    const std::vector<Case> cases = {
        {true, "/home/ann/.config/lumaret", "/opt/l/resources/l.l", false},
        {false, "/home/ann/.config/lumaret", "/home/ann/.config/lumaret/l.l", true},
        {false, "", "/opt/l/resources/l.l", false},  // no configuration folder known
    };
    for (const Case& c : cases) {
        const LanguageFileLocation at = languageFileLocation("/opt/l/resources", c.writable, c.config);
        EXPECT_EQ(at.path, c.path) << c.writable << " " << c.config;
        EXPECT_EQ(at.inConfigFolder, c.inConfig) << c.writable << " " << c.config;
    }
}

TEST_F(PlaceTest, ReadOnlyResourceFolderKeepsTheLanguageInTheConfigFolder) {
    const fs::path config = root_ / "config";
    test::ScopedEnv xdg("XDG_CONFIG_HOME", config.c_str());
    // A folder where no one can create files stands for an installed resource folder.
    initPaths(root_.string(), "/proc");
    const fs::path file = config / "lumaret" / "l.l";
    EXPECT_EQ(languageFilePath(), file.string());
    // First start: the configuration folder is made and the file created with "en".
    EXPECT_EQ(getLanguage(), "en");
    EXPECT_EQ(readAll(file), "en");
    // The language window's choice is read back by the next window.
    storeLanguage("zh_CN");
    EXPECT_EQ(readAll(file), "zh_CN");
    EXPECT_EQ(getLanguage(), "zh_CN");
}

TEST_F(PlaceTest, WritableResourceFolderKeepsTheLanguageBesideTheProgram) {
    const fs::path config = root_ / "config";
    fs::create_directories(config / "lumaret");
    std::ofstream(config / "lumaret" / "l.l") << "zh_CN";
    test::ScopedEnv xdg("XDG_CONFIG_HOME", config.c_str());
    fs::create_directories(root_ / "resources");
    initPaths(root_.string(), (root_ / "resources").string());
    // The file where it will be written wins; the configuration folder's is not read.
    EXPECT_EQ(languageFilePath(), (root_ / "resources" / "l.l").string());
    EXPECT_EQ(getLanguage(), "en");
    EXPECT_EQ(readAll(root_ / "resources" / "l.l"), "en");
    EXPECT_EQ(readAll(config / "lumaret" / "l.l"), "zh_CN");
}

TEST_F(PlaceTest, ResourceFolderBehindALinkOnThePath) {
    // lib/lumaret/{lumaret,resources} as installed, bin/lumaret linking to it, and a
    // copy that has its own resources beside the link.
    fs::create_directories(root_ / "lib" / "lumaret" / "resources");
    std::ofstream(root_ / "lib" / "lumaret" / "lumaret") << "program";
    fs::create_directories(root_ / "bin");
    fs::create_symlink("../lib/lumaret/lumaret", root_ / "bin" / "lumaret");
    fs::create_directories(root_ / "own" / "resources");
    fs::create_symlink(root_ / "lib" / "lumaret" / "lumaret", root_ / "own" / "lumaret");
    const std::string real = (root_ / "lib" / "lumaret" / "lumaret").string();
    struct Case {
        std::string started;
        std::string ownFile;
        fs::path folder;
    };
    const std::vector<Case> cases = {
        {(root_ / "bin" / "lumaret").string(), real, root_ / "lib" / "lumaret" / "resources"},
        {real, real, root_ / "lib" / "lumaret" / "resources"},
        // Resources beside the name it was started by win, as the tests' copies use.
        {(root_ / "own" / "lumaret").string(), real, root_ / "own" / "resources"},
        // Neither: the name's folder, whose absence the windows report.
        {(root_ / "bin" / "lumaret").string(), "", root_ / "bin" / "resources"},
        {(root_ / "bin" / "lumaret").string(), (root_ / "bin" / "lumaret").string(), root_ / "bin" / "resources"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(startResourceFolder(c.started, c.ownFile), c.folder.string()) << c.started << " / " << c.ownFile;
}

TEST(OwnProgramFile, IsThisTestProgram) {
    EXPECT_EQ(fs::path(ownProgramFile()).filename(), "unit_tests");
    EXPECT_TRUE(fs::path(ownProgramFile()).is_absolute());
}

}  // namespace
}  // namespace lumaret
