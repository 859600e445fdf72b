#include "config/resources.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "platform/files.h"
#include "platform/os.h"
#include "platform/utf8_path.h"

namespace fs = std::filesystem;

namespace lumaret {
namespace {

struct Paths {
    std::string base;
    std::string resources;
    LanguageFileLocation language;
};

Paths& paths() {
    static Paths p;
    return p;
}

}  // namespace

void initPaths(std::string basePath, std::string resourceBasePath) {
    LanguageFileLocation language = languageFileLocation(
        resourceBasePath, folderAcceptsNewFiles(resourceBasePath), userConfigFolder());
    paths() = Paths{std::move(basePath), std::move(resourceBasePath), std::move(language)};
}

const std::string& basePath() { return paths().base; }
const std::string& resourceBasePath() { return paths().resources; }

std::string resourceFolderFor(const std::string& programPath) {
    // Plain concatenation of the program's folder and the separator, so a bare program
    // name gives a folder relative to the root, as on Windows ("\resources").
    const fs::path program = pathFromUtf8(programPath);
    return utf8FromPath(program.parent_path()) + std::string(1, fs::path::preferred_separator) +
           "resources";
}

std::string startResourceFolder(const std::string& programPath, const std::string& ownFile) {
    std::error_code ec;
    const std::string named = resourceFolderFor(programPath);
    if (fs::is_directory(pathFromUtf8(named), ec) || ownFile.empty()) return named;
    const std::string beside = resourceFolderFor(ownFile);
    return fs::is_directory(pathFromUtf8(beside), ec) ? beside : named;
}

std::optional<std::string> getPathForResource(const std::string& dir, const std::string& subdir,
                                              const std::string& name) {
    std::error_code ec;
    const fs::path folder = pathFromUtf8(dir);
    if (!fs::is_directory(folder, ec)) throw std::invalid_argument(dir + " is not a directory");
    const fs::path joined = (folder / pathFromUtf8(subdir) / pathFromUtf8(name)).lexically_normal();
    if (fs::is_regular_file(joined, ec)) return utf8FromPath(joined);
    return std::nullopt;
}

std::optional<std::string> getPath(const std::string& name) {
    return getPathForResource(resourceBasePath(), "images", name);
}

std::string resourceFile(const std::string& name) {
    return resourceBasePath() + std::string(1, fs::path::preferred_separator) + name;
}

LanguageFileLocation languageFileLocation(const std::string& resourceFolder,
                                          bool resourceFolderWritable,
                                          const std::string& configFolder) {
    const std::string sep(1, fs::path::preferred_separator);
    if (resourceFolderWritable || configFolder.empty()) return {resourceFolder + sep + "l.l", false};
    return {configFolder + sep + "l.l", true};
}

std::string languageFilePath() { return paths().language.path; }

std::string getLanguage() {
    const std::string path = languageFilePath();
    std::error_code ec;
    if (!fs::exists(pathFromUtf8(path), ec)) {
        storeLanguage("en");
        return "en";
    }
    // Read by hand: a stream would report a folder of that name as an error that names
    // neither the file nor the reason, and the message reaches the user at start-up.
    std::FILE* in = openFileUtf8(path, "rb");
    if (!in) throw std::system_error(errnoCode(errno), "cannot read " + path);
    // Only "zh_CN" counts, so a few bytes more than that tell the answer.
    char buf[16];
    const std::size_t n = std::fread(buf, 1, sizeof buf, in);
    const bool failed = std::ferror(in) != 0;
    const int err = errno;
    std::fclose(in);
    if (failed) throw std::system_error(errnoCode(err), "cannot read " + path);
    const std::string content(buf, n);
    return content == "zh_CN" ? "zh_CN" : "en";
}

void storeLanguage(const std::string& language) {
    const std::string path = languageFilePath();
    if (paths().language.inConfigFolder) {
        // A first start: the user's configuration folder may not exist yet.
        std::error_code ec;
        fs::create_directories(pathFromUtf8(path).parent_path(), ec);
    }
    std::ofstream outFile(pathFromUtf8(path), std::ios::binary | std::ios::trunc);
    if (!outFile) throw std::system_error(errno, std::generic_category(), "cannot write " + path);
    outFile << language;
    outFile.close();
    if (!outFile) throw std::system_error(errno, std::generic_category(), "cannot write " + path);
}

}  // namespace lumaret
