#pragma once
// Grbl's answer codes: what "error:N" means, for the messages of the settings write.

#include <optional>
#include <string>
#include <string_view>

namespace lumaret {

// The meaning of error number `code` as a catalog text (English source), or "" when
// the number is not one Grbl defines.
std::string grblErrorMeaning(int code);

// A board answer line, "\r" and blanks at the ends ignored.
struct GrblAnswer {
    bool ok = false;  // "ok"
    int error = 0;    // N of "error:N" (0 when ok)
};
std::optional<GrblAnswer> parseGrblAnswer(std::string_view line);

}  // namespace lumaret
