// The parameter file: line parse, format, and an export that never leaves a cut-short file.
#include "boardlink/param_file.h"
#include "boardlink/settings_table.h"
#include "scoped_env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lumaret {
namespace {

namespace fs = std::filesystem;

class ParamFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("lumaret-param-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        ::chmod(dir_.c_str(), 0755);
        fs::remove_all(dir_);
    }
    static std::string slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    static std::vector<ParamFileLine> linesOf(const SettingsTable& table) {
        std::vector<ParamFileLine> lines;
        for (auto& row : table.rows()) lines.push_back({row.key, row.value, row.name});
        return lines;
    }
    fs::path dir_;
};

TEST(ParamFileLineParse, TakesKeyAndValueBeforeTheParenthesis) {
    using KV = std::pair<std::string, std::string>;
    struct Case {
        const char* line;
        std::optional<KV> parsed;
    };
    const Case cases[] = {
        {"$100=80 (X-axis travel resolution)", KV{"$100", "80"}},
        {"$1 = 25 (Step idle delay)", KV{"$1", "25"}},
        {"$0=(x)", KV{"$0", ""}},
        {"$0=10 (Step pulse time)\r\n", KV{"$0", "10"}},
        {"$0=1=2 (x)", KV{"$0", "1"}},
        {"$0 = 1 0 (spaces inside the value go too)", KV{"$0", "10"}},
        {"$28=1000 (主轴频率)", KV{"$28", "1000"}},
        {"$0=10", std::nullopt},            // no "(": LaserGRBL-style lines import nothing
        {"$0=10\t;comment", std::nullopt},
        {"(comment only)", std::nullopt},   // no "=" before the "("
        {"", std::nullopt},
    };
    for (auto& c : cases) EXPECT_EQ(ParamFile::parseLine(c.line), c.parsed) << c.line;
}

TEST(ParamFileFormat, WritesKeyValueSpaceNameInParenthesesPerLine) {
    std::vector<ParamFileLine> lines = {{"$100", "80", "X-axis travel resolution"}, {"$0", "", "Step pulse time"}};
    EXPECT_EQ(ParamFile::format(lines, "\r\n"), "$100=80 (X-axis travel resolution)\r\n$0= (Step pulse time)\r\n");
    EXPECT_EQ(ParamFile::format(lines, "\n"), "$100=80 (X-axis travel resolution)\n$0= (Step pulse time)\n");
}

TEST_F(ParamFileTest, ExportThenImportGivesTheSameValues) {
    SettingsTable table = SettingsTable::standard();
    table.find("$0")->value = "10";
    table.find("$11")->value = "0.010";
    table.find("$132")->value = "200.000";
    const fs::path file = dir_ / "Config.nc";
    ParamFile::write(file.string(), linesOf(table));
    EXPECT_EQ(slurp(file).substr(0, 25), "$0=10 (Step pulse time)\n$");

    ParamImport imported = ParamFile::read(file.string());
    ASSERT_EQ(imported.values.size(), 34u);
    SettingsTable fresh = SettingsTable::standard();
    fresh.assign(imported.values);
    for (std::size_t i = 0; i < table.size(); ++i) EXPECT_EQ(fresh[i].value, table[i].value) << table[i].key;
}

TEST_F(ParamFileTest, ImportOfLinesWithoutParenthesesTakesNothing) {
    const fs::path file = dir_ / "laser.nc";
    std::ofstream(file) << "$0=10\n$1=25\n$100=80.000\n";
    ParamImport imported = ParamFile::read(file.string());
    EXPECT_TRUE(imported.values.empty());
    EXPECT_TRUE(imported.unused.empty()) << "the window's form skips such lines without a word";
}

// The command line also takes Grbl's own "$N=V" lines, and names each line it could not use.
TEST_F(ParamFileTest, GrblsOwnFormIsReadAndOtherLinesAreNamedWithTheirNumbers) {
    const fs::path file = dir_ / "grbl.txt";
    std::ofstream(file, std::ios::binary) << "$0=10\r\n$100 = 80.000\r\n\r\nhello\r\n$1=25 (Step idle delay)\r\n"
                                             "ok\r\n$2=\r\nSSID=home (x)\r\n";
    ParamImport imported = ParamFile::read(file.string(), ParamForm::FileOrGrbl);
    using KV = std::pair<std::string, std::string>;
    EXPECT_EQ(imported.values, (std::vector<KV>{{"$0", "10"}, {"$100", "80.000"}, {"$1", "25"}}));
    ASSERT_EQ(imported.unused.size(), 4u);
    EXPECT_EQ(imported.unused[0].number, 4u);
    EXPECT_EQ(imported.unused[0].text, "hello");
    EXPECT_EQ(imported.unused[1].number, 6u);
    EXPECT_EQ(imported.unused[2].text, "$2=");
    EXPECT_EQ(imported.unused[3].number, 8u);
}

// Before a write the board's settings are kept as a new file in the user's data folder,
// written whole (the atomic replace), never over an earlier backup.
TEST_F(ParamFileTest, BackupGoesToTheUsersDataFolderAndNeverReplacesAnother) {
    test::ScopedEnv data("XDG_DATA_HOME", dir_.c_str());
    const std::vector<ParamFileLine> lines = {{"$0", "10", "Step pulse time"}, {"$1", "25", "Step idle delay"}};
    const std::string first = ParamFile::backup(lines);
    const std::string second = ParamFile::backup(lines);
    EXPECT_NE(first, second);
    EXPECT_EQ(fs::path(first).parent_path(), dir_ / "lumaret" / "backups");
    EXPECT_EQ(slurp(first), ParamFile::format(lines));
    EXPECT_EQ(ParamFile::read(second).values.size(), 2u) << "the backup imports again";
    fs::remove_all(dir_ / "lumaret");
    std::ofstream(dir_ / "lumaret") << "a file where the folder should be";
    EXPECT_THROW(ParamFile::backup(lines), FileError);
}

// Editors that save UTF-8 with a byte-order mark: the first line ($0) is still read, and
// a mark anywhere but the file's start is left to the line's parse.
TEST_F(ParamFileTest, ImportSkipsAByteOrderMarkBeforeTheFirstLine) {
    const fs::path file = dir_ / "bom.nc";
    std::ofstream(file, std::ios::binary) << "\xEF\xBB\xBF$0=12 (Step pulse time)\r\n$1=30 (Step idle delay)\r\n";
    ParamImport imported = ParamFile::read(file.string());
    using KV = std::pair<std::string, std::string>;
    EXPECT_EQ(imported.values, (std::vector<KV>{{"$0", "12"}, {"$1", "30"}}));
}

// Reading fails the way writing does: a FileError with the path and the reason.
TEST_F(ParamFileTest, ReadAndWriteReportFailureWithTheSameError) {
    const std::string missing = (dir_ / "nope.nc").string();
    try {
        ParamFile::read(missing);
        ADD_FAILURE() << "a missing file was read";
    } catch (const FileError& e) {
        EXPECT_EQ(e.path(), missing);
        EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
    }
    EXPECT_THROW(ParamFile::write((dir_ / "no" / "such" / "Config.nc").string(), {}), FileError);
}

TEST_F(ParamFileTest, ExportReplacesAnExistingFileWholeAndLeavesNoTemporaryFile) {
    const fs::path file = dir_ / "Config.nc";
    std::ofstream(file) << "old content that is much longer than nothing\n";
    ParamFile::write(file.string(), {{"$0", "10", "Step pulse time"}});
    EXPECT_EQ(slurp(file), "$0=10 (Step pulse time)\n");
    int entries = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir_)) ++entries;
    EXPECT_EQ(entries, 1);
}

TEST_F(ParamFileTest, AnExportCutShortKeepsTheOldFile) {
    const fs::path file = dir_ / "Config.nc";
    std::ofstream(file) << "$0=10 (Step pulse time)\n";
    SettingsTable table = SettingsTable::standard();
    // A child process whose files may not grow beyond 64 bytes: the export runs out of
    // room part-way, as on a full disk. The old file must stay as it was.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{64, 64};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        try {
            ParamFile::write(file.string(), linesOf(table));
        } catch (...) {
            ::_exit(0);
        }
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the cut-short write must be reported";
    EXPECT_EQ(slurp(file), "$0=10 (Step pulse time)\n");
    int entries = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir_)) ++entries;
    EXPECT_EQ(entries, 1) << "the unfinished file is removed";
}

}  // namespace
}  // namespace lumaret
