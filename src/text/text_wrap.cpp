#include "text/text_wrap.h"

#include <algorithm>
#include <cstdint>

namespace lumaret {
namespace {

// One code point of the text and where it starts.
struct Char {
    char32_t cp;
    std::size_t at;
};

std::vector<Char> decode(std::string_view s) {
    std::vector<Char> out;
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        const std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
        char32_t cp = n == 1 ? b : b & (0x7F >> n);
        std::size_t k = 1;
        for (; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out.push_back({cp, i});
        i += k;
    }
    return out;
}

// Chinese, Japanese and Korean characters and the full-width forms: a line may break
// on either side of them.
bool isWide(char32_t c) {
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
           (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

// Marks that stay with the text before them.
bool closes(char32_t c) {
    static const std::u32string marks = U"，。、；：！？）》」』】〉,.;:!?)]}%";
    return marks.find(c) != std::u32string::npos;
}

// Marks that stay with the text after them.
bool opens(char32_t c) {
    static const std::u32string marks = U"（《「『【〈([{";
    return marks.find(c) != std::u32string::npos;
}

bool isSpace(char32_t c) { return c == U' ' || c == U'\t'; }

// Whether a line may end between chars[i - 1] and chars[i].
bool breakBefore(const std::vector<Char>& chars, std::size_t i) {
    const char32_t before = chars[i - 1].cp, after = chars[i].cp;
    if (isSpace(after) || closes(after) || opens(before)) return false;
    if (isSpace(before)) return true;
    return isWide(before) || isWide(after) || before == U'/';
}

void wrapParagraph(std::string_view text, int width, const TextWidth& measure, std::vector<std::string>& lines) {
    const std::vector<Char> chars = decode(text);
    const std::size_t n = chars.size();
    auto byteAt = [&](std::size_t i) { return i < n ? chars[i].at : text.size(); };
    // The text of chars [from, to) without the spaces at its end.
    auto piece = [&](std::size_t from, std::size_t to) {
        while (to > from && isSpace(chars[to - 1].cp)) --to;
        return text.substr(byteAt(from), byteAt(to) - byteAt(from));
    };
    std::vector<std::size_t> starts;  // where each line begins
    std::size_t start = 0;
    while (start < n) {
        starts.push_back(start);
        if (measure(piece(start, n)) <= width) break;
        // The last break after which the line still fits; else cut between characters.
        std::size_t end = 0;
        for (std::size_t i = start + 1; i < n; ++i) {
            if (!breakBefore(chars, i)) continue;
            if (measure(piece(start, i)) > width) break;  // longer pieces are no narrower
            end = i;
        }
        if (end == 0) {
            end = start + 1;
            while (end < n && measure(piece(start, end + 1)) <= width) ++end;
        }
        start = end;
        while (start < n && isSpace(chars[start].cp)) ++start;
    }
    // A last line of a single Chinese character (and its closing marks) reads as a stray
    // one: it takes the character before it along when the line still fits.
    if (starts.size() >= 2) {
        const std::size_t last = starts.back(), before = starts[starts.size() - 2];
        std::size_t letters = 0;
        for (std::size_t i = last; i < n; ++i) letters += closes(chars[i].cp) ? 0 : 1;
        if (letters == 1 && isWide(chars[last].cp)) {
            std::size_t earlier = last - 1;
            while (earlier > before && !breakBefore(chars, earlier)) --earlier;
            if (earlier > before && measure(piece(earlier, n)) <= width) starts.back() = earlier;
        }
    }
    for (std::size_t k = 0; k < starts.size(); ++k)
        lines.emplace_back(piece(starts[k], k + 1 < starts.size() ? starts[k + 1] : n));
    if (n == 0) lines.emplace_back();
}

}  // namespace

std::vector<std::string> wrapText(std::string_view text, int width, const TextWidth& measure) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    while (true) {
        const std::size_t end = text.find('\n', from);
        const std::string_view paragraph = text.substr(from, end == std::string_view::npos ? text.npos : end - from);
        if (paragraph.empty()) lines.emplace_back();
        else wrapParagraph(paragraph, width, measure, lines);
        if (end == std::string_view::npos) break;
        from = end + 1;
    }
    return lines;
}

std::string joinLines(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    return out;
}

}  // namespace lumaret
