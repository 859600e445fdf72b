#include "nctool/coordinates.h"

#include <cstdint>
#include <cstring>

#include "nctool/number_text.h"

namespace lumaret::nc {
namespace {

inline char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
inline bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// From just after the axis letter at `at` to the first stop character.
std::string_view textAfter(std::string_view line, std::size_t at) {
    std::size_t end = at + 1;
    for (; end < line.size(); ++end) {
        const char c = lower(line[end]);
        if (c == ' ' || c == 'f' || c == 's' || c == 'x' || c == 'y') break;
    }
    return line.substr(at + 1, end - at - 1);
}

}  // namespace

bool isMessageLine(std::string_view line) {
    std::size_t i = 0;
    auto skipSpace = [&] {
        while (i < line.size() && isSpace(line[i])) ++i;
    };
    skipSpace();
    if (i < line.size() && lower(line[i]) == 'n') {
        std::size_t k = i + 1;
        while (k < line.size() && line[k] >= '0' && line[k] <= '9') ++k;
        if (k > i + 1) {
            i = k;
            skipSpace();
        }
    }
    if (i + 4 > line.size() || lower(line[i]) != 'm') return false;
    const std::string_view code = line.substr(i + 1, 3);
    if (code != "117" && code != "118") return false;
    return i + 4 == line.size() || line[i + 4] < '0' || line[i + 4] > '9';
}


std::optional<double> axisValue(std::string_view line, std::size_t at, char axis, bool* passedOver) {
    if (isMessageLine(line)) {
        // The passed-over count stays as the word reading decides it.
        bool hasWord = false;
        if (!wordValue(line, axis, &hasWord) && hasWord) *passedOver = true;
        return std::nullopt;
    }
    PlainDecimal plain;
    if (readPlainDecimal(line.data() + at + 1, line.data() + line.size(), plain)) return plain.value();
    if (const auto v = parseNumber(textAfter(line, at))) return v;
    // Board commands ("$X", "$H", "$J=...") name no job coordinates.
    std::size_t first = 0;
    while (first < line.size() && isSpace(line[first])) ++first;
    if (first < line.size() && line[first] == '$') return std::nullopt;
    bool hasWord = false;
    const auto v = wordValue(line, axis, &hasWord);
    if (!v && hasWord) *passedOver = true;
    return v;
}

std::optional<std::string_view> coordinateText(std::string_view line, char axis) {
    for (std::size_t i = 0; i < line.size(); ++i)
        if (lower(line[i]) == axis) return textAfter(line, i);
    return std::nullopt;
}

std::optional<double> wordValue(std::string_view line, char axis, bool* hasWord) {
    *hasWord = false;
    // The line without comments and white space, from just after the axis word.
    char buf[64];
    std::size_t len = 0;
    bool inComment = false;
    bool found = false;
    for (char c : line) {
        if (inComment) {
            if (c == ')') inComment = false;
            continue;
        }
        if (c == '(') {
            inComment = true;
            continue;
        }
        if (isSpace(c)) continue;
        if (!found) {
            found = lower(c) == axis;
            continue;
        }
        if (len == sizeof buf) break;  // longer than any number worth reading
        buf[len++] = c;
    }
    *hasWord = found;
    if (!found) return std::nullopt;
    return parseNumberPrefix(std::string_view(buf, len));
}

LineCoordinates readMoves(std::string_view line) {
    LineCoordinates r;
    // First x and first y in one pass; a move line usually names both early on.
    constexpr std::size_t none = std::string_view::npos;
    std::size_t xAt = none;
    std::size_t yAt = none;
    const char* p = line.data();
    const std::size_t n = line.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char l = static_cast<char>(p[i] | 0x20);  // only 'X'/'x' give 'x', 'Y'/'y' give 'y'
        if (l == 'x') {
            if (xAt == none) {
                xAt = i;
                if (yAt != none) break;
            }
        } else if (l == 'y') {
            if (yAt == none) {
                yAt = i;
                if (xAt != none) break;
            }
        }
    }
    if (xAt != none) r.x = axisValue(line, xAt, 'x', &r.passedOver);
    if (yAt != none) r.y = axisValue(line, yAt, 'y', &r.passedOver);
    return r;
}

LineCoordinates readCoordinates(std::string_view line) {
    if (std::memchr(line.data(), ';', line.size())) {
        LineCoordinates r;
        r.comment = true;
        return r;
    }
    return readMoves(line);
}

}  // namespace lumaret::nc
