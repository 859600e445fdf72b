#include "nctool/number_text.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <locale.h>
#else
#include <clocale>
#include <locale.h>
#endif

namespace lumaret::nc {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Length of the longest number-shaped prefix of `s` (0 when none).
std::size_t numberPrefixLength(std::string_view s) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < n && isDigit(s[i])) ++i, ++digits;
    if (i < n && s[i] == '.') {
        std::size_t j = i + 1;
        std::size_t frac = 0;
        while (j < n && isDigit(s[j])) ++j, ++frac;
        if (digits + frac == 0) return 0;  // "." or "-." alone
        i = j;
        digits += frac;
    }
    if (digits == 0) return 0;
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < n && (s[j] == '+' || s[j] == '-')) ++j;
        std::size_t exp = 0;
        while (j < n && isDigit(s[j])) ++j, ++exp;
        if (exp > 0) i = j;  // "1e" or "1e+" keeps only "1"
    }
    return i;
}

// Out-of-range texts: from_chars leaves the value alone, so ask strtod in the "C"
// locale for the overflow/underflow result (infinity, zero or a subnormal).
double readOutOfRange(std::string_view s) {
    const std::string copy(s);
#ifdef _WIN32
    static _locale_t c = _create_locale(LC_NUMERIC, "C");
    return _strtod_l(copy.c_str(), nullptr, c);
#else
    static locale_t c = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    return strtod_l(copy.c_str(), nullptr, c);
#endif
}

// `s` is a whole number by the grammar.
double convert(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);  // from_chars takes no '+'
    double v = 0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec == std::errc::result_out_of_range) return readOutOfRange(s);
    (void)ptr;
    return v;
}

}  // namespace

std::optional<double> parseNumber(std::string_view text) {
    const char* p = text.data();
    const char* e = p + text.size();
    while (p < e && isSpace(*p)) ++p;
    while (e > p && isSpace(e[-1])) --e;
    const char* const start = p;

    // Grammar check and, on the way, the digits as an integer for the common case.
    bool negative = false;
    if (p < e && (*p == '+' || *p == '-')) negative = *p++ == '-';
    std::uint64_t mantissa = 0;
    int significant = 0;  // digits in `mantissa`, leading zeros not counted
    int digits = 0;
    int fraction = 0;
    for (; p < e && isDigit(*p); ++p, ++digits)
        if (mantissa != 0 || *p != '0') mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0'), ++significant;
    if (p < e && *p == '.') {
        for (++p; p < e && isDigit(*p); ++p, ++digits, ++fraction)
            if (mantissa != 0 || *p != '0') mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0'), ++significant;
    }
    if (digits == 0) return std::nullopt;
    int exponent = 0;
    if (p < e && (*p == 'e' || *p == 'E')) {
        ++p;
        bool expNegative = false;
        if (p < e && (*p == '+' || *p == '-')) expNegative = *p++ == '-';
        if (p == e || !isDigit(*p)) return std::nullopt;
        for (; p < e && isDigit(*p); ++p)
            if (exponent < 100000) exponent = exponent * 10 + (*p - '0');
        if (expNegative) exponent = -exponent;
    }
    if (p != e) return std::nullopt;

    // Exact integer times an exact power of ten: one correctly rounded operation gives
    // the correctly rounded value (Clinger's fast path). Everything else: from_chars.
    static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const int scale = exponent - fraction;
    if (significant <= 19 && mantissa <= (std::uint64_t{1} << 53) && scale >= -22 && scale <= 22) {
        double v = static_cast<double>(mantissa);
        v = scale < 0 ? v / kPow10[-scale] : v * kPow10[scale];
        return negative ? -v : v;
    }
    return convert(std::string_view(start, static_cast<std::size_t>(e - start)));
}

std::optional<double> parseNumberPrefix(std::string_view text, std::size_t* length) {
    const std::size_t len = numberPrefixLength(text);
    if (length) *length = len;
    if (len == 0) return std::nullopt;
    return convert(text.substr(0, len));
}

std::string numberText(double v) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";

    // Shortest round-trip digits and decimal exponent, e.g. "-3.3333333333333336e+01".
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    const std::size_t ePos = sci.find('e');
    std::string_view mant = sci.substr(0, ePos);
    int exp = 0;
    std::from_chars(sci.data() + ePos + 1 + (sci[ePos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp);

    std::string out;
    if (!mant.empty() && mant.front() == '-') {
        out.push_back('-');
        mant.remove_prefix(1);
    }
    std::string digits;
    for (char c : mant)
        if (c != '.') digits.push_back(c);

    if (v != 0 && (exp < -4 || exp >= 16)) {
        out.push_back(digits[0]);
        if (digits.size() > 1) {
            out.push_back('.');
            out.append(digits, 1, std::string::npos);
        }
        out.push_back('e');
        out.push_back(exp < 0 ? '-' : '+');
        const int mag = exp < 0 ? -exp : exp;
        if (mag < 10) out.push_back('0');
        out += std::to_string(mag);
        return out;
    }
    if (exp < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-exp - 1), '0');
        out += digits;
        return out;
    }
    const std::size_t intLen = static_cast<std::size_t>(exp) + 1;
    if (digits.size() <= intLen) {
        out += digits;
        out.append(intLen - digits.size(), '0');
        out += ".0";
    } else {
        out.append(digits, 0, intLen);
        out.push_back('.');
        out.append(digits, intLen, std::string::npos);
    }
    return out;
}

}  // namespace lumaret::nc
