#include "serial/port_name.h"

#include <algorithm>
#include <map>

namespace lumaret {
namespace {

bool allDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string portShortName(std::string_view name) {
    const std::size_t slash = name.rfind('/');
    if (slash == std::string_view::npos || slash + 1 == name.size()) return std::string(name);
    const std::string_view last = name.substr(slash + 1);
    if (!allDigits(last) || slash == 0) return std::string(last);
    // "pts/5": the number alone would not say what kind of port it is.
    const std::size_t before = name.rfind('/', slash - 1);
    const std::size_t from = before == std::string_view::npos ? 0 : before + 1;
    return std::string(name.substr(from));
}

std::vector<std::string> portShortNames(const std::vector<std::string>& names) {
    std::vector<std::string> shown;
    std::map<std::string, int> uses;
    for (const std::string& name : names) {
        shown.push_back(portShortName(name));
        ++uses[shown.back()];
    }
    for (std::size_t i = 0; i < names.size(); ++i)
        if (uses[shown[i]] > 1) shown[i] = names[i];
    return shown;
}

}  // namespace lumaret
