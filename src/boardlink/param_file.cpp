#include "boardlink/param_file.h"

#include <cerrno>
#include <fstream>
#include <system_error>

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

ParamImport ParamFile::read(const std::string& path) {
    ParamImport result;
    std::ifstream in(pathFromUtf8(path), std::ios::binary);
    if (!in) {
        const int err = errno;  // before anything else can change it
        result.error.emplace(path, errnoCode(err));
        return result;
    }
    std::string line;
    bool first = true;
    while (std::getline(in, line)) {
        // Editors that save UTF-8 often put a byte-order mark in front of the first line.
        constexpr std::string_view kBom = "\xEF\xBB\xBF";
        if (first && line.compare(0, kBom.size(), kBom) == 0) line.erase(0, kBom.size());
        first = false;
        if (auto value = parseLine(line)) result.values.push_back(std::move(*value));
    }
    if (in.bad()) result.error.emplace(path, std::make_error_code(std::errc::io_error));
    return result;
}

}  // namespace lumaret
