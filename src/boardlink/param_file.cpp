#include "boardlink/param_file.h"

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "boardlink/settings_table.h"
#include "platform/os.h"
#include "platform/utf8_path.h"

namespace lumaret {

std::string ParamFile::format(const std::vector<ParamFileLine>& lines, std::string_view lineEnd) {
    std::string text;
    for (auto& line : lines) {
        text += line.key;
        text += '=';
        text += line.value;
        text += " (";
        text += line.name;
        text += ')';
        text += lineEnd;
    }
    return text;
}

void ParamFile::write(const std::string& path, const std::vector<ParamFileLine>& lines) {
    // A settings backup is worth the wait for the disk before the old one is replaced.
    ReplacingFile::replace(path, format(lines), ReplacingFile::Sync::ToDisk);
}

std::optional<std::pair<std::string, std::string>> ParamFile::parseLine(std::string_view line) {
    std::string compact;
    for (char c : line)
        if (c != '\r' && c != '\n' && c != ' ') compact += c;
    std::size_t paren = compact.find('(');
    if (paren == std::string::npos) return std::nullopt;
    std::string_view head = std::string_view(compact).substr(0, paren);
    std::size_t eq = head.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view rest = head.substr(eq + 1);
    return std::make_pair(std::string(head.substr(0, eq)), std::string(rest.substr(0, rest.find('='))));
}

std::string ParamFile::backup(const std::vector<ParamFileLine>& lines) {
    const std::string data = userDataFolder();
    if (data.empty()) throw FileError("settings backup", std::make_error_code(std::errc::no_such_file_or_directory));
    const std::filesystem::path folder = pathFromUtf8(data) / "backups";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) throw FileError(utf8FromPath(folder), ec);
    // Named by the time, so one backup never replaces another; a second backup within
    // the same second gets a number.
    std::string name = "settings-" + localTimeText("%Y%m%d-%H%M%S");
    std::filesystem::path path = folder / (name + ".nc");
    for (int n = 2; std::filesystem::exists(path, ec); ++n) path = folder / (name + "-" + std::to_string(n) + ".nc");
    const std::string target = utf8FromPath(path);
    write(target, lines);
    return target;
}

std::optional<std::pair<std::string, std::string>> ParamFile::parseGrblLine(std::string_view line) {
    std::string_view s = trimmedValue(line);
    const std::size_t eq = s.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    const std::string_view key = trimmedValue(s.substr(0, eq));
    const std::string_view value = trimmedValue(s.substr(eq + 1));
    if (!SettingsTable::isSettingKey(key) || value.empty() || value.find('=') != std::string_view::npos)
        return std::nullopt;
    return std::make_pair(std::string(key), std::string(value));
}

ParamImport ParamFile::read(const std::string& path, ParamForm form) {
    ParamImport result;
    std::ifstream in(pathFromUtf8(path), std::ios::binary);
    if (!in) {
        const int err = errno;  // before anything else can change it
        throw FileError(path, errnoCode(err));
    }
    std::string line;
    std::size_t number = 0;
    while (std::getline(in, line)) {
        ++number;
        // Editors that save UTF-8 often put a byte-order mark in front of the first line.
        constexpr std::string_view kBom = "\xEF\xBB\xBF";
        if (number == 1 && line.compare(0, kBom.size(), kBom) == 0) line.erase(0, kBom.size());
        if (auto value = parseLine(line)) {
            if (form == ParamForm::File || SettingsTable::isSettingKey(value->first)) {
                result.values.push_back(std::move(*value));
                continue;
            }
        } else if (form == ParamForm::FileOrGrbl) {
            if (auto grbl = parseGrblLine(line)) {
                result.values.push_back(std::move(*grbl));
                continue;
            }
        }
        if (form == ParamForm::FileOrGrbl && !trimmedValue(line).empty()) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            result.unused.push_back({number, line});
        }
    }
    if (in.bad()) throw FileError(path, std::make_error_code(std::errc::io_error));
    return result;
}

}  // namespace lumaret
