#pragma once
// The machine's work area as this program last learned it in this session: from a
// board's settings ($130 and $131, X and Y maximum travel) read by the parameter
// window, or from a parameter file it imported. The NC window draws jobs over it.
// Any thread.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "nctool/motion.h"

namespace lumaret::nc {

// The area that $130 and $131 among `values` ("$130", "400.000") give, when both are
// numbers above 0.
std::optional<Travel> workAreaFrom(const std::vector<std::pair<std::string, std::string>>& values);

// Keeps the area of `values` when they hold one (others leave the last one as it was).
void learnWorkArea(const std::vector<std::pair<std::string, std::string>>& values);
std::optional<Travel> learnedWorkArea();
void forgetWorkArea();

}  // namespace lumaret::nc
