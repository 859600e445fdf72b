#include "boardlink/wifi_text.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <utility>
#include <vector>

namespace lumaret {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::optional<long> wholeNumber(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty() || s.size() > 12) return std::nullopt;
    long value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return negative ? -value : value;
}

std::optional<std::array<long, 4>> quad(std::string_view text) {
    std::array<long, 4> parts{};
    std::size_t count = 0;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = text.find('.', start);
        std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (count == 4) return std::nullopt;
        auto n = wholeNumber(part);
        if (!n || *n < 0 || *n > 255) return std::nullopt;
        parts[count++] = *n;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (count != 4) return std::nullopt;
    return parts;
}

// The code point that starts at byte `i` and its length in bytes. A byte that starts
// no well-formed sequence is one character of its own, U+FFFD.
std::pair<char32_t, std::size_t> decodeAt(std::string_view s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) return {lead, 1};
    std::size_t length = lead >= 0xF0 && lead < 0xF5 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
    if (lead >= 0xF5) length = 0;
    if (length == 0 || i + length > s.size()) return {0xFFFD, 1};
    char32_t c = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return {0xFFFD, 1};
        c = (c << 6) | (byte(i + k) & 0x3F);
    }
    const bool overlong = (length == 3 && c < 0x800) || (length == 4 && c < 0x10000);
    if (overlong || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {0xFFFD, 1};
    return {c, length};
}

std::string utf8Of(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

// Characters that show as nothing or as a blank: named by their code alone.
bool invisible(char32_t c) {
    return c <= 0x20 || (c >= 0x7F && c <= 0xA0) || c == 0xAD || (c >= 0x2000 && c <= 0x200F) ||
           (c >= 0x2028 && c <= 0x202F) || (c >= 0x205F && c <= 0x206F) || c == 0x3000 || c == 0xFEFF ||
           c == 0xFFFD;
}

// “家” (U+5BB6), or U+0009 for a character that cannot be seen.
std::string characterName(char32_t c) {
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
    if (invisible(c)) return code;
    return "“" + utf8Of(c) + "” (" + code + ")";
}

}  // namespace

WifiTextCheck validateWIFI(std::string_view utf8) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < utf8.size(); i += decodeAt(utf8, i).second) ++characters;
    if (characters > 32) return {WifiTextCheck::Kind::TooLong};
    std::size_t position = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        auto [c, length] = decodeAt(utf8, i);
        ++position;
        if (c < 0x20 || c > 0x7E) return {WifiTextCheck::Kind::BadCharacter, position, c};
        if (isRealtimeCharacter(c)) return {WifiTextCheck::Kind::RealtimeCharacter, position, c};
        i += length;
    }
    return {};
}

std::optional<Message> describeWifiTextCheck(const WifiTextCheck& check, bool password) {
    switch (check.kind) {
        case WifiTextCheck::Kind::Ok:
            return std::nullopt;
        case WifiTextCheck::Kind::TooLong:
            return Message{{"wifi名称或密码长度不能超过32位", true}};
        case WifiTextCheck::Kind::BadCharacter:
            break;
        case WifiTextCheck::Kind::RealtimeCharacter:
            // The board would act on the character instead of storing it.
            if (password)
                return Message{{"wifi密码的第 ", true},
                               {std::to_string(check.position), false},
                               {" 个字符是控制板的实时命令符号（? ! ~），不能使用", true}};
            return Message{{"wifi名称不能使用控制板的实时命令符号（? ! ~）：", true},
                           {characterName(check.character), false}};
    }
    if (password)
        return Message{{"wifi密码只能使用英文字母、数字、空格和英文符号，第 ", true},
                       {std::to_string(check.position), false},
                       {" 个字符不符合", true}};
    return Message{{"wifi名称只能使用英文字母、数字、空格和英文符号，不能使用 ", true},
                   {characterName(check.character), false}};
}

bool validateIP(std::string_view text) { return quad(text).has_value(); }

std::optional<std::string> findIpAddress(std::string_view collected) {
    if (collected.find("\r\n") == std::string_view::npos) return std::nullopt;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = collected.find("\r\n", start);
        if (end == std::string_view::npos) {
            // The last piece counts once its line end has begun: before that, "192.168.1.5"
            // may be the first part of "192.168.1.57".
            std::string_view last = collected.substr(start);
            if (!last.empty() && last.back() == '\r' && validateIP(last)) return trimmedAddress(last);
            return std::nullopt;
        }
        std::string_view piece = collected.substr(start, end - start);
        if (validateIP(piece)) return trimmedAddress(piece);
        start = end + 2;
    }
}

std::string trimmedAddress(std::string_view piece) {
    // The field shows (and the clipboard gets) the address alone: a chunk that ends
    // between "\r" and "\n" must not leave a carriage return in it.
    while (!piece.empty() && isBlank(piece.front())) piece.remove_prefix(1);
    while (!piece.empty() && isBlank(piece.back())) piece.remove_suffix(1);
    return std::string(piece);
}

bool isAccessPointAddress(std::string_view ip) {
    auto parts = quad(ip);
    return parts && *parts == std::array<long, 4>{192, 168, 4, 1};
}

}  // namespace lumaret
