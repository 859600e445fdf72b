// Resource folder and language file paths with Windows program paths.
#include "app/resources.h"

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

TEST(ResourcesWin, LanguageFileInTheResourceFolder) {
    initPaths("C:\\work", "C:\\tools\\resources");
    EXPECT_EQ(languageFilePath(), "C:\\tools\\resources\\l.l");
    EXPECT_EQ(resourceFile("tool.ico"), "C:\\tools\\resources\\tool.ico");
}

}  // namespace
}  // namespace lumaret
