#include "factory/factory_log.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/utf8_path.h"

namespace lumaret {
namespace {

std::string csvField(const std::string& field) {
    if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
    std::string quoted = "\"";
    for (char c : field) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

}  // namespace

const char* FactoryLogLine::csvHeader() {
    return "time,panel,port,mac,efuse,firmware,firmware_size,firmware_md5,write,seconds,project,version";
}

std::string FactoryLogLine::csv() const {
    char secondsText[32];
    std::snprintf(secondsText, sizeof secondsText, "%.1f", seconds);
    const std::vector<std::string> fields = {time,  std::to_string(panel), port,  mac,
                                             efuse, firmware, std::to_string(firmwareSize),
                                             firmwareMd5, write, secondsText, project, version};
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) line += ',';
        line += csvField(fields[i]);
    }
    return line;
}

void appendFactoryLog(const std::string& csvPath, const FactoryLogLine& line) {
    errno = 0;
    std::FILE* file = openFileUtf8(csvPath, "ab");
    if (!file) throw FileError(csvPath, errnoCode(errno));
    auto fail = [&] {
        const int err = errno;
        std::fclose(file);
        throw FileError(csvPath, errnoCode(err));
    };
    // In append mode the position is not defined before the first write: ask the end.
    if (std::fseek(file, 0, SEEK_END) != 0) fail();
    const long size = std::ftell(file);
    if (size < 0) fail();
    std::string text;
    if (size == 0) {
        text += FactoryLogLine::csvHeader();
        text += kNativeLineEnd;
    }
    text += line.csv();
    text += kNativeLineEnd;
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), file) != text.size() || std::fflush(file) != 0) fail();
    errno = 0;
    if (std::fclose(file) != 0) throw FileError(csvPath, errnoCode(errno));
}

}  // namespace lumaret
