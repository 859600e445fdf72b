// The board's firmware build from its answer to "$I", the answer's collection, the
// comparison of two sets of settings and the JSON twin of a parameter file.
#include "boardlink/board_identity.h"
#include "boardlink/link_answers.h"
#include "boardlink/settings_diff.h"
#include "boardlink/settings_snapshot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace lumaret {
namespace {

namespace fs = std::filesystem;

// Answers to "$I" of each family, as their documentation and users' logs show them.
TEST(BoardIdentity, ReadsEachFamilysAnswerTolerantly) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        FirmwareFamily family;
        const char* line;  // describeIdentity, untranslated
    };
    const Case cases[] = {
        {"Grbl 1.1h",
         {"[VER:1.1h.20190825:]", "[OPT:V,15,128]"},
         FirmwareFamily::Grbl,
         "Grbl 1.1h · built 2019-08-25 · options: variable spindle · planner 15 blocks, receive buffer 128 bytes"},
        {"Grbl 1.1 with a build string and options",
         {"[VER:1.1f.20170801:MY LASER]", "[OPT:VNMZL,15,128]"},
         FirmwareFamily::Grbl,
         "Grbl 1.1f · built 2017-08-01 · options: variable spindle, line numbers, mist coolant, homing sets the "
         "origin, no homing lock at start-up · planner 15 blocks, receive buffer 128 bytes · build: MY LASER"},
        {"an ESP32 fork with messages and no buffer sizes",
         {"[VER:1.3a.20210424:]", "[OPT:VNMHS]", "[MSG: Using machine:Laser]"},
         FirmwareFamily::Grbl,
         "Grbl 1.3a · built 2021-04-24 · options: variable spindle, line numbers, mist coolant, single-axis homing, "
         "limit pin debouncing · MSG: Using machine:Laser"},
        {"grblHAL",
         {"[VER:1.1f.20241222:]", "[OPT:VNMSL,100,1024,3,0]", "[NEWOPT:ENUMS,RT+,HOME,TC,SED]",
          "[FIRMWARE:grblHAL]", "[BOARD:T41U5XBB]"},
         FirmwareFamily::GrblHal,
         "grblHAL 1.1f · built 2024-12-22 · options: variable spindle, line numbers, mist coolant, limit pin "
         "debouncing, no homing lock at start-up · planner 100 blocks, receive buffer 1024 bytes · axes 3 · OPT 5: 0 · "
         "NEWOPT:ENUMS,RT+,HOME,TC,SED · BOARD:T41U5XBB"},
        {"FluidNC",
         {"[VER:3.7 FluidNC v3.7.8:]", "[OPT:PHS]", "[MSG: Machine: Laser]"},
         FirmwareFamily::FluidNC,
         "FluidNC 3.7.8 · options: parking motion, single-axis homing, limit pin debouncing · MSG: Machine: Laser"},
        {"unknown letters and lines as they came",
         {"[VER:1.1h.20190825:]", "[OPT:VQ%,15,x]", "hello"},
         FirmwareFamily::Grbl,
         "Grbl 1.1h · built 2019-08-25 · options: variable spindle, Q, % · planner 15 blocks · OPT 3: x · hello"},
        {"Grbl 0.9's single line", {"[0.9j.20160726:]"}, FirmwareFamily::Unknown, "Unknown firmware · 0.9j.20160726:"},
        {"no answer", {}, FirmwareFamily::Unknown, "The board did not report its firmware"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BoardIdentity id = parseBoardIdentity(c.lines);
        EXPECT_EQ(id.family, c.family);
        EXPECT_EQ(plainText(describeIdentity(id)), c.line);
        EXPECT_EQ(id.lines, c.lines) << "kept as received";
    }
}

TEST(ReplyCollector, CollectsLinesUntilTheAnswerEndsWhateverTheChunks) {
    ReplyCollector collector;
    EXPECT_FALSE(collector.feed("[VER:x]\r\nok\r\n").reply) << "not started: nothing taken";
    collector.start();
    EXPECT_FALSE(collector.feed("[VER:1.1h.2019").reply);
    EXPECT_FALSE(collector.feed("0825:]\r\n\r\n[OPT:V,15,128]\r").reply);
    ReplyCollector::Fed fed = collector.feed("\nok\r\n<Idle|MPos:0,0,0>\r\n");
    ASSERT_TRUE(fed.reply);
    EXPECT_EQ(fed.reply->lines, (std::vector<std::string>{"[VER:1.1h.20190825:]", "[OPT:V,15,128]"}));
    EXPECT_FALSE(fed.reply->error);
    EXPECT_FALSE(collector.active()) << "the end stops it";

    // A banner: the request was lost; what came before it is dropped.
    collector.start();
    fed = collector.feed("board: x\r\n\r\nGrbl 3.7 [FluidNC v3.7.8 (noradio) '$' for help]\r\n");
    EXPECT_TRUE(fed.reset);
    EXPECT_FALSE(fed.reply);
    fed = collector.feed("name: y\r\n  x:\r\nerror:3\r\n");
    ASSERT_TRUE(fed.reply);
    EXPECT_EQ(fed.reply->lines, (std::vector<std::string>{"name: y", "  x:"})) << "indentation kept";
    EXPECT_EQ(fed.reply->error, 3);

    // A line longer than the bound is dropped whole and the answer says so.
    collector.start();
    collector.feed(std::string(ReplyCollector::kMaxLine + 10, 'a'));
    fed = collector.feed("\nshort\nok\n");
    ASSERT_TRUE(fed.reply);
    EXPECT_EQ(fed.reply->lines, std::vector<std::string>{"short"});
    EXPECT_TRUE(fed.reply->truncated);
}

TEST(SettingsDiff, NamesWhatDiffersAndWhatEachSideLacks) {
    const SettingValues board = {{"$0", "10"}, {"$100", "80.000"}, {"$28", "1000"}, {"$32", "1"}, {"$0", "11"}};
    const SettingValues file = {{"$100", "80"}, {"$0", "12"}, {"$32", "0"}, {"$131", "300"}};
    const SettingsDiff d = diffSettings(board, file);
    ASSERT_EQ(d.differ.size(), 2u);
    EXPECT_EQ(d.differ[0].key, "$0");
    EXPECT_EQ(d.differ[0].name, "Step pulse time");
    EXPECT_EQ(d.differ[0].first, "11") << "a key given twice counts with its last value";
    EXPECT_EQ(d.differ[0].second, "12");
    EXPECT_EQ(d.differ[1].key, "$32");
    ASSERT_EQ(d.onlyFirst.size(), 1u);
    EXPECT_EQ(d.onlyFirst[0].key, "$28");
    ASSERT_EQ(d.onlySecond.size(), 1u);
    EXPECT_EQ(d.onlySecond[0].key, "$131");
    EXPECT_EQ(d.onlySecond[0].name, "Y-axis maximum travel");
    EXPECT_FALSE(d.equal());
    EXPECT_TRUE(diffSettings(board, board).equal());
    EXPECT_TRUE(diffSettings({{"$100", "80.000"}}, {{"$100", "80"}}).equal()) << "compared as numbers";

    EXPECT_EQ(plainText(describeImportPreview(d)),
              "导入将写入这些参数：\n$0 (Step pulse time): 控制板 11 → 文件 12\n$32 (Laser mode enable): 控制板 1 → 文件 0"
              "\n\n控制板没有这些参数，不会写入：\n$131 (Y-axis maximum travel) = 300"
              "\n\n文件中没有这些参数，保持控制板的值：\n$28 (Spindle frequency) = 1000\n\n写入这些参数吗？");
}

class SnapshotFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("lumaret-snapshot-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    static std::string slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    fs::path dir_;
};

TEST_F(SnapshotFiles, AnExportWritesTheJsonTwinThatReadsBackWhole) {
    SettingsSnapshot snap;
    snap.settings = {{"$0", "10", "Step pulse time"}, {"$100", "80.000", "X \"quoted\" \xE6\xAD\xA5"}};
    snap.identity = {"[VER:1.1h.20190825:]", "[OPT:V,15,128]"};
    snap.date = "2026-12-18T12:00:00";
    snap.port = "/dev/ttyUSB0";
    snap.toolkitVersion = "9.9.9";
    const fs::path nc = dir_ / "Config.nc";
    const SavedSettings saved = saveSettings(nc.string(), snap);
    EXPECT_EQ(saved.params, nc.string());
    EXPECT_EQ(saved.json, (dir_ / "Config.json").string());
    EXPECT_EQ(slurp(nc).substr(0, 22), "$0=10 (Step pulse time");

    const LoadedSettings loaded = loadSettingsFile(saved.json);
    ASSERT_TRUE(loaded.snapshot);
    EXPECT_EQ(loaded.values, (SettingValues{{"$0", "10"}, {"$100", "80.000"}}));
    EXPECT_EQ(loaded.snapshot->identity, snap.identity);
    EXPECT_EQ(loaded.snapshot->settings[1].name, snap.settings[1].name);
    EXPECT_EQ(loaded.snapshot->date, snap.date);
    EXPECT_EQ(loaded.snapshot->port, snap.port);
    EXPECT_EQ(loaded.snapshot->toolkitVersion, "9.9.9");
    // The parameter file of the same export reads as it always did.
    const LoadedSettings params = loadSettingsFile(saved.params);
    EXPECT_FALSE(params.snapshot);
    EXPECT_EQ(params.values, loaded.values);
}

TEST_F(SnapshotFiles, AFileThatIsNotASnapshotIsRefusedWithAReason) {
    const std::pair<const char*, const char*> cases[] = {
        {"{ not json", "not JSON"},
        {"{\"settings\": []}", "not a settings file of this toolkit"},
        {"{\"format\": \"lumaret-settings\"}", "no \"settings\""},
        {"{\"format\": \"lumaret-settings\", \"settings\": {}}", "\"settings\" is not a list"},
        {"{\"format\": \"lumaret-settings\", \"settings\": [{\"value\": \"1\"}]}", "a setting without \"key\""},
        {"{\"format\": \"lumaret-settings\", \"settings\": [{\"key\": 5}]}", "\"key\" is not a text"},
    };
    for (const auto& [text, reason] : cases) {
        SCOPED_TRACE(text);
        const fs::path file = dir_ / "bad.json";
        std::ofstream(file, std::ios::trunc) << text;
        try {
            loadSettingsFile(file.string());
            ADD_FAILURE() << "taken";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), reason);
        }
    }
}

}  // namespace
}  // namespace lumaret
