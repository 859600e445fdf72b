#pragma once
// Start directory, resource folder, resource lookup and the language file.
// basePath and resourceBasePath are set once at start-up, before any window or
// worker exists, and only read afterwards (tests point them at a scratch copy).

#include <optional>
#include <string>

namespace lumaret {

void initPaths(std::string basePath, std::string resourceBasePath);
const std::string& basePath();          // the working directory when the program started
const std::string& resourceBasePath();  // the "resources" folder next to the program

// The resource folder for a program started as `programPath` (argv[0]): its folder
// joined with "resources" using the platform's separator.
std::string resourceFolderFor(const std::string& programPath);

// `dir`/`subdir`/`name`, normalised, when it names an existing regular file.
// Throws std::invalid_argument("<dir> is not a directory") when `dir` is not a directory.
std::optional<std::string> getPathForResource(const std::string& dir, const std::string& subdir,
                                              const std::string& name);
// An image of the resource folder's "images" subfolder.
std::optional<std::string> getPath(const std::string& name);

// Resource folder path + separator + name (icons, the language file).
std::string resourceFile(const std::string& name);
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
