#pragma once
// The tool position through a G-code job, as a Grbl-family controller moves it: G90/G91,
// G0/G1 and G2/G3 arcs (I/J/K offsets or R) in the G17/G18/G19 plane. Every point the
// tool reaches on a counted line widens the X/Y extents, an arc's quadrant crossings
// included. G53, G28 and G30 moves go to machine places this file cannot know: they add
// nothing, and the axes they move are unknown until an absolute coordinate names them.
// G10, G92, G28.1 and G30.1 set offsets or stored places and move nothing. G20/G21
// keep the file's unit (the header carries none).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumaret::nc {

struct ScanResult;

// The machine's work area: 0..x by 0..y (the board's $130 and $131).
struct Travel {
    double x = 0;
    double y = 0;
};

// Where, on one line, the scan's byte marks fell (npos: none on the line).
struct LineMarks {
    static constexpr std::size_t none = std::string_view::npos;
    std::size_t x = none;     // first x or X
    std::size_t y = none;     // first y or Y
    std::size_t g = none;     // first g or G
    std::size_t z = none;     // first z or Z
    std::size_t semi = none;  // first ';'
    std::size_t cr = none;    // first CR (a line end where CRs end lines)
    bool manyG = false;       // more than one g on the line
};

// The byte marks of `line`, found the slow way (lines with CR ends, tests).
LineMarks marksOf(std::string_view line);
// The marks of the line from `line` up to its LF, 16 bytes at a time where the CPU
// allows: where that LF is, or `end` when the line has none.
const char* marksOfLine(const char* line, const char* end, LineMarks& m);

struct PlainDecimal;

// An arc the tool really sweeps (the board accepts it, from a known place), in the
// plane of axes a0 and a1 (0 X, 1 Y, 2 Z): start and end of all three axes (the third
// moves straight, as in a helix), the centre in the plane and the direction.
struct ArcMove {
    int a0 = 0, a1 = 1;
    double from[3] = {0, 0, 0};
    double to[3] = {0, 0, 0};
    double c0 = 0, c1 = 0;
    bool clockwise = false;
};

// The signed angle an arc sweeps from start offset (r0, r1) to end offset (t0, t1)
// around its centre, as the scan takes it: negative clockwise, a whole turn when start
// and end meet.
double arcSweep(double r0, double r1, double t0, double t1, bool clockwise);

// Told of every arc a tracker follows (straight moves show in its state alone).
class ArcListener {
public:
    virtual ~ArcListener() = default;
    virtual void arc(const ArcMove& a) = 0;
};

class MotionTracker {
public:
    enum class Axis { X, Y, Z };
    // Known: the position is `pos`. Unknown: after a G53/G28/G30 move. Inherited: a part
    // scanned ahead of the lines before it does not know it yet (see speculative()).
    enum class Place : unsigned char { Known, Unknown, Inherited };

    struct State {
        double pos[3] = {0, 0, 0};
        Place place[3] = {Place::Known, Place::Known, Place::Known};
        bool relative = false;      // G91
        int motion = 0;             // 0/1 straight, 2/3 arcs, -1 none (G80)
        int plane = 17;             // 17, 18, 19
        bool arcAbsolute = false;   // G90.1: I/J/K name the centre, not an offset
        bool inches = false;        // G20 (only for the arc radius tolerance)
    };

    // A part of the file scanned before the lines ahead of it: it assumes the start
    // modes of a job (G90, straight motion, G17, G91.1, mm) and checks later that the
    // lines before agreed where it used them; an arc from a position it does not know
    // is kept aside for later, and a relative move from one stops the part.
    struct Assumed {
        bool relative = false, motion = false, plane = false, arcAbsolute = false, inches = false;
    };
    struct Deferred {
        State before;
        Assumed inherited;  // the modes still inherited at that line
        std::string text;   // the line's code, with ";" after it when it had one
        std::size_t index;
    };

    MotionTracker(ScanResult& result, const Travel* travel) : r_(result), travel_(travel) {}

    struct Words;  // what a line's words say (motion.cpp)

    // Marks this tracker as a part scanned ahead: every position and mode is inherited.
    void speculative();
    void setState(const State& s) { s_ = s; }
    // Tells `listener` of every arc from now on (nullptr: none, the bounds scan's way).
    void setArcListener(ArcListener* listener) { arcs_ = listener; }
    const State& state() const { return s_; }

    // Handles line `index` (0-based) with its marks. False: a speculative part must
    // stop before this line (it handled nothing of it).
    bool line(std::string_view text, std::size_t index, const LineMarks& marks);
    // Most lines of a laser job, read straight from their bytes when the line starting
    // at `p` is one: "G1 X.. Y.. S.. F..", "G0 X.. Y..", "G2 X.. Y.. I.. J.. S..",
    // "X.. Y.." (G0 to G3, also as G00 to G03; X, Y, I, J in this order with plain
    // numbers, only S and F words after; an LF well before `end`) and the tool moves
    // absolutely. Handles it as line() would and returns where its LF is; any other
    // line gives nullptr and nothing is done.
    const char* plainLine(const char* p, const char* end, std::size_t index);
    // The run of raster lines (see rasterLine) from `p`, line `index` on, handled one
    // after another without leaving this loop, up to line `limit` (not included):
    // where the first line not handled starts. `index` counts the lines handled.
    const char* rasterLines(const char* p, const char* end, std::size_t& index, std::size_t limit);

    const std::vector<Deferred>& deferred() const { return deferred_; }
    const Assumed& assumedUsed() const { return used_; }
    // Whether the modes this part assumed where they were used match `before`, the
    // state the lines ahead of it ended in.
    bool assumptionsHold(const State& before) const;
    // This part's state with what it inherited taken from `before`.
    State resolved(const State& before) const { return resolve(s_, inherited_, before); }
    static State resolve(const State& mine, const Assumed& inherited, const State& before);

private:
    // A counted line that moves straight to absolute X/Y, all in plain numbers, done
    // without the general word reading; false (nothing done) for any other line.
    bool straightLine(std::string_view text, std::size_t index, const LineMarks& m);
    // The move of such a line: `g` its G code in tenths (-1: none), x/y its numbers.
    void straightTo(int g, const PlainDecimal* x, const PlainDecimal* y, std::size_t index);
    void straightTo(int g, const double* x, const double* y, std::size_t index);
    // The usual arc of a laser job done in few steps: G17, absolute, from a known place,
    // an I/J centre the board accepts. False, with nothing done, for any other arc.
    bool quickArc(int g, double x, double y, double i, double j, std::size_t index);
    // The move of an arc line read straight from its bytes: `g` its G code in tenths
    // (-1: none), `code` the line.
    bool plainArc(int g, std::optional<double> x, std::optional<double> y, std::optional<double> i,
                  std::optional<double> j, std::size_t index, std::string_view code);
    // The raster line above all ("G1 X.. Y.." then S and F, or an arc "G2 X.. Y.. I.. J.."
    // so, each coordinate within 8 bytes), read with the fewest steps; nullptr leaves
    // the line to plainLine's reading (rasterLines tries every line this way first).
    // Only for absolute moves, with 96 bytes readable from `p`.
    const char* rasterLine(const char* p, std::size_t index);
    bool move(std::string_view code, std::size_t index, bool counted, const LineMarks& m,
              std::optional<double> x, std::optional<double> y);
    // The move of a line whose words are read: modes first, then the motion. `code` is
    // the line's code part (kept when an arc must wait for the lines ahead).
    bool apply(const Words& w, const std::optional<double>& x, const std::optional<double>& y, std::size_t index,
               bool counted, std::string_view code);
    // A point on a counted line: the extents widen when it lies beyond them.
    void addX(double v, std::size_t index);
    void addY(double v, std::size_t index);
    void widenX(double v, std::size_t index);
    void widenY(double v, std::size_t index);
    // Whether no quadrant crossing of a G17 arc can widen the extents found so far, so
    // that only its end needs counting.
    bool crossingsInside(double s0, double s1, double c0, double c1, double radius) const;
    // Whether the board accepts an arc whose start and end lie `rs` and `re` from its
    // centre (Grbl's error:33 otherwise).
    bool endOnCircle(double rs, double re) const;
    // Adds the quadrant crossings of the arc from (s0, s1) to (e0, e1) around (c0, c1)
    // in the plane of axes a0, a1 (2: Z, no extent); none when a G17 arc's all lie
    // within the extents found so far.
    void addCrossings(int a0, int a1, double s0, double s1, double e0, double e1, double c0, double c1,
                      double radius, bool clockwise, std::size_t index);
    // The same without that check first.
    void addEachCrossing(int a0, int a1, double s0, double s1, double e0, double e1, double c0, double c1,
                         double radius, bool clockwise, std::size_t index);
    void refused(std::size_t index);
    void tellArc(int a0, int a1, const double* to, double c0, double c1, bool clockwise) const;

    ScanResult& r_;
    const Travel* travel_;
    State s_;
    bool speculative_ = false;
    // Modes still as assumed at the start of a speculative part.
    Assumed inherited_;
    Assumed used_;
    std::vector<Deferred> deferred_;
    ArcListener* arcs_ = nullptr;  // (last: the bounds scan's members keep their places)
};

}  // namespace lumaret::nc
