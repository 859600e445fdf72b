#pragma once
// The X and Y values a G-code line names, as the bounds scan reads them.
//
// A line's coordinate text is what follows its first "x" (or "y"), in any case, up to
// the next space, "f", "s", "x" or "y", or to the end of the line. When that text is
// not a number, the line is read again as G-code words: parenthesised comments are
// dropped, white space is ignored and the number right after the X (Y) word is taken,
// so "(box) G1 X10", "G1 X10Z5" and "G1 X 10" all give X 10.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#define LUMARET_NC_WIDE_READS 1
#endif

namespace lumaret::nc {

// A coordinate text's usual shape, read in one pass: optional "-", up to 15 digits
// with an optional point, then a stop character (space, f, s, x, y in any case) or
// `end`. The value is `digits` / 10^`fraction`, negated when `negative`. False for
// anything else; axisValue() then reads the text the general way. Inline because a
// raster job has two of these on each of its million lines.
struct PlainDecimal {
    std::uint64_t digits = 0;
    int fraction = 0;
    bool negative = false;

    // Up to 15 digits are exact in a double and so is 10^fraction (fraction <= 15):
    // one division is then correctly rounded, as any exact reading would be.
    double value() const {
        double v = static_cast<double>(digits);
        if (fraction) v /= kPow10[fraction];
        return negative ? -v : v;
    }
    static constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
};

// The optional "-", the digits and the point of a plain number from `p`, into `d`:
// where the number ends, or nullptr when it has no digit or more than 15.
inline const char* readDecimalDigits(const char* p, const char* end, PlainDecimal& d) {
    d.negative = p < end && *p == '-';
    if (d.negative) ++p;
    std::uint64_t m = 0;
    const char* const first = p;
    for (unsigned digit; p < end && (digit = static_cast<unsigned char>(*p - '0')) < 10; ++p) m = m * 10 + digit;
    std::ptrdiff_t digits = p - first;
    std::ptrdiff_t fraction = 0;
    if (p < end && *p == '.') {
        const char* const point = ++p;
        for (unsigned digit; p < end && (digit = static_cast<unsigned char>(*p - '0')) < 10; ++p) m = m * 10 + digit;
        fraction = p - point;
        digits += fraction;
    }
    if (digits == 0 || digits > 15) return nullptr;
    d.digits = m;
    d.fraction = static_cast<int>(fraction);
    return p;
}

#if defined(LUMARET_NC_WIDE_READS)
// The value of up to eight ASCII digits, the first (most significant) at the lowest
// address, as `bytes` holds them when read from memory on a little-endian machine:
// neighbouring digits are joined into pairs, pairs into fours, fours into the eight,
// one multiply each instead of one per digit.
inline std::uint64_t eightDigitsValue(std::uint64_t bytes) {
    bytes = (bytes * 10 + (bytes >> 8)) & 0x00FF00FF00FF00FFull;
    bytes = (bytes * 100 + (bytes >> 16)) & 0x0000FFFF0000FFFFull;
    return (bytes * 10000 + (bytes >> 32)) & 0xFFFFFFFFull;
}

// The value of the first `n` (0..8) digits at `p`, reading 8 bytes there.
inline std::uint64_t leadingDigitsValue(const char* p, unsigned n) {
    if (n == 0) return 0;
    std::uint64_t bytes;
    std::memcpy(&bytes, p, sizeof bytes);
    bytes ^= 0x3030303030303030ull;  // '0'..'9' become 0..9
    // The n digits move to the top; zeros (leading zero digits) come in below.
    return eightDigitsValue(bytes << (8 * (8 - n)));
}

// `bytes` (digits as 0..9, as read from memory) with the point at byte `at` (0..7)
// taken out: the bytes after it move down one and a zero comes in at the top (the
// callers keep at most seven digits, so it never counts).
inline std::uint64_t withoutPoint(std::uint64_t bytes, unsigned at) {
    const std::uint64_t before = (std::uint64_t{1} << (8 * at)) - 1;
    return (bytes & before) | ((bytes >> 8) & ~before);
}

// The digits of a usual coordinate as eightDigitsValue() takes them: moved to the top
// of `bytes` (digits as 0..9), zeros below; `fraction` of them after the point.
struct WordDigits {
    std::uint64_t bytes = 0;
    unsigned fraction = 0;
    bool negative = false;
};

// The usual coordinate whose digits, point and the byte after them fit 8 bytes from
// `p` (after any "-"): its digits, and where it ends; nullptr for any other (longer)
// shape. Found in one 8-byte word, the point taken out. 18 bytes from `p` must be
// readable.
inline const char* readWordDigits(const char* p, WordDigits& d) {
    const bool negative = *p == '-';
    p += negative;
    std::uint64_t bytes;
    std::memcpy(&bytes, p, sizeof bytes);
    bytes ^= 0x3030303030303030ull;  // '0'..'9' become 0..9
    // A byte's top bit set where it is no digit. Only a byte of 0x8A or more here (never
    // a digit or the point) carries into the byte above: it can mark bytes above the
    // first no-digit after the point, never below, and only those two places are used.
    auto others = [](std::uint64_t b) { return ((b + 0x7676767676767676ull) | b) & 0x8080808080808080ull; };
    std::uint64_t other = others(bytes);
    if (other == 0) return nullptr;
    const unsigned whole = static_cast<unsigned>(__builtin_ctzll(other)) >> 3;
    const char* q = p + whole;
    unsigned n = whole;
    if (*q == '.') [[likely]] {  // (coordinates usually have one)
        other &= other - 1;  // the next byte that is no digit, past the point
        const unsigned stop = other ? static_cast<unsigned>(__builtin_ctzll(other)) >> 3 : 8;
        if (stop == 8 && static_cast<unsigned char>(p[8] - '0') < 10) return nullptr;
        bytes = withoutPoint(bytes, whole);
        n = stop - 1;
        q = p + stop;
    }
    if (n == 0) return nullptr;
    d.bytes = bytes << (8 * (8 - n));
    d.fraction = n - whole;
    d.negative = negative;
    return q;
}

// The value of such digits, as PlainDecimal::value() gives it.
inline double digitsValue(const WordDigits& d) {
    return PlainDecimal{eightDigitsValue(d.bytes), static_cast<int>(d.fraction), d.negative}.value();
}

// The values of two such numbers at once, one in each half of the SSE2 registers,
// bit for bit as digitsValue() gives them: the digits are joined in pairs, fours and
// eights with multiply-adds, both converted in one step and divided by their powers
// of ten in one division (each half correctly rounded, as the single division is).
inline void twoWordValues(const WordDigits& a, const WordDigits& b, double& va, double& vb) {
    __m128i v = _mm_set_epi64x(static_cast<long long>(b.bytes), static_cast<long long>(a.bytes));
    // Each 16-bit lane: its first (low) byte is the more significant digit.
    v = _mm_add_epi16(_mm_mullo_epi16(_mm_and_si128(v, _mm_set1_epi16(0xFF)), _mm_set1_epi16(10)),
                      _mm_srli_epi16(v, 8));
    v = _mm_madd_epi16(v, _mm_set1_epi32(1 << 16 | 100));  // pairs into fours
    v = _mm_packs_epi32(v, v);                              // (a four is below 10000)
    v = _mm_madd_epi16(v, _mm_set1_epi32(1 << 16 | 10000));  // fours into eights
    __m128d d = _mm_cvtepi32_pd(v);
    d = _mm_div_pd(d, _mm_set_pd(PlainDecimal::kPow10[b.fraction], PlainDecimal::kPow10[a.fraction]));
    d = _mm_xor_pd(d, _mm_castsi128_pd(_mm_set_epi64x(static_cast<long long>(std::uint64_t{b.negative} << 63),
                                                      static_cast<long long>(std::uint64_t{a.negative} << 63))));
    va = _mm_cvtsd_f64(d);
    vb = _mm_cvtsd_f64(_mm_unpackhi_pd(d, d));
}

// readDecimalDigits() for the usual coordinate, at most 8 digits before and 8 after
// its point, found 16 bytes at a time: the same result and end, or nullptr for any
// other shape (the caller then reads it the usual way). 18 bytes from `p` must be
// readable.
inline const char* readShortDecimal(const char* p, PlainDecimal& d) {
    const bool negative = *p == '-';
    p += negative;
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // '0'..'9' move to the bottom of the signed byte range, so one compare finds them.
    const __m128i moved = _mm_sub_epi8(v, _mm_set1_epi8(static_cast<char>('0' + 128)));
    const unsigned digits =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(moved, _mm_set1_epi8(static_cast<char>(-128 + 10)))));
    const unsigned whole = static_cast<unsigned>(__builtin_ctz(~digits));  // digits before the first other byte
    if (whole > 8) return nullptr;
    const char* q = p + whole;
    unsigned fraction = 0;
    std::uint64_t value;
    if (*q == '.') {
        fraction = static_cast<unsigned>(__builtin_ctz(~(digits >> (whole + 1))));
        if (fraction > 8) return nullptr;
        q += 1 + fraction;
        // Eight digits and the point leave room for only seven more in the 16 bytes.
        if (static_cast<unsigned char>(*q - '0') < 10) return nullptr;
        const unsigned n = whole + fraction;
        if (n == 0 || n > 15) return nullptr;
        if (n < 8) {
            // Point and digits within 8 bytes, the usual case: the point taken out, the
            // digits are read as one.
            std::uint64_t bytes;
            std::memcpy(&bytes, p, sizeof bytes);
            bytes ^= 0x3030303030303030ull;
            value = eightDigitsValue(withoutPoint(bytes, whole) << (8 * (8 - n)));
        } else {
            static constexpr std::uint64_t kScale[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
            value = leadingDigitsValue(p, whole) * kScale[fraction] + leadingDigitsValue(p + whole + 1, fraction);
        }
    } else {
        if (whole == 0) return nullptr;
        value = leadingDigitsValue(p, whole);
    }
    d.digits = value;
    d.fraction = static_cast<int>(fraction);
    d.negative = negative;
    return q;
}
#endif

inline bool readPlainDecimal(const char* p, const char* end, PlainDecimal& d) {
    p = readDecimalDigits(p, end, d);
    if (!p) return false;
    if (p < end) {
        const char l = static_cast<char>(*p | 0x20);
        if (*p != ' ' && l != 'f' && l != 's' && l != 'x' && l != 'y') return false;
    }
    return true;
}

// The coordinate text for `axis` ('x' or 'y') of `line` (as read, line end included);
// no value when the line has no such letter. Bytes other than ASCII letters are kept
// as they are, so no encoding is ever refused.
std::optional<std::string_view> coordinateText(std::string_view line, char axis);  // case as in `line`

// The value of the first `axis` word outside parenthesised comments, white space
// ignored. *hasWord tells whether there was such a word at all.
std::optional<double> wordValue(std::string_view line, char axis, bool* hasWord);

// The value named by the `axis` letter at `at` of `line`: its coordinate text read as
// a number, else the word reading above. Board command lines ("$...") give nothing.
// *passedOver is set when an `axis` word outside comments has no readable number.
std::optional<double> axisValue(std::string_view line, std::size_t at, char axis, bool* passedOver);

// M117/M118 show their text on the board's display: after the word is a message,
// never coordinates ("M117 Box 200x300" names no X). An optional line number may come
// first.
bool isMessageLine(std::string_view line);

struct LineCoordinates {
    std::optional<double> x;
    std::optional<double> y;
    bool comment = false;     // holds ";": adds nothing
    bool passedOver = false;  // an X or Y word without a readable number
};

// What `line` adds to the extents.
LineCoordinates readCoordinates(std::string_view line);
// The same for a line known to hold no ";" (the scan finds those for the whole file).
LineCoordinates readMoves(std::string_view line);

}  // namespace lumaret::nc
