// Resource folder and language file paths with Windows program paths.
#include "config/resources.h"
#include "platform/os.h"
#include "unit/scoped_env.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

namespace lumaret {
namespace {

TEST(ResourcesWin, FolderNextToTheProgramWithBackslashes) {
    struct Case {
        std::string program;
        std::string folder;
    };
    const std::vector<Case> cases = {
        {"C:\\tools\\lumaret.exe", "C:\\tools\\resources"},
        {"D:\\Program Files\\Lumaret\\lumaret.exe", "D:\\Program Files\\Lumaret\\resources"},
        {"lumaret.exe", "\\resources"},  // no folder part: plain concatenation
    };
    for (const auto& c : cases) EXPECT_EQ(resourceFolderFor(c.program), c.folder) << c.program;
}

TEST(ResourcesWin, LanguageFileBesideTheResourcesOrInAppData) {
    const std::string appData = "C:\\Users\\ann\\AppData\\Roaming\\Lumaret";
    // A folder that takes new files (unpacked zip) keeps it; Program Files does not.
    EXPECT_EQ(languageFileLocation("C:\\tools\\resources", true, appData).path,
              "C:\\tools\\resources\\l.l");
    EXPECT_EQ(languageFileLocation("C:\\Program Files\\Lumaret\\resources", false, appData).path,
              appData + "\\l.l");
    initPaths("C:\\work", "C:\\tools\\resources");
    EXPECT_EQ(resourceFile("tool.ico"), "C:\\tools\\resources\\tool.ico");
}

TEST(ResourcesWin, ConfigFolderIsLumaretInAppData) {
    test::ScopedEnv appData("APPDATA", "C:\\Users\\ann\\AppData\\Roaming");
    EXPECT_EQ(userConfigFolder(), "C:\\Users\\ann\\AppData\\Roaming\\Lumaret");
    test::ScopedEnv none("APPDATA", nullptr);
    EXPECT_EQ(userConfigFolder(), "");
}

TEST(ResourcesWin, FolderAcceptsNewFilesByTrying) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("lumaret-probe-" + std::to_string(processId()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    { std::ofstream(dir / "plain") << "x"; }
    EXPECT_TRUE(folderAcceptsNewFiles(dir.string()));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1)
        << "the probe must not stay behind";
    EXPECT_FALSE(folderAcceptsNewFiles((dir / "missing").string()));
    EXPECT_FALSE(folderAcceptsNewFiles((dir / "plain").string()));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace lumaret
