#pragma once
// printf-style text sized to fit: messages carry file paths of any length.

#include <cstdio>
#include <string>

namespace lumaret {

template <typename... Values>
std::string printfText(const char* pattern, Values... values) {
    const int length = std::snprintf(nullptr, 0, pattern, values...);
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    std::snprintf(text.data(), text.size() + 1, pattern, values...);
    return text;
}

}  // namespace lumaret
