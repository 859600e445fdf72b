// The factory result log: CSV fields as spreadsheets read them, and a file that grows.
#include "factory/factory_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "platform/files.h"

namespace lumaret {
namespace {

FactoryLogLine sampleLine() {
    FactoryLogLine line;
    line.time = "2024-05-06 07:08:09";
    line.panel = 2;
    line.port = "/dev/ttyUSB1";
    line.mac = "24:0a:c4:12:34:56";
    line.efuse = EfuseResult::AlreadySet;
    line.firmware = "app.bin";
    line.firmwareSize = 65536;
    line.firmwareMd5 = "900150983cd24fb0d6963f7d28e17f72";
    line.write = WriteResult::Finished;
    line.seconds = 12.34;
    line.project = "Grbl_ESP32";
    line.version = "1.3a";
    return line;
}

TEST(FactoryLog, CsvLine) {
    EXPECT_EQ(sampleLine().csv(),
              "2024-05-06 07:08:09,2,/dev/ttyUSB1,24:0a:c4:12:34:56,already 3.3 V,app.bin,65536,"
              "900150983cd24fb0d6963f7d28e17f72,finished,12.3,Grbl_ESP32,1.3a,,,,");
    // A firmware without an application description leaves the two columns empty.
    FactoryLogLine bare = sampleLine();
    bare.project.clear();
    bare.version.clear();
    EXPECT_EQ(bare.csv().substr(bare.csv().rfind(",12.3,")), ",12.3,,,,,,");
    FactoryLogLine again = sampleLine();
    again.passedBefore = "2024-05-05 10:32:00";
    again.chipRevision = "v3.1";
    again.flashId = "ef4016";
    again.flashSize = "4MB";
    EXPECT_EQ(again.csv().substr(again.csv().rfind(",12.3,")), ",12.3,Grbl_ESP32,1.3a,v3.1,ef4016,4MB,2024-05-05 10:32:00");
    // Today's columns keep their places; new ones come after them.
    EXPECT_EQ(std::string(FactoryLogLine::csvHeader()).rfind("time,panel,port,mac,efuse,firmware,firmware_size,"
                                                              "firmware_md5,write,seconds,", 0),
              0u);
    EXPECT_EQ(std::string(FactoryLogLine::csvHeader()),
              "time,panel,port,mac,efuse,firmware,firmware_size,firmware_md5,write,seconds,project,version,"
              "chip_revision,flash_id,flash_size,passed_before");
}

// One word per outcome in the log, and one verdict for the window and the CLI.
TEST(FactoryLog, OutcomesTheirWordsAndTheVerdict) {
    const struct {
        EfuseResult efuse;
        WriteResult write;
        const char* efuseText;
        const char* writeText;
        bool passed;
    } cases[] = {
        {EfuseResult::BurnedNow, WriteResult::Finished, "burned now", "finished", true},
        {EfuseResult::AlreadySet, WriteResult::Already, "already 3.3 V", "already", true},
        {EfuseResult::AlreadySet, WriteResult::Failed, "already 3.3 V", "failed", false},
        {EfuseResult::Refused, WriteResult::NotStarted, "refused", "not started", false},
        {EfuseResult::BurnedNow, WriteResult::Skipped, "burned now", "skipped", true},
        {EfuseResult::AlreadySet, WriteResult::Skipped, "already 3.3 V", "skipped", true},
        {EfuseResult::Failed, WriteResult::Skipped, "failed", "skipped", false},
        {EfuseResult::Interrupted, WriteResult::Skipped, "interrupted", "skipped", false},
        {EfuseResult::BurnedNow, WriteResult::Interrupted, "burned now", "interrupted", false},
    };
    for (const auto& c : cases) {
        FactoryLogLine line = sampleLine();
        line.efuse = c.efuse;
        line.write = c.write;
        EXPECT_EQ(logText(c.efuse), c.efuseText);
        EXPECT_EQ(logText(c.write), c.writeText);
        EXPECT_EQ(line.passed(), c.passed) << c.efuseText << " / " << c.writeText;
    }
}

TEST(FactoryLog, FieldsThatNeedQuotes) {
    struct Case {
        const char* firmware;
        const char* field;
    };
    const Case cases[] = {
        {"plain.bin", "plain.bin"},
        {"a,b.bin", "\"a,b.bin\""},
        {"say \"hi\".bin", "\"say \"\"hi\"\".bin\""},
        {"two\nlines.bin", "\"two\nlines.bin\""},
        {"cr\r.bin", "\"cr\r.bin\""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.firmware);
        FactoryLogLine line = sampleLine();
        line.firmware = c.firmware;
        EXPECT_NE(line.csv().find(",already 3.3 V," + std::string(c.field) + ",65536,"), std::string::npos)
            << line.csv();
    }
}

class FactoryLogFile : public ::testing::Test {
protected:
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("lumaret-factory-log-" + std::to_string(::getpid()));
    std::string path = (dir / "factory-log.csv").string();

    void SetUp() override {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::string content() const {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string row(const FactoryLogLine& line) const { return line.csv() + std::string(kNativeLineEnd); }
    std::string header() const { return FactoryLogLine::csvHeader() + std::string(kNativeLineEnd); }
    void writeText(const std::string& text) const { std::ofstream(path, std::ios::binary) << text; }
};

TEST_F(FactoryLogFile, HeaderOnceThenAppends) {
    FactoryLogLine first = sampleLine();
    FactoryLogLine second = sampleLine();
    second.panel = 3;
    second.write = WriteResult::Failed;
    appendFactoryLog(path, first);
    EXPECT_EQ(content(), header() + row(first));
    appendFactoryLog(path, second);
    EXPECT_EQ(content(), header() + row(first) + row(second));
}

TEST_F(FactoryLogFile, EmptyFileGetsTheHeader) {
    std::ofstream(path).close();
    appendFactoryLog(path, sampleLine());
    EXPECT_EQ(content(), header() + row(sampleLine()));
}

TEST_F(FactoryLogFile, ExistingLinesAreKept) {
    std::ofstream(path, std::ios::binary) << "earlier,line\n";
    appendFactoryLog(path, sampleLine());
    EXPECT_EQ(content(), "earlier,line\n" + row(sampleLine()));
}

TEST_F(FactoryLogFile, UnwritablePathThrowsFileError) {
    const std::string missing = (dir / "no-such-folder" / "factory-log.csv").string();
    try {
        appendFactoryLog(missing, sampleLine());
        FAIL() << "no error";
    } catch (const FileError& e) {
        EXPECT_EQ(e.path(), missing);
        EXPECT_TRUE(e.code());
    }
    // A folder in the file's place.
    std::filesystem::create_directories(path);
    EXPECT_THROW(appendFactoryLog(path, sampleLine()), FileError);
}

// The MACs that passed before, read back from logs old and new: columns by name, quoted
// fields, failed and eFuse-only lines, the first pass of a MAC kept.
TEST_F(FactoryLogFile, PassedMacsAreReadBack) {
    writeText("time,panel,port,mac,efuse,firmware,firmware_size,firmware_md5,write,seconds\n"
              "2024-05-06 07:00:00,1,/dev/ttyUSB0,aa:aa:aa:aa:aa:01,burned now,app.bin,4,x,finished,5.0\n"
              "2024-05-06 07:01:00,2,/dev/ttyUSB1,aa:aa:aa:aa:aa:02,already 3.3 V,app.bin,4,x,failed,5.0\n"
              "2024-05-06 07:02:00,3,\"/dev/odd,port\",aa:aa:aa:aa:aa:03,already 3.3 V,,0,,skipped,1.0\r\n"
              "2024-05-06 07:03:00,4,/dev/ttyUSB3,aa:aa:aa:aa:aa:04,failed,,0,,skipped,1.0\n"
              "2024-05-06 08:00:00,1,/dev/ttyUSB0,aa:aa:aa:aa:aa:01,already 3.3 V,app.bin,4,x,already,1.0\n"
              "2024-05-06 08:01:00,1,/dev/ttyUSB0,,already 3.3 V,app.bin,4,x,finished,1.0\n"
              "broken\n");
    const std::map<std::string, std::string> expected = {{"aa:aa:aa:aa:aa:01", "2024-05-06 07:00:00"},
                                                          {"aa:aa:aa:aa:aa:03", "2024-05-06 07:02:00"}};
    EXPECT_EQ(readPassedMacs(path), expected);
    // A line this program writes reads back the same way.
    std::filesystem::remove(path);
    FactoryLogLine line = sampleLine();
    line.write = WriteResult::Already;
    appendFactoryLog(path, line);
    EXPECT_EQ(readPassedMacs(path), (std::map<std::string, std::string>{{line.mac, line.time}}));
    EXPECT_TRUE(readPassedMacs(path + ".missing").empty());
}

}  // namespace
}  // namespace lumaret
