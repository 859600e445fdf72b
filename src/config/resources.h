#pragma once
// Start directory, resource folder, resource lookup and the language file.
// basePath, resourceBasePath and the language file's place are set once at start-up,
// before any window or worker exists, and only read afterwards (tests point them at
// a scratch copy).

#include <optional>
#include <string>

namespace lumaret {

// Also settles where the language file lives (languageFileLocation), trying whether
// the resource folder takes new files.
void initPaths(std::string basePath, std::string resourceBasePath);
const std::string& basePath();          // the working directory when the program started
const std::string& resourceBasePath();  // the "resources" folder next to the program

// The resource folder for a program started as `programPath` (argv[0]): its folder
// joined with "resources" using the platform's separator.
std::string resourceFolderFor(const std::string& programPath);

// The resource folder at start: resourceFolderFor(programPath) when that is a folder;
// otherwise, when the program was started through a link elsewhere (/usr/bin/lumaret
// leading to /usr/lib/lumaret/lumaret), the one beside its real file `ownFile`, when
// that is a folder. Else the first, whose absence the windows then report.
std::string startResourceFolder(const std::string& programPath, const std::string& ownFile);

// `dir`/`subdir`/`name`, normalised, when it names an existing regular file.
// Throws std::invalid_argument("<dir> is not a directory") when `dir` is not a directory.
std::optional<std::string> getPathForResource(const std::string& dir, const std::string& subdir,
                                              const std::string& name);
// An image of the resource folder's "images" subfolder.
std::optional<std::string> getPath(const std::string& name);

// Resource folder path + separator + name (icons, settings).
std::string resourceFile(const std::string& name);

// The language file "l.l": in the resource folder when new files can be created there
// (a build folder, an unpacked zip); otherwise (installed under /usr/lib or Program
// Files) in the user's configuration folder, which is then made when it is written.
// Without a configuration folder it stays in the resource folder and fails there.
struct LanguageFileLocation {
    std::string path;
    bool inConfigFolder = false;
};
LanguageFileLocation languageFileLocation(const std::string& resourceFolder,
                                          bool resourceFolderWritable,
                                          const std::string& configFolder);
std::string languageFilePath();

// "zh_CN" when the language file holds exactly "zh_CN", otherwise "en". Creates the
// file holding "en" when it is missing. Throws std::system_error when the file can be
// neither read nor created.
std::string getLanguage();
// The factory window is always Chinese and never looks at the file.
inline std::string getFactoryLanguage() { return "zh_CN"; }

// Replaces the language file's content with `language` (no line end).
// Throws std::system_error on failure.
void storeLanguage(const std::string& language);

}  // namespace lumaret
