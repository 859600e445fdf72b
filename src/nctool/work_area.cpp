#include "nctool/work_area.h"

#include <cmath>
#include <mutex>

#include "nctool/number_text.h"

namespace lumaret::nc {
namespace {

std::mutex& areaLock() {
    static std::mutex m;
    return m;
}

std::optional<Travel>& area() {
    static std::optional<Travel> a;
    return a;
}

}  // namespace

std::optional<Travel> workAreaFrom(const std::vector<std::pair<std::string, std::string>>& values) {
    std::optional<double> x, y;
    for (const auto& [key, value] : values) {
        if (key == "$130") x = parseNumber(value);
        if (key == "$131") y = parseNumber(value);
    }
    auto usable = [](const std::optional<double>& v) { return v && *v > 0 && std::isfinite(*v); };
    if (!usable(x) || !usable(y)) return std::nullopt;
    return Travel{*x, *y};
}

void learnWorkArea(const std::vector<std::pair<std::string, std::string>>& values) {
    const auto found = workAreaFrom(values);
    if (!found) return;
    std::lock_guard lock(areaLock());
    area() = found;
}

std::optional<Travel> learnedWorkArea() {
    std::lock_guard lock(areaLock());
    return area();
}

void forgetWorkArea() {
    std::lock_guard lock(areaLock());
    area().reset();
}

}  // namespace lumaret::nc
