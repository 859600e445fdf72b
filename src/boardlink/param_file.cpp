#include "boardlink/param_file.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "app/utf8_path.h"

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace lumaret {
namespace {

[[noreturn]] void throwErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// A name beside `target` that no other writer uses.
std::filesystem::path tempBeside(const std::filesystem::path& target) {
    static std::atomic<unsigned> counter{0};
#ifdef _WIN32
    unsigned long pid = static_cast<unsigned long>(_getpid());
#else
    unsigned long pid = static_cast<unsigned long>(::getpid());
#endif
    std::filesystem::path name = target.filename();
    name += ".part-" + std::to_string(pid) + "-" + std::to_string(counter++);
    return target.parent_path() / name;
}

}  // namespace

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
    const std::string text = format(lines);
    const std::filesystem::path target = pathFromUtf8(path);
    const std::filesystem::path temp = tempBeside(target);
    const std::string tempName = utf8FromPath(temp);

    std::FILE* file = openFileUtf8(tempName, "wbx");
    if (!file) throwErrno("cannot create " + tempName);
    bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size() && std::fflush(file) == 0;
#ifdef _WIN32
    ok = ok && _commit(_fileno(file)) == 0;
#else
    ok = ok && ::fsync(fileno(file)) == 0;
#endif
    int code = errno;
    ok = (std::fclose(file) == 0) && ok;
    if (!ok) {
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
        throw std::system_error(code ? code : EIO, std::generic_category(), "cannot write " + tempName);
    }
    std::error_code ec;
    std::filesystem::rename(temp, target, ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
        throw std::filesystem::filesystem_error("cannot replace " + path, temp, target, ec);
    }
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
        result.error = "cannot open " + path;
        return result;
    }
    std::string line;
    while (std::getline(in, line))
        if (auto value = parseLine(line)) result.values.push_back(std::move(*value));
    if (in.bad()) result.error = "cannot read " + path;
    return result;
}

}  // namespace lumaret
