#include "boardlink/wifi_text.h"

#include <array>
#include <charconv>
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

}  // namespace

WifiTextCheck validateWIFI(std::string_view utf8) {
    std::size_t characters = 0;
    for (unsigned char c : utf8)
        if ((c & 0xC0) != 0x80) ++characters;  // count lead bytes, not continuation bytes
    if (characters > 32) return WifiTextCheck::TooLong;
    for (char c : utf8) {
        bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!alnum) return WifiTextCheck::NotAlnum;
    }
    return WifiTextCheck::Ok;
}

bool validateIP(std::string_view text) { return quad(text).has_value(); }

std::optional<std::string> findIpAddress(std::string_view collected) {
    if (collected.find("\r\n") == std::string_view::npos) return std::nullopt;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = collected.find("\r\n", start);
        std::string_view piece = collected.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (validateIP(piece)) {
            // The field shows (and the clipboard gets) the address alone: a chunk that ends
            // between "\r" and "\n" must not leave a carriage return in it.
            const auto first = piece.find_first_not_of(" \t\r\n");
            const auto last = piece.find_last_not_of(" \t\r\n");
            return std::string(piece.substr(first, last - first + 1));
        }
        if (end == std::string_view::npos) return std::nullopt;
        start = end + 2;
    }
}

bool isAccessPointAddress(std::string_view ip) {
    auto parts = quad(ip);
    return parts && *parts == std::array<long, 4>{192, 168, 4, 1};
}

}  // namespace lumaret
