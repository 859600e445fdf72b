#include "nctool/motion.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "nctool/bounds_scan.h"
#include "nctool/coordinates.h"
#include "nctool/number_text.h"

namespace lumaret::nc {

// The words of a line's code part that move the tool. G codes are kept in tenths
// (G1 is 10, G38.2 is 382, G91.1 is 911).
struct MotionTracker::Words {
    int g[8];
    int gCount = 0;
    std::optional<double> x, y, z, i, j, k, r;
};
using Words = MotionTracker::Words;

namespace {

constexpr std::size_t none = LineMarks::none;
constexpr double kPi = 3.14159265358979323846;
// Below this angle between start and end, G2/G3 is a full circle (Grbl's figure).
constexpr double kFullCircleEpsilon = 5e-7;

// What a byte is to the word reading, one table look-up instead of a chain of tests.
enum : std::uint8_t { kSpaceByte = 1, kNumberByte = 2, kLetterByte = 4 };
constexpr std::array<std::uint8_t, 256> kByteKind = [] {
    std::array<std::uint8_t, 256> k{};
    for (unsigned char c : {' ', '\t', '\n', '\r', '\v', '\f'}) k[c] = kSpaceByte;
    for (unsigned char c = '0'; c <= '9'; ++c) k[c] = kNumberByte;
    for (unsigned char c : {'.', '-', '+'}) k[c] = kNumberByte;
    for (unsigned char c = 'a'; c <= 'z'; ++c) k[c] = k[c - 32] = kLetterByte;
    return k;
}();
inline std::uint8_t kindOf(char c) { return kByteKind[static_cast<unsigned char>(c)]; }

inline char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
inline bool isSpace(char c) { return kindOf(c) == kSpaceByte; }
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The number right after a word's letter at `p` when it is plain ("10", "-0.25", ".5",
// "3."), at most 15 digits and followed (past any white space) by what the general
// reading below stops at too: the same value, correctly rounded, without copying it
// out first. `p` moves past it; false leaves `p` alone.
bool plainWordValue(std::string_view code, std::size_t& p, PlainDecimal& d) {
    const char* const begin = code.data();
    const char* const end = begin + code.size();
    const char* q = readDecimalDigits(begin + p, end, d);
    if (!q) return false;
    while (q < end && isSpace(*q)) ++q;
    if (q < end && kindOf(*q) == kNumberByte) return false;  // the general reading joins more
    p = static_cast<std::size_t>(q - begin);
    return true;
}

// A G word's code in tenths from its plain value (lround(v * 10), without the rounding
// work for the usual few digits).
int gTenths(const PlainDecimal& d) {
    if (d.fraction <= 1 && d.digits < 1000000) {
        const int t = static_cast<int>(d.digits) * (d.fraction == 0 ? 10 : 1);
        return d.negative ? -t : t;
    }
    return static_cast<int>(std::lround(d.value() * 10));
}

#if defined(__GNUC__)
#define LUMARET_NC_OUT_OF_LINE __attribute__((noinline))
#elif defined(_MSC_VER)
#define LUMARET_NC_OUT_OF_LINE __declspec(noinline)
#else
#define LUMARET_NC_OUT_OF_LINE
#endif

// Reads every word outside parenthesised comments; white space between a letter and
// its number is ignored, as the board ignores it. The first of a repeated axis word
// counts. X and Y only when `withXY` (a counted line has them read already). Out of
// line: inlined into the move, it slows the plain straight line that never needs it.
LUMARET_NC_OUT_OF_LINE void readWords(std::string_view code, Words& w, bool withXY) {
    std::size_t p = 0;
    const std::size_t n = code.size();
    while (p < n) {
        const char c = code[p++];
        if (kindOf(c) != kLetterByte) {
            if (c == '(')
                while (p < n && code[p++] != ')') {}
            continue;
        }
        const char l = static_cast<char>(c | 0x20);
        std::optional<double>* slot = nullptr;
        switch (l) {
        case 'g': break;
        case 'x': slot = withXY ? &w.x : nullptr; break;
        case 'y': slot = withXY ? &w.y : nullptr; break;
        case 'z': slot = &w.z; break;
        case 'i': slot = &w.i; break;
        case 'j': slot = &w.j; break;
        case 'k': slot = &w.k; break;
        case 'r': slot = &w.r; break;
        default: break;
        }
        const bool wanted = l == 'g' || (slot && !*slot);
        if (!wanted) {
            // Its value is not used: only step over what the reading below would take.
            while (p < n && (kindOf(code[p]) & (kSpaceByte | kNumberByte))) ++p;
            continue;
        }
        PlainDecimal plain;
        if (plainWordValue(code, p, plain)) {
            if (l != 'g') *slot = plain.value();
            else if (w.gCount < 8) w.g[w.gCount++] = gTenths(plain);
            continue;
        }
        char buf[48];
        std::size_t len = 0;
        while (p < n && len < sizeof buf) {
            const char d = code[p];
            if (isSpace(d)) {
                ++p;
                continue;
            }
            if (!isDigit(d) && d != '.' && d != '-' && d != '+') break;
            buf[len++] = d;
            ++p;
        }
        if (len == 0) continue;
        const auto v = parseNumberPrefix(std::string_view(buf, len));
        if (!v) continue;
        if (l != 'g') *slot = v;
        else if (w.gCount < 8) w.g[w.gCount++] = static_cast<int>(std::lround(*v * 10));
    }
}

// The G code right after the g at `at` when it is plain digits ("G1", "G01", "G91.1");
// -1 otherwise.
int plainG(std::string_view code, std::size_t at) {
    std::size_t p = at + 1;
    int v = 0;
    int digits = 0;
    for (; p < code.size() && isDigit(code[p]) && digits < 4; ++p, ++digits) v = v * 10 + (code[p] - '0');
    if (digits == 0 || digits == 4) return -1;
    v *= 10;
    if (p < code.size() && code[p] == '.') {
        ++p;
        if (p >= code.size() || !isDigit(code[p])) return -1;
        v += code[p++] - '0';
    }
    if (p < code.size() && (isDigit(code[p]) || code[p] == '.')) return -1;
    return v;
}

// plainG() with the usual one-digit word ("G0", "G1", "G2", "G3" and a word break)
// taken straight from its character.
inline int gWordAt(std::string_view code, std::size_t at) {
    const std::size_t p = at + 1;
    if (p < code.size() && isDigit(code[p]) && (p + 1 == code.size() || !(isDigit(code[p + 1]) || code[p + 1] == '.')))
        return (code[p] - '0') * 10;
    return plainG(code, at);
}

// X and Y of a line without ";" exactly as the bounds have always read them: the text
// after the line's first x (y), else the G-code word reading (coordinates.h).
void readXY(std::string_view text, const LineMarks& m, std::optional<double>& x, std::optional<double>& y,
            bool& passedOver) {
    const char first = text.empty() ? 'g' : static_cast<char>(text[0] | 0x20);
    if (first == 'm' || first == 'n' || first == ' ' || first == '\t') {
        const LineCoordinates c = readMoves(text);
        x = c.x;
        y = c.y;
        passedOver = c.passedOver;
        return;
    }
    const char* const end = text.data() + text.size();
    PlainDecimal d;
    if (m.x != none) {
        if (readPlainDecimal(text.data() + m.x + 1, end, d)) x = d.value();
        else x = axisValue(text, m.x, 'x', &passedOver);
    }
    if (m.y != none) {
        if (readPlainDecimal(text.data() + m.y + 1, end, d)) y = d.value();
        else y = axisValue(text, m.y, 'y', &passedOver);
    }
}

// atan2(y, x), its exact values on the axes taken without the call (the arcs laser
// software writes mostly start and end there): ±0 or ±pi for y = 0, ±pi/2 for x = 0,
// as the C standard's annex F defines them.
double angleOf(double y, double x) {
    if (y == 0) {
        if (x > 0 || (x == 0 && !std::signbit(x))) return y;
        if (x < 0 || x == 0) return std::copysign(kPi, y);
    } else if (x == 0) {
        if (y > 0) return kPi / 2;
        if (y < 0) return -kPi / 2;
    }
    return std::atan2(y, x);
}

// std::hypot(a, b), without the call when a or b is zero: the length is then exactly
// the other's magnitude (annex F), as for the many arcs that start or end level with
// their centre.
inline double lengthOf(double a, double b) {
    if (b == 0) return std::fabs(a);
    if (a == 0) return std::fabs(b);
    return std::hypot(a, b);
}

// The signed angle an arc sweeps from start offset (r0, r1) to end offset (t0, t1)
// around its centre: negative clockwise, a whole turn when start and end meet.
double sweep(double r0, double r1, double t0, double t1, bool clockwise) {
    double a = angleOf(r0 * t1 - r1 * t0, r0 * t0 + r1 * t1);
    if (clockwise) {
        if (a >= -kFullCircleEpsilon) a -= 2 * kPi;
    } else if (a <= kFullCircleEpsilon) {
        a += 2 * kPi;
    }
    return a;
}

// Whether the arc from angle `start` (in -pi..pi) sweeping `travel` passes angle `at`
// (in 0..2pi). The difference lies within two turns either way, so one exact step
// does what fmod by a turn would.
bool passes(double start, double travel, double at) {
    constexpr double turn = 2 * kPi;
    double d = travel < 0 ? start - at : at - start;
    if (d >= turn) d -= turn;
    else if (d <= -turn) d += turn;
    if (d < 0) d += turn;
    return d <= std::fabs(travel);
}

}  // namespace

const char* marksOfLine(const char* line, const char* end, LineMarks& m) {
    const char* p = line;
#if defined(LUMARET_NC_WIDE_READS)
    const __m128i fold = _mm_set1_epi8(0x20);
    for (; end - p >= 16; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i folded = _mm_or_si128(v, fold);  // only X/x give 'x', and so on
        auto bits = [](__m128i hit) { return static_cast<unsigned>(_mm_movemask_epi8(hit)); };
        const unsigned lf = bits(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')));
        const unsigned before = lf ? (lf & (0u - lf)) - 1 : 0xFFFFu;
        const std::size_t at = static_cast<std::size_t>(p - line);
        auto first = [at](std::size_t& mark, unsigned hits) {
            if (hits && mark == none) mark = at + static_cast<std::size_t>(__builtin_ctz(hits));
        };
        first(m.semi, bits(_mm_cmpeq_epi8(v, _mm_set1_epi8(';'))) & before);
        first(m.cr, bits(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))) & before);
        first(m.x, bits(_mm_cmpeq_epi8(folded, _mm_set1_epi8('x'))) & before);
        first(m.y, bits(_mm_cmpeq_epi8(folded, _mm_set1_epi8('y'))) & before);
        first(m.z, bits(_mm_cmpeq_epi8(folded, _mm_set1_epi8('z'))) & before);
        unsigned g = bits(_mm_cmpeq_epi8(folded, _mm_set1_epi8('g'))) & before;
        if (g && m.g == none) {
            m.g = at + static_cast<std::size_t>(__builtin_ctz(g));
            g &= g - 1;
        }
        if (g) m.manyG = true;
        if (lf) return p + __builtin_ctz(lf);
    }
#endif
    for (; p < end && *p != '\n'; ++p) {
        const std::size_t at = static_cast<std::size_t>(p - line);
        const char c = *p;
        const char l = static_cast<char>(c | 0x20);
        if (c == ';') {
            if (m.semi == none) m.semi = at;
        } else if (c == '\r') {
            if (m.cr == none) m.cr = at;
        } else if (l == 'x') {
            if (m.x == none) m.x = at;
        } else if (l == 'y') {
            if (m.y == none) m.y = at;
        } else if (l == 'z') {
            if (m.z == none) m.z = at;
        } else if (l == 'g') {
            if (m.g == none) m.g = at;
            else m.manyG = true;
        }
    }
    return p;
}

LineMarks marksOf(std::string_view line) {
    LineMarks m;
    marksOfLine(line.data(), line.data() + line.size(), m);  // (such a line holds no LF)
    return m;
}

void MotionTracker::speculative() {
    speculative_ = true;
    for (auto& p : s_.place) p = Place::Inherited;
    inherited_ = Assumed{true, true, true, true, true};
}

bool MotionTracker::assumptionsHold(const State& before) const {
    const State start;  // the modes this part assumed
    return (!used_.relative || before.relative == start.relative) &&
           (!used_.motion || (before.motion == 0 || before.motion == 1)) &&
           (!used_.plane || before.plane == start.plane) &&
           (!used_.arcAbsolute || before.arcAbsolute == start.arcAbsolute) &&
           (!used_.inches || before.inches == start.inches);
}

MotionTracker::State MotionTracker::resolve(const State& mine, const Assumed& inherited, const State& before) {
    State s = mine;
    if (inherited.relative) s.relative = before.relative;
    if (inherited.motion) s.motion = before.motion;
    if (inherited.plane) s.plane = before.plane;
    if (inherited.arcAbsolute) s.arcAbsolute = before.arcAbsolute;
    if (inherited.inches) s.inches = before.inches;
    for (int a = 0; a < 3; ++a) {
        if (mine.place[a] == Place::Inherited) {
            s.place[a] = before.place[a];
            s.pos[a] = before.pos[a];
        }
    }
    return s;
}

inline void MotionTracker::addX(double v, std::size_t index) {
    const Bounds& b = r_.bounds;
    if (v < b.minX.value || v > b.maxX.value) widenX(v, index);
}

inline void MotionTracker::addY(double v, std::size_t index) {
    const Bounds& b = r_.bounds;
    if (v < b.minY.value || v > b.maxY.value) widenY(v, index);
}

void MotionTracker::widenX(double v, std::size_t index) {
    Bounds& b = r_.bounds;
    if (v < b.minX.value) {
        b.minX = {v, true};
        if (travel_ && v < 0 && r_.firstOutside == 0) r_.firstOutside = index + 1;
    }
    if (v > b.maxX.value) {
        b.maxX = {v, true};
        if (travel_ && v > travel_->x && r_.firstOutside == 0) r_.firstOutside = index + 1;
    }
}

void MotionTracker::widenY(double v, std::size_t index) {
    Bounds& b = r_.bounds;
    if (v < b.minY.value) {
        b.minY = {v, true};
        if (travel_ && v < 0 && r_.firstOutside == 0) r_.firstOutside = index + 1;
    }
    if (v > b.maxY.value) {
        b.maxY = {v, true};
        if (travel_ && v > travel_->y && r_.firstOutside == 0) r_.firstOutside = index + 1;
    }
}

inline bool MotionTracker::crossingsInside(double s0, double s1, double c0, double c1, double radius) const {
    // The crossings are the centre plus or minus the radius, each computed as below, or
    // the arc's start or end put in their place: the end is counted anyway, and the
    // start must already lie within.
    const Bounds& b = r_.bounds;
    return c0 - radius >= b.minX.value && c0 + radius <= b.maxX.value && c1 - radius >= b.minY.value &&
           c1 + radius <= b.maxY.value && s0 >= b.minX.value && s0 <= b.maxX.value && s1 >= b.minY.value &&
           s1 <= b.maxY.value;
}

bool MotionTracker::endOnCircle(double rs, double re) const {
    // Grbl refuses an end off the circle by more than 0.005 mm and 0.1% (error:33).
    const double slack = s_.inches ? 0.005 / 25.4 : 0.005;
    return !(std::fabs(re - rs) > slack && std::fabs(re - rs) > 0.001 * rs);
}

// Inline: most arcs of a job lie within the extents found so far, and for those the
// check is all there is to do.
inline void MotionTracker::addCrossings(int a0, int a1, double s0, double s1, double e0, double e1, double c0,
                                        double c1, double radius, bool clockwise, std::size_t index) {
    if (a0 == 0 && a1 == 1 && crossingsInside(s0, s1, c0, c1, radius)) return;
    addEachCrossing(a0, a1, s0, s1, e0, e1, c0, c1, radius, clockwise, index);
}

void MotionTracker::addEachCrossing(int a0, int a1, double s0, double s1, double e0, double e1, double c0, double c1,
                                    double radius, bool clockwise, std::size_t index) {
    // The crossings at 0, 90, 180 and 270 degrees; only X and Y are extents.
    const double r0 = s0 - c0, r1 = s1 - c1;
    const double start = angleOf(r1, r0);
    const double travel = sweep(r0, r1, e0 - c0, e1 - c1, clockwise);
    for (int q = 0; q < 4; ++q) {
        if (!passes(start, travel, q * kPi / 2)) continue;
        const int axis = q % 2 == 0 ? a0 : a1;
        double v = (q % 2 == 0 ? c0 : c1) + (q < 2 ? radius : -radius);
        // A crossing at the start or end is that point: its own digits, not the
        // centre-plus-radius rounding of them (-1.45, not -1.4500000000000002).
        const double ends[2] = {q % 2 == 0 ? s0 : s1, q % 2 == 0 ? e0 : e1};
        for (const double p : ends)
            if (std::fabs(v - p) <= 1e-9 * radius) v = p;
        if (axis == 0) addX(v, index);
        else if (axis == 1) addY(v, index);
    }
}

double arcSweep(double r0, double r1, double t0, double t1, bool clockwise) {
    return sweep(r0, r1, t0, t1, clockwise);
}

void MotionTracker::tellArc(int a0, int a1, const double* to, double c0, double c1, bool clockwise) const {
    ArcMove a;
    a.a0 = a0;
    a.a1 = a1;
    for (int k = 0; k < 3; ++k) {
        a.from[k] = s_.pos[k];
        a.to[k] = to[k];
    }
    a.c0 = c0;
    a.c1 = c1;
    a.clockwise = clockwise;
    arcs_->arc(a);
}

void MotionTracker::refused(std::size_t index) {
    if (r_.refusedArcs++ == 0) r_.firstRefusedArc = index + 1;
}

bool MotionTracker::line(std::string_view text, std::size_t index, const LineMarks& m) {
    // Most lines of a job: "G1 X.. Y.. S.. F..", absolute and straight, plain numbers.
    if (m.semi == none && !m.manyG && m.z == none && !s_.relative && !text.empty()) {
        const char f = static_cast<char>(text[0] | 0x20);
        if ((f == 'g' || f == 'x' || f == 'y') && straightLine(text, index, m)) return true;
    }
    // A line with ";" moves the tool but, as always, adds nothing to the extents.
    const bool counted = m.semi == none;
    const std::string_view code = counted ? text : text.substr(0, m.semi);
    const bool arcMode = s_.motion == 2 || s_.motion == 3;
    // (marks past a ";" are in its comment; without one, m.semi is npos)
    const bool inCode = m.x < m.semi || m.y < m.semi || m.g < m.semi || m.z < m.semi;
    if (!inCode && !arcMode) return true;  // nothing that moves the tool

    std::optional<double> x, y;
    if (counted) {
        bool passedOver = false;
        readXY(text, m, x, y, passedOver);
        if (passedOver && r_.passedOver++ == 0) r_.firstPassedOver = index + 1;
    }
    // Display messages and board commands ("$J=...", "$H") are not job motion; their
    // numbers count as they always did.
    std::size_t first = 0;
    while (first < code.size() && isSpace(code[first])) ++first;
    const char f = first < code.size() ? lower(code[first]) : ' ';
    if (f == '$' || ((f == 'm' || f == 'n') && isMessageLine(code))) {
        if (x) addX(*x, index);
        if (y) addY(*y, index);
        return true;
    }
    return move(code, index, counted, m, x, y);
}

bool MotionTracker::straightLine(std::string_view text, std::size_t index, const LineMarks& m) {
    const char* const end = text.data() + text.size();
    int g = -1;
    if (m.g != none) {
        g = gWordAt(text, m.g);
        if (g != 0 && g != 10) return false;
    } else if (s_.motion != 0 && s_.motion != 1) {
        return false;  // an arc or no motion mode goes on from the line before
    }
    PlainDecimal dx, dy;
    const bool hasX = m.x != none, hasY = m.y != none;
    if ((hasX && !readPlainDecimal(text.data() + m.x + 1, end, dx)) ||
        (hasY && !readPlainDecimal(text.data() + m.y + 1, end, dy)))
        return false;
    straightTo(g, hasX ? &dx : nullptr, hasY ? &dy : nullptr, index);
    return true;
}

inline void MotionTracker::straightTo(int g, const PlainDecimal* x, const PlainDecimal* y, std::size_t index) {
    double vx = 0, vy = 0;
    if (x) vx = x->value();
    if (y) vy = y->value();
    straightTo(g, x ? &vx : nullptr, y ? &vy : nullptr, index);
}

inline void MotionTracker::straightTo(int g, const double* x, const double* y, std::size_t index) {
    if (g >= 0) {
        s_.motion = g / 10;
        inherited_.motion = false;
    }
    if (!x && !y) return;
    if (inherited_.relative) used_.relative = true;
    if (inherited_.motion) used_.motion = true;
    if (x) {
        s_.pos[0] = *x;
        s_.place[0] = Place::Known;
        addX(s_.pos[0], index);
    }
    if (y) {
        s_.pos[1] = *y;
        s_.place[1] = Place::Known;
        addY(s_.pos[1], index);
    }
}

// Inlined into the raster loop, like the line reading around it: as a call it costs
// a third of its own work.
[[gnu::always_inline]] inline bool MotionTracker::quickArc(int g, double x, double y, double i, double j,
                                                         std::size_t index) {
    // The same steps as apply() takes for such an arc, in the same order.
    if (s_.plane != 17 || s_.arcAbsolute || s_.place[0] != Place::Known || s_.place[1] != Place::Known) return false;
    const double s0 = s_.pos[0], s1 = s_.pos[1];
    const double c0 = s0 + i, c1 = s1 + j;
    const double rs = lengthOf(s0 - c0, s1 - c1);
    if (!endOnCircle(rs, lengthOf(x - c0, y - c1))) return false;  // refused
    s_.motion = g / 10;
    inherited_.motion = false;
    if (inherited_.relative) used_.relative = true;
    if (inherited_.plane) used_.plane = true;
    if (inherited_.arcAbsolute) used_.arcAbsolute = true;
    if (inherited_.inches) used_.inches = true;
    addCrossings(0, 1, s0, s1, x, y, c0, c1, rs, g == 20, index);
    addX(x, index);
    addY(y, index);
    if (arcs_) [[unlikely]] {
        const double to[3] = {x, y, s_.pos[2]};
        tellArc(0, 1, to, c0, c1, g == 20);
    }
    s_.pos[0] = x;
    s_.pos[1] = y;
    return true;
}

bool MotionTracker::plainArc(int g, std::optional<double> x, std::optional<double> y, std::optional<double> i,
                             std::optional<double> j, std::size_t index, std::string_view code) {
    // Its words as the general reading finds them, then the same move (false: undone,
    // the general reading stops there too).
    Words w;
    if (g >= 0) w.g[w.gCount++] = g;
    w.i = i;
    w.j = j;
    return apply(w, x, y, index, true, code);
}

#if defined(LUMARET_NC_WIDE_READS)
// Only S and F words from `p` up to the line's LF, within 16 bytes: where that LF is,
// or nullptr.
inline const char* feedWordsToLineEnd(const char* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const unsigned lf = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))));
    if (lf == 0) return nullptr;
    const __m128i moved = _mm_sub_epi8(v, _mm_set1_epi8(static_cast<char>('0' + 128)));
    const __m128i folded = _mm_or_si128(v, _mm_set1_epi8(0x20));
    const __m128i allowed = _mm_or_si128(
        _mm_or_si128(_mm_cmplt_epi8(moved, _mm_set1_epi8(static_cast<char>(-128 + 10))),
                     _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('.')))),
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('-')), _mm_cmpeq_epi8(v, _mm_set1_epi8('+'))),
                     _mm_or_si128(_mm_cmpeq_epi8(folded, _mm_set1_epi8('s')),
                                  _mm_cmpeq_epi8(folded, _mm_set1_epi8('f')))));
    const unsigned before = (lf & (0u - lf)) - 1;  // the bytes before the first LF
    if (~static_cast<unsigned>(_mm_movemask_epi8(allowed)) & before) return nullptr;
    return p + __builtin_ctz(lf);
}

// Inlined into the loop that uses it: a call per line costs more than its reading.
[[gnu::always_inline]] inline const char* MotionTracker::rasterLine(const char* p, std::size_t index) {
    // Every read below stays within the first 96 bytes.
    // "G1 X", "G0 X" in any case, as one 4-byte word
    std::uint32_t head;
    std::memcpy(&head, p, sizeof head);
    head |= 0x20000020u;
    constexpr std::uint32_t g0 = 'g' | '0' << 8 | ' ' << 16 | std::uint32_t{'x'} << 24;
    const std::uint32_t code = head - g0;  // G0 to G3: 0 to 3 in the second byte
    if ((code & ~0x300u) != 0) return nullptr;
    const int g = static_cast<int>(code >> 8) * 10;
    // X and Y, and on an arc I and J, each followed by a space and the next word.
    auto next = [](const char* q, char letter) { return q && q[0] == ' ' && (q[1] | 0x20) == letter ? q + 2 : nullptr; };
    // (each pair's values as soon as both are read: fewer things to keep at once)
    WordDigits dx, dy;
    const char* q = next(readWordDigits(p + 4, dx), 'y');
    if (!q) return nullptr;
    q = readWordDigits(q, dy);
    if (!q) return nullptr;
    double x, y, i = 0, j = 0;
    twoWordValues(dx, dy, x, y);
    if (g >= 20) {
        WordDigits di, dj;
        q = next(q, 'i');
        if (q) q = next(readWordDigits(q, di), 'j');
        if (q) q = readWordDigits(q, dj);
        if (!q) return nullptr;
        twoWordValues(di, dj, i, j);
    }
    if (*q != ' ' && *q != '\n') return nullptr;
    const char* const lf = feedWordsToLineEnd(q);
    if (!lf) return nullptr;
    if (g < 20) {
        straightTo(g, &x, &y, index);
        return lf;
    }
    if (quickArc(g, x, y, i, j, index)) return lf;
    return plainArc(g, x, y, i, j, index, std::string_view(p, static_cast<std::size_t>(lf - p))) ? lf : nullptr;
}

const char* MotionTracker::rasterLines(const char* p, const char* end, std::size_t& index, std::size_t limit) {
    // The starts of the next lines are found first, 64 bytes at a time. Each line's
    // reading then begins at a known address instead of at the end of the reading
    // before, so the CPU works on several lines at once.
    constexpr std::size_t kAhead = 32;
    const char* starts[kAhead + 65];  // the last 64 bytes looked at may add 64 more
    // The LFs among 16 bytes at q, one bit each.
    auto lfsOf = [](const char* q) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        return static_cast<std::uint64_t>(
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')))));
    };
    if (s_.relative) return p;  // (no line read here changes it)
    while (index < limit) {
        starts[0] = p;
        std::size_t n = 0;
        // Only lines with 96 bytes after their start: rasterLine reads that far.
        for (const char* q = p; n < kAhead && end - q >= 64 + 96; q += 64) {
            std::uint64_t lfs = lfsOf(q) | lfsOf(q + 16) << 16 | lfsOf(q + 32) << 32 | lfsOf(q + 48) << 48;
            for (; lfs; lfs &= lfs - 1) starts[++n] = q + static_cast<std::size_t>(__builtin_ctzll(lfs)) + 1;
        }
        if (n == 0) return p;
        n = std::min(n, limit - index);  // up to the limit: the lines of this batch before it
        for (std::size_t k = 0; k < n; ++k, ++index) {
            // (a reading ends at its line's first LF, which is where the next line starts)
            if (!rasterLine(starts[k], index)) return starts[k];
        }
        p = starts[n];
    }
    return p;
}
#else
const char* MotionTracker::rasterLines(const char* p, const char*, std::size_t&, std::size_t) { return p; }
#endif

const char* MotionTracker::plainLine(const char* p, const char* end, std::size_t index) {
#if defined(LUMARET_NC_WIDE_READS)
    // Every read below stays within the first 128 bytes; a line that long is not plain.
    if (s_.relative || end - p < 128) return nullptr;
    const char* const start = p;
    int g = -1;
    if ((*p | 0x20) == 'g') {
        // "G0 " to "G3 ", or with a leading zero ("G01 ")
        const char* q = p + 1 + (p[1] == '0' && p[3] == ' ');
        const unsigned code = static_cast<unsigned char>(*q - '0');
        if (code > 3 || q[1] != ' ') return nullptr;
        g = static_cast<int>(code) * 10;
        p = q + 2;
    }
    const int motion = g >= 0 ? g / 10 : s_.motion;
    if (motion < 0) return nullptr;  // no motion mode: the general reading says what happens
    // X, Y, and on an arc I and J, in this order, each one optional, a space between.
    PlainDecimal value[4];
    bool has[4] = {false, false, false, false};
    const bool arc = motion >= 2;
    auto word = [&](int k, char letter) {
        if ((*p | 0x20) != letter) return true;
        p = readShortDecimal(p + 1, value[k]);
        if (!p) return false;
        has[k] = true;
        return true;
    };
    auto nextWord = [&](char a, char b, char c) {
        const char next = static_cast<char>(p[1] | 0x20);
        if (p[0] == ' ' && (next == a || next == b || next == c)) ++p;
    };
    if (!word(0, 'x')) return nullptr;
    if (has[0]) nextWord('y', arc ? 'i' : 'y', arc ? 'j' : 'y');
    if (!word(1, 'y')) return nullptr;
    if (!has[0] && !has[1]) return nullptr;
    if (arc) {
        if (has[1]) nextWord('i', 'j', 'j');
        if (!word(2, 'i')) return nullptr;
        if (has[2]) nextWord('j', 'j', 'j');
        if (!word(3, 'j')) return nullptr;
    }
    // The number ends the way the general reading ends it, and what follows up to the
    // LF is only S and F words: nothing else on the line can move the tool.
    if (*p != ' ' && *p != '\n') return nullptr;
    const char* const lineEnd = feedWordsToLineEnd(p);
    if (!lineEnd) return nullptr;
    if (!arc) {
        straightTo(g, has[0] ? &value[0] : nullptr, has[1] ? &value[1] : nullptr, index);
        return lineEnd;
    }
    auto given = [&](int k) { return has[k] ? std::optional<double>(value[k].value()) : std::nullopt; };
    return plainArc(g, given(0), given(1), given(2), given(3), index,
                    std::string_view(start, static_cast<std::size_t>(lineEnd - start)))
               ? lineEnd
               : nullptr;
#else
    (void)p, (void)end, (void)index;
    return nullptr;
#endif
}

bool MotionTracker::move(std::string_view code, std::size_t index, bool counted, const LineMarks& m,
                         std::optional<double> x, std::optional<double> y) {
    Words w;
    // The usual laser line ("G1 X.. Y.. S.. F..", "X.. S..") needs no word reading.
    int g = -1;
    const bool oneG = counted && !m.manyG && m.z == none && (m.g == none || (g = gWordAt(code, m.g)) >= 0);
    if (oneG && g != 20 && g != 30 && (g >= 0 || (s_.motion != 2 && s_.motion != 3))) {
        if (g >= 0) w.g[w.gCount++] = g;
    } else {
        readWords(code, w, !counted);
    }
    if (!counted) {
        x = w.x;
        y = w.y;
    }
    return apply(w, x, y, index, counted, code);
}

bool MotionTracker::apply(const Words& w, const std::optional<double>& x, const std::optional<double>& y,
                          std::size_t index, bool counted, std::string_view code) {
    const std::optional<double>& z = w.z;

    // Modes first, as the board applies them before the move.
    const State before = s_;
    const Assumed inheritedBefore = inherited_, usedBefore = used_;
    auto undo = [&] {
        s_ = before;
        inherited_ = inheritedBefore;
        used_ = usedBefore;
        return false;
    };
    bool motionWord = false;
    int nonModal = 0;  // 53, 28, 30; -1: a line whose axis words set offsets or stored places
    for (int k = 0; k < w.gCount; ++k) {
        switch (const int c = w.g[k]) {
        case 0: case 10: case 20: case 30: s_.motion = c / 10; motionWord = true; break;
        case 382: case 383: case 384: case 385: s_.motion = 1; motionWord = true; break;
        case 800: s_.motion = -1; motionWord = true; break;
        case 900: s_.relative = false; inherited_.relative = false; break;
        case 910: s_.relative = true; inherited_.relative = false; break;
        case 901: s_.arcAbsolute = true; inherited_.arcAbsolute = false; break;
        case 911: s_.arcAbsolute = false; inherited_.arcAbsolute = false; break;
        case 170: case 180: case 190: s_.plane = c / 10; inherited_.plane = false; break;
        case 200: s_.inches = true; inherited_.inches = false; break;
        case 210: s_.inches = false; inherited_.inches = false; break;
        case 530: nonModal = 53; break;
        case 280: case 300: nonModal = c / 10; break;
        case 100: case 281: case 301: case 920: case 921: case 922: case 923: nonModal = -1; break;
        default: break;
        }
    }
    if (motionWord) inherited_.motion = false;
    const bool has[3] = {x.has_value(), y.has_value(), z.has_value()};
    const double value[3] = {x.value_or(0), y.value_or(0), z.value_or(0)};

    if (nonModal == -1) return true;
    if (nonModal == 53 || nonModal == 28 || nonModal == 30) {
        // Machine coordinates or a stored home: where that is in the job's
        // coordinates is not in the file.
        const bool all = nonModal != 53 && !has[0] && !has[1] && !has[2];
        for (int a = 0; a < 3; ++a)
            if (all || has[a]) s_.place[a] = Place::Unknown;
        return true;
    }
    const bool arc = s_.motion == 2 || s_.motion == 3;
    if (!has[0] && !has[1] && !has[2]) {
        // Grbl refuses G2/G3 without axis words (error:26); nothing moves.
        if (arc && motionWord) refused(index);
        return true;
    }
    if (s_.motion < 0) return true;  // axis words with G80: refused, nothing moves
    if (inherited_.relative) used_.relative = true;
    if (inherited_.motion) used_.motion = true;

    double target[3];
    Place targetPlace[3];
    for (int a = 0; a < 3; ++a) {
        target[a] = s_.pos[a];
        targetPlace[a] = s_.place[a];
        if (!has[a]) continue;
        if (!s_.relative) {
            target[a] = value[a];
            targetPlace[a] = Place::Known;
        } else if (s_.place[a] == Place::Inherited) {
            return undo();  // a relative move from a place the lines ahead decide
        } else if (s_.place[a] == Place::Known) {
            target[a] = s_.pos[a] + value[a];
        }
    }
    auto countEnd = [&] {
        if (!counted) return;
        if (has[0] && targetPlace[0] == Place::Known) addX(target[0], index);
        if (has[1] && targetPlace[1] == Place::Known) addY(target[1], index);
    };
    auto arrive = [&] {
        for (int a = 0; a < 3; ++a) {
            s_.pos[a] = target[a];
            s_.place[a] = targetPlace[a];
        }
        return true;
    };
    if (!arc) {
        countEnd();
        return arrive();
    }

    // The plane's two axes (a0, a1), as Grbl orders them, and their offset words.
    if (inherited_.plane) used_.plane = true;
    int a0 = 0, a1 = 1;
    const std::optional<double>* o0 = &w.i;
    const std::optional<double>* o1 = &w.j;
    if (s_.plane == 18) a0 = 2, a1 = 0, o0 = &w.k, o1 = &w.i;
    else if (s_.plane == 19) a0 = 1, a1 = 2, o0 = &w.j, o1 = &w.k;

    if (s_.place[a0] == Place::Inherited || s_.place[a1] == Place::Inherited) {
        // The arc's start comes from the lines ahead: handled once they are scanned.
        deferred_.push_back({before, inheritedBefore, std::string(code) + (counted ? "" : ";"), index});
        return arrive();
    }
    if (s_.place[a0] != Place::Known || s_.place[a1] != Place::Known) {
        countEnd();  // from an unknown place only the end is known
        return arrive();
    }
    const double s0 = s_.pos[a0], s1 = s_.pos[a1];
    const double e0 = target[a0], e1 = target[a1];
    const bool clockwise = s_.motion == 2;
    double c0 = 0, c1 = 0;
    double radius = -1;  // |start - centre| once known
    bool ok = has[a0] || has[a1];  // Grbl: error:26 without an axis word in the plane
    if (ok && w.r) {
        // Grbl's centre for a radius: the end must lie within two radii (else error:33).
        const double dx = e0 - s0, dy = e1 - s1;
        double r = *w.r;
        double h2 = 4 * r * r - dx * dx - dy * dy;
        ok = !(dx == 0 && dy == 0) && h2 >= 0;
        if (ok) {
            double h = -std::sqrt(h2) / std::hypot(dx, dy);
            if (!clockwise) h = -h;
            if (r < 0) h = -h, r = -r;
            c0 = s0 + 0.5 * (dx - dy * h);
            c1 = s1 + 0.5 * (dy + dx * h);
        }
    } else if (ok) {
        if (inherited_.arcAbsolute) used_.arcAbsolute = true;
        ok = o0->has_value() || o1->has_value();  // Grbl: error:27 without an offset in the plane
        if (ok) {
            c0 = (s_.arcAbsolute ? 0 : s0) + o0->value_or(0);
            c1 = (s_.arcAbsolute ? 0 : s1) + o1->value_or(0);
            if (inherited_.inches) used_.inches = true;
            radius = lengthOf(s0 - c0, s1 - c1);
            ok = endOnCircle(radius, lengthOf(e0 - c0, e1 - c1));
        }
    }
    if (!ok) {
        // A refused arc: the board does not move, but the job's next lines start
        // from its end, so the end point is counted (and the refusal reported).
        refused(index);
        countEnd();
        return arrive();
    }
    if (arcs_) tellArc(a0, a1, target, c0, c1, clockwise);
    if (counted) {
        if (radius < 0) radius = lengthOf(s0 - c0, s1 - c1);
        addCrossings(a0, a1, s0, s1, e0, e1, c0, c1, radius, clockwise, index);
        for (int a = 0; a < 2; ++a) {
            if (targetPlace[a] != Place::Known) continue;
            if (a == 0) addX(target[0], index);
            else addY(target[1], index);
        }
    }
    return arrive();
}

}  // namespace lumaret::nc
