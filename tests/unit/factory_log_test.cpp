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
    line.efuse = "already 3.3 V";
    line.firmware = "app.bin";
    line.firmwareSize = 65536;
    line.firmwareMd5 = "900150983cd24fb0d6963f7d28e17f72";
    line.write = "finished";
    line.seconds = 12.34;
    line.project = "Grbl_ESP32";
    line.version = "1.3a";
    return line;
}

TEST(FactoryLog, CsvLine) {
    EXPECT_EQ(sampleLine().csv(),
              "2024-05-06 07:08:09,2,/dev/ttyUSB1,24:0a:c4:12:34:56,already 3.3 V,app.bin,65536,"
              "900150983cd24fb0d6963f7d28e17f72,finished,12.3,Grbl_ESP32,1.3a");
    EXPECT_EQ(std::string(FactoryLogLine::csvHeader()),
              "time,panel,port,mac,efuse,firmware,firmware_size,firmware_md5,write,seconds,project,version");
    // A firmware without an application description leaves the two columns empty.
    FactoryLogLine bare = sampleLine();
    bare.project.clear();
    bare.version.clear();
    EXPECT_EQ(bare.csv().substr(bare.csv().size() - 7), ",12.3,,");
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
};

TEST_F(FactoryLogFile, HeaderOnceThenAppends) {
    FactoryLogLine first = sampleLine();
    FactoryLogLine second = sampleLine();
    second.panel = 3;
    second.write = "failed";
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

}  // namespace
}  // namespace lumaret
