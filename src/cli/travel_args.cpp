#include "cli/travel_args.h"

#include <cmath>

#include "boardlink/param_file.h"
#include "nctool/number_text.h"
#include "nctool/work_area.h"
#include "platform/files.h"

namespace lumaret::cli {

// "400,300": two numbers above 0.
std::optional<nc::Travel> parseTravel(const std::string& text) {
    const auto comma = text.find(',');
    if (comma == std::string::npos) return std::nullopt;
    const auto x = nc::parseNumber(std::string_view(text).substr(0, comma));
    const auto y = nc::parseNumber(std::string_view(text).substr(comma + 1));
    if (!x || !y || !(*x > 0) || !(*y > 0) || *x == HUGE_VAL || *y == HUGE_VAL) return std::nullopt;
    return nc::Travel{*x, *y};
}

// $130 and $131 (X and Y maximum travel) of a parameter file; the reason on failure.
std::optional<nc::Travel> travelFromSettings(const std::string& path, std::string& why) {
    ParamImport in;
    try {
        // Grbl's own "$N=V" lines are accepted too: a `$$` report saved as it came.
        in = ParamFile::read(path, ParamForm::FileOrGrbl);
    } catch (const FileError& e) {
        why = e.what();
        return std::nullopt;
    }
    const auto area = nc::workAreaFrom(in.values);
    if (!area) {
        why = path + ": no usable $130 and $131 (X and Y maximum travel)";
        return std::nullopt;
    }
    return area;
}

}  // namespace lumaret::cli
