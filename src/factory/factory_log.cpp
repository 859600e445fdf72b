#include "factory/factory_log.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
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

// The fields of one CSV line (quoted fields as csvField writes them; no line ends inside).
std::vector<std::string> csvFields(const std::string& line) {
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                fields.back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                fields.back() += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else if (c != '\r') {
            fields.back() += c;
        }
    }
    return fields;
}

}  // namespace

std::string_view logText(EfuseResult result) {
    switch (result) {
        case EfuseResult::BurnedNow: return "burned now";
        case EfuseResult::AlreadySet: return "already 3.3 V";
        case EfuseResult::Refused: return "refused";
        case EfuseResult::Interrupted: return "interrupted";
        case EfuseResult::Failed: break;
    }
    return "failed";
}

std::string_view logText(WriteResult result) {
    switch (result) {
        case WriteResult::Finished: return "finished";
        case WriteResult::Already: return "already";
        case WriteResult::NotStarted: return "not started";
        case WriteResult::Skipped: return "skipped";
        case WriteResult::Interrupted: return "interrupted";
        case WriteResult::Failed: break;
    }
    return "failed";
}

bool FactoryLogLine::passed() const {
    if (write == WriteResult::Skipped) return efuse == EfuseResult::BurnedNow || efuse == EfuseResult::AlreadySet;
    return write == WriteResult::Finished || write == WriteResult::Already;
}

const char* FactoryLogLine::csvHeader() {
    return "time,panel,port,mac,efuse,firmware,firmware_size,firmware_md5,write,seconds,project,version,"
           "chip_revision,flash_id,flash_size,passed_before";
}

std::string FactoryLogLine::csv() const {
    char secondsText[32];
    std::snprintf(secondsText, sizeof secondsText, "%.1f", seconds);
    const std::vector<std::string> fields = {time,  std::to_string(panel), port,  mac,
                                             std::string(logText(efuse)), firmware, std::to_string(firmwareSize),
                                             firmwareMd5, std::string(logText(write)), secondsText, project, version,
                                             chipRevision, flashId, flashSize, passedBefore};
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

namespace lumaret {

std::map<std::string, std::string> readPassedMacs(const std::string& csvPath) {
    std::map<std::string, std::string> passed;
    std::ifstream in(pathFromUtf8(csvPath), std::ios::binary);
    std::string text;
    if (!in || !std::getline(in, text)) return passed;
    const std::vector<std::string> header = csvFields(text);
    auto column = [&](const char* name) -> std::size_t {
        const auto at = std::find(header.begin(), header.end(), name);
        return static_cast<std::size_t>(at - header.begin());
    };
    const std::size_t time = column("time"), mac = column("mac"), efuse = column("efuse"), write = column("write");
    const std::size_t needed = std::max({time, mac, efuse, write});
    if (needed >= header.size()) return passed;
    while (std::getline(in, text)) {
        const std::vector<std::string> f = csvFields(text);
        if (f.size() <= needed || f[mac].empty()) continue;
        const bool efuseSet = f[efuse] == logText(EfuseResult::BurnedNow) || f[efuse] == logText(EfuseResult::AlreadySet);
        const bool ok = f[write] == logText(WriteResult::Finished) || f[write] == logText(WriteResult::Already) ||
                        (f[write] == logText(WriteResult::Skipped) && efuseSet);
        if (ok) passed.emplace(f[mac], f[time]);
    }
    return passed;
}

}  // namespace lumaret
