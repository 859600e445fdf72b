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

// The forms a settings file's lines may take.
enum class ParamForm {
    File,        // the parameter file's "key=value (name)"; other lines are skipped
    FileOrGrbl,  // that, or Grbl's own "$N=V" (what it prints for "$$")
};

struct UnusedLine {
    std::size_t number = 0;  // counted from 1
    std::string text;        // without its line end
};

struct ParamImport {
    std::vector<std::pair<std::string, std::string>> values;  // (key, value) in file order
    // FileOrGrbl: the lines that are neither form (blank lines are not listed).
    std::vector<UnusedLine> unused;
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

    // Grbl's "$N=V" line (blanks around it allowed): key and value, or nothing.
    static std::optional<std::pair<std::string, std::string>> parseGrblLine(std::string_view line);

    // Throws FileError (the path and the system's reason) when the file cannot be
    // opened or read, as write() does.
    static ParamImport read(const std::string& path, ParamForm form = ParamForm::File);

    // Keeps `lines` (the board's settings as last read) as a new parameter file in the
    // backups folder of the user's data folder, named by the time, before a write
    // changes them. Returns its path; throws FileError when it cannot be written.
    static std::string backup(const std::vector<ParamFileLine>& lines);

    // The line of the form the window's import expects, for messages.
    static constexpr std::string_view kExampleLine = "$100=80 (X-axis travel resolution)";
};

}  // namespace lumaret
