#pragma once
// Whole files as bytes, for tests that check what was written.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

namespace lumaret::test {

inline std::string readAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeAll(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Whether two contents of megabytes are the same; when not, their sizes and the first
// place they part, a few bytes either side. (EXPECT_EQ would print a line-by-line
// difference, which for files this big takes more memory than the machine has.)
inline ::testing::AssertionResult sameBytes(const std::string& actual, const std::string& expected) {
    if (actual == expected) return ::testing::AssertionSuccess();
    const auto parted = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    const std::size_t at = static_cast<std::size_t>(parted.first - actual.begin());
    auto around = [at](const std::string& s) {
        const std::size_t from = at < 16 ? 0 : at - 16;
        return ::testing::PrintToString(s.substr(std::min(from, s.size()), 48));
    };
    return ::testing::AssertionFailure() << actual.size() << " bytes where " << expected.size()
                                         << " were expected, parting at byte " << at << ": " << around(actual)
                                         << " where " << around(expected) << " was expected";
}

// A test's own folder under the system's temporary one, named after the test (ctest runs
// each test in a process of its own, side by side), made before and removed after it;
// `file` writes a file there and gives its path.
class TempFolderTest : public ::testing::Test {
protected:
    explicit TempFolderTest(const std::string& prefix)
        : dir(std::filesystem::temp_directory_path() /
              (prefix + ::testing::UnitTest::GetInstance()->current_test_info()->name())) {}
    void SetUp() override { std::filesystem::create_directories(dir); }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string file(const std::string& name, const std::string& content) {
        const auto path = dir / name;
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }
    std::filesystem::path dir;
};

}  // namespace lumaret::test
