#pragma once
// The parameter file ("Config.nc"): one line per setting, "key=value (name)".

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/files.h"

namespace lumaret {

struct ParamFileLine {
    std::string key;
    std::string value;  // the grid's text as it stands, untested
    std::string name;   // as shown (translated)
};

struct ParamImport {
    std::vector<std::pair<std::string, std::string>> values;  // (key, value) in file order
    std::optional<FileError> error;  // set when the file could not be opened or read; values holds what came before
};

class ParamFile {
public:
    static constexpr std::string_view kLineEnd = kNativeLineEnd;

    // The whole file's text.
    static std::string format(const std::vector<ParamFileLine>& lines, std::string_view lineEnd = kLineEnd);

    // Writes the file beside `path` under a temporary name, flushes it to disk and only
    // then renames it over `path`, so a failure never leaves a cut-short file behind.
    // Throws FileError (the path and the system's reason).
    static void write(const std::string& path, const std::vector<ParamFileLine>& lines);

    // One line of a file: carriage returns, line feeds and spaces removed; it needs a
    // "(", and the part before it a "="; key before the first "=", value up to a second.
    static std::optional<std::pair<std::string, std::string>> parseLine(std::string_view line);

    static ParamImport read(const std::string& path);
};

}  // namespace lumaret
