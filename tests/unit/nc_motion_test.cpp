// The bounds follow the tool: relative moves, arcs in the three planes, refused arcs,
// moves that are not the job's, and the split scan of big files agreeing with one pass.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nctool/bounds_scan.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace lumaret::nc {
namespace {

constexpr double kPi = 3.14159265358979323846;

// An independent model of what the tool passes: points, and arcs sampled densely.
struct Box {
    double minX = 0, maxX = 0, minY = 0, maxY = 0;
    double tolerance = 1e-9;
    void add(double x, double y) {
        minX = std::min(minX, x), maxX = std::max(maxX, x);
        minY = std::min(minY, y), maxY = std::max(maxY, y);
    }
};

// (a0, a1) are the plane's axes in the order X-Y (G17), Z-X (G18), Y-Z (G19); the
// third coordinate (X or Y left over) moves linearly from `linFrom` to `linTo`.
void sampleArc(Box& box, int plane, double s0, double s1, double c0, double c1, double e0, double e1,
               bool clockwise, double linFrom, double linTo) {
    const double radius = std::hypot(s0 - c0, s1 - c1);
    const double from = std::atan2(s1 - c1, s0 - c0);
    double to = std::atan2(e1 - c1, e0 - c0);
    // Walk the angle the way the arc turns until the end angle; a start equal to the
    // end is a whole turn.
    if (clockwise) {
        while (to >= from - 1e-12) to -= 2 * kPi;
    } else {
        while (to <= from + 1e-12) to += 2 * kPi;
    }
    const int steps = 200000;
    for (int k = 0; k <= steps; ++k) {
        const double t = static_cast<double>(k) / steps;
        const double a = from + (to - from) * t;
        const double p0 = c0 + radius * std::cos(a), p1 = c1 + radius * std::sin(a);
        const double lin = linFrom + (linTo - linFrom) * t;
        if (plane == 17) box.add(p0, p1);
        if (plane == 18) box.add(p1, lin);  // (Z, X), Y linear
        if (plane == 19) box.add(lin, p0);  // (Y, Z), X linear
    }
    box.tolerance = std::max(box.tolerance, 1e-6 * radius);
}

std::string num(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

void expectBox(const ScanResult& r, const Box& box, const std::string& what) {
    EXPECT_NEAR(r.bounds.minX.value, box.minX, box.tolerance) << what;
    EXPECT_NEAR(r.bounds.maxX.value, box.maxX, box.tolerance) << what;
    EXPECT_NEAR(r.bounds.minY.value, box.minY, box.tolerance) << what;
    EXPECT_NEAR(r.bounds.maxY.value, box.maxY, box.tolerance) << what;
}

// Arcs in every plane, both ways, crossing 0 to 3 quadrant lines and whole turns,
// by I/J/K offsets and by R: the scan against the sampled arc.
TEST(NcMotion, ArcsAgainstSampledArcs) {
    struct Turn {
        double from, to;  // degrees; equal: a whole turn
    };
    const Turn turns[] = {{10, 80}, {60, 120}, {60, 210}, {60, 300}, {100, 100}, {-30, 5}, {200, 170}};
    const double c0 = 30, c1 = 40, radius = 7;
    for (const int plane : {17, 18, 19}) {
        for (const bool clockwise : {false, true}) {
            for (const Turn& t : turns) {
                for (const bool byR : {false, true}) {
                    // Clockwise arcs run from `to` back to `from`, so both ways cover the same set.
                    const double a = (clockwise ? t.to : t.from) * kPi / 180;
                    const double b = (clockwise ? t.from : t.to) * kPi / 180;
                    if (byR && t.from == t.to) continue;  // R cannot name a whole turn
                    const double s0 = c0 + radius * std::cos(a), s1 = c1 + radius * std::sin(a);
                    const double e0 = c0 + radius * std::cos(b), e1 = c1 + radius * std::sin(b);
                    // Axis letters of (a0, a1), their offset letters, and the linear axis.
                    const char* axes = plane == 17 ? "XYIJZ" : plane == 18 ? "ZXKIY" : "YZJKX";
                    const double lin0 = 5, lin1 = 9;
                    std::string job = "G" + std::to_string(plane) + "\nG0 " + axes[0] + num(s0) + " " + axes[1] +
                                      num(s1) + " " + axes[4] + num(lin0) + "\n";
                    job += std::string(clockwise ? "G2 " : "G3 ") + axes[0] + num(e0) + " " + axes[1] + num(e1) +
                           " " + axes[4] + num(lin1) + " ";
                    // R takes the short way below half a turn and the long way (negative R) above.
                    double sweep = std::fmod((clockwise ? a - b : b - a) + 4 * kPi, 2 * kPi);
                    if (byR) job += "R" + num(sweep > kPi ? -radius : radius) + "\n";
                    else job += std::string(1, axes[2]) + num(c0 - s0) + " " + axes[3] + num(c1 - s1) + "\n";
                    const std::string what = job;
                    Box box;
                    if (plane == 17) box.add(s0, s1);
                    if (plane == 18) box.add(s1, lin0);
                    if (plane == 19) box.add(lin0, s0);
                    sampleArc(box, plane, s0, s1, c0, c1, e0, e1, clockwise, lin0, lin1);
                    const ScanResult r = scanBytes(job);
                    EXPECT_EQ(r.refusedArcs, 0u) << what;
                    expectBox(r, box, what);
                }
            }
        }
    }
}

// Lines whose meaning depends on what came before: the scan against points and
// arcs worked out by hand.
TEST(NcMotion, ModesAndPlacesThroughTheFile) {
    struct Arc {
        double s0, s1, c0, c1, e0, e1;
        bool clockwise;
    };
    struct Case {
        const char* name;
        const char* job;
        std::vector<std::pair<double, double>> points;
        std::vector<Arc> arcs;  // G17
        std::size_t refused = 0;
        std::size_t firstRefused = 0;
    };
    const Case cases[] = {
        {"full circle by I/J (the report's example)", "G0 X10 Y0\nG2 X10 Y0 I-10 J0\n", {{10, 0}},
         {{10, 0, 0, 0, 10, 0, true}}},
        {"full circle by two R halves", "G0 X10 Y0\nG2 X-10 Y0 R10\nG2 X10 Y0 R10\n", {{10, 0}},
         {{10, 0, 0, 0, -10, 0, true}, {-10, 0, 0, 0, 10, 0, true}}},
        {"relative moves (the report's example)", "G91\nG0 X10 Y5\nG1 X10 Y5\n", {{10, 5}, {20, 10}}, {}},
        {"relative arc, a whole turn", "G91\nG0 X10 Y3\nG3 X0 Y0 I-4 J0\n", {{10, 3}}, {{10, 3, 6, 3, 10, 3, false}}},
        {"absolute and relative in turn", "G0 X5 Y5\nG91\nG1 X-10\nG90\nG1 X3 Y-2\nG91 G1 Y-1\n",
         {{5, 5}, {-5, 5}, {3, -2}, {3, -3}}, {}},
        {"modal G2 on the next lines", "G0 X10 Y0\nG2 X0 Y-10 I-10 J0\nX-10 Y0 I0 J10\nG1 X-12\n",
         {{10, 0}, {-12, 0}}, {{10, 0, 0, 0, 0, -10, true}, {0, -10, 0, 0, -10, 0, true}}},
        {"R too small: the end point only", "G0 X1 Y1\nG2 X10 Y1 R2\nG1 Y2\n", {{1, 1}, {10, 1}, {10, 2}}, {}, 1, 2},
        {"G2 without axis words is refused", "G0 X1 Y1\nG2 I5\n", {{1, 1}}, {}, 1, 2},
        {"end off the circle is refused", "G0 X1 Y0\nG3 X0 Y3 I-1 J0\n", {{1, 0}, {0, 3}}, {}, 1, 2},
        {"G53, G28 and G30 are not the job's", "G1 X5 Y5\nG53 G0 X300 Y300\nG28\nG91 G1 X50 Y50\nG90 G1 X7\n"
                                               "G30 X2\nG91 G1 X1 Y1\n",
         {{5, 5}, {7, 5}}, {}},
        {"offsets and stored places move nothing", "G92 X-50 Y-50\nG10 L2 P1 X-80 Y90\nG28.1 X99\nG1 X4 Y4\n",
         {{4, 4}}, {}},
        // (a move adds the axes it names, as an absolute line always has)
        {"a line with ; moves the tool but adds nothing", "G0 X100 Y3 ; go\nG91 ; relative\nG1 Y10\nG1 X-1\n",
         {{0, 13}, {99, 0}}, {}},
        {"display messages and comments name no X", "M117 Box 200x300\n(box) G1 X3 Y4\n", {{3, 4}}, {}},
        {"G80 cancels motion", "G1 X2 Y2\nG80\nX50 Y50\n", {{2, 2}}, {}},
        {"arcs inside the extents so far add their ends", "G0 X-50 Y-50\nG0 X50 Y40\nG0 X1 Y0\nG2 X-1 Y0 I-1 J0\n"
                                                          "G3 X1 Y0 R1\nG2 X1 Y0 I-1 J0\n",
         {{-50, -50}, {50, 40}, {1, 0}, {-1, 0}}, {{1, 0, 0, 0, -1, 0, true}, {-1, 0, 0, 0, 1, 0, false},
                                                   {1, 0, 0, 0, 1, 0, true}}},
        {"an arc reaching past the extents so far", "G0 X-5 Y-5\nG0 X5 Y5\nG0 X4 Y0\nG3 X4 Y0.5 I0.5 J0.25\n",
         {{-5, -5}, {5, 5}, {4, 0}, {4, 0.5}}, {{4, 0, 4.5, 0.25, 4, 0.5, false}}},
        {"inch files keep their numbers", "G20\nG0 X1 Y1\nG2 X1 Y1 I1 J0\n", {{1, 1}}, {{1, 1, 2, 1, 1, 1, true}}},
    };
    for (const Case& c : cases) {
        Box box;
        for (const auto& [x, y] : c.points) box.add(x, y);
        for (const Arc& a : c.arcs) sampleArc(box, 17, a.s0, a.s1, a.c0, a.c1, a.e0, a.e1, a.clockwise, 0, 0);
        const ScanResult r = scanBytes(c.job);
        expectBox(r, box, c.name);
        EXPECT_EQ(r.refusedArcs, c.refused) << c.name;
        EXPECT_EQ(r.firstRefusedArc, c.firstRefused) << c.name;
    }
    // The report's circle, as the header states it.
    EXPECT_EQ(scanBytes("G0 X10 Y0\nG2 X10 Y0 I-10 J0\n").header, "; Orvane Bounds: X-10.0 Y-10.0 to X10.0 Y10.0\n");
    EXPECT_EQ(scanBytes("G91\nG0 X10 Y5\nG1 X10 Y5\n").header, "; Orvane Bounds: X0 Y0 to X20.0 Y10.0\n");
    // A crossing at an end keeps that end's digits.
    EXPECT_EQ(scanBytes("G0 X-1.45 Y0\nG2 X0 Y1.45 I1.45 J0\n").header,
              "; Orvane Bounds: X-1.45 Y0 to X0 Y1.45\n");
}

// The usual lines take short ways through the scan (read straight from their bytes, or
// from their marks); a line that starts with a blank takes the general one. All must
// agree on every spelling and mode around them.
TEST(NcMotion, ShortWayAgreesWithTheGeneralReading) {
    const char* jobs[] = {
        "G1 X5.5 Y-10.25 S100 F6000\nG0 X-3 Y7\nX12.5\nY-0.001\n",
        "G0X1Y2\nG01 X3 Y4\nG00 X-5 Y6\nG1.0 X7 Y8\nG1 X9 Y10 G91\nX1 Y1\n",
        "G0 X10 Y0\nG2 X0 Y-10 I-10 J0\nX-10 Y0 I0 J10\nG1 X-12\nX3 Y3\n",
        "G91\nG1 X5 Y5\nG90\nG1 X2 Y2\nG91 G1 X1\nG1 X-20\n",
        "G1 X1e3 Y2\nG1 X.5 Y5.\nG1 X 7 Y8\nG1 X10Z5 Y3\nG1 X4 (y99) Y5\nG1 X+3 Y1\n",
        "G1 X5 Y5 Z3\nG53 G0 X300\nX4 Y4\nG28\nX1\nG1 X2 Y2\n",
        "G80\nX50 Y50\nG1 X1 Y1\ng1 x-2 y-3\nG18\nG1 X6 Y-6\n",
        "G20\nG1 X1.5 Y2.5\nG21\nG1 X-1 Y9.999999999999\nG1 X123456789012345 Y0.0000001\n",
        // Shapes at the edges of the shortest way: numbers of 8 and 9 digits either side
        // of the point, signs, odd bytes after the numbers, words in other orders.
        "G1 X5.500 Y10.000 S182 F6000\nG01 X12345678 Y-.5\nG00 X-3.25 Y4.\ng1 x2 y3 s5 f6\nG1 X1 Y2 S-5 F+3\n",
        "G1 X123456789 Y1\nG1 X1.123456789 Y-2\nG1 X-99999999.9999999 Y1\nG1 X1.5.5 Y2\nG1 X7 Y8 M3\n",
        "G1 X1 Y2\t\nG1 X-40 Y2 ;c\nG1 Y5 X6\nG1 X1 Y2 Y-30\nG1 X1 Y2 S1000000 F1000000000\nG1 X-0 Y-0\n",
        "G1 X50\nY60 S3\nG0 Y-7\nG1 X-9 F100\nG1 S5\nG2 X1 Y1 I1 J0\nX2 Y2\nG1 X3 Y3\nG10 X-50 Y-50\n",
        // Arcs: both senses and spellings, modal ones, refused ones, other planes and
        // modes, words in other orders or beyond X Y I J.
        "G0 X5 Y0\nG02 X-5 Y0 I-5 J0 F400\nG3 X5 Y0 I5 J0 S100\nX-5 Y0 I-5 J0\nG2 X5 Y5 I1 J0\nG1 X1 Y1 I1 J1\n",
        "G0 X0 Y0\nG2 X10 I5\nG2 Y10 J5\nG3 X0 Y0 J-5\nG2 X1 Y1 J0.5 I0.5\nG2 X3 Y3 I1 J1 Z2\nG2 X4 Y4 R2\n",
        "G18\nG2 X10 Y3 I5 J0\nG17\nG90.1\nG2 X10 Y0 I5 J0\nG91.1\nG20\nG2 X10.001 Y0 I5 J0\nG21\nG91\nG2 X1 Y1 I1 J0\n",
        "G80\nX1 Y1 I1 J1\nG2 X1 Y1\nG3 I1 J1\nG2 X1 Y2 I3 J4 K5\nG2 X12345678.1 Y-1 I-12345678.1 J0\n",
    };
    // Runs of the usual lines are read a batch of lines at a time: all the jobs one
    // after another, a few times over, put every kind of line at every batch edge.
    std::vector<std::string> cases(std::begin(jobs), std::end(jobs));
    std::string together;
    for (int k = 0; k < 7; ++k)
        for (const char* shortJob : jobs) together += shortJob;
    cases.push_back(together);
    // The shortest way needs room to read ahead: a long last line gives every line it.
    const std::string room = "; " + std::string(160, '-') + "\n";
    for (const std::string& shortJob : cases) {
        const std::string job = shortJob + room;
        std::string indented;
        for (std::size_t i = 0; i < job.size(); ++i) {
            if (i == 0 || job[i - 1] == '\n') indented += ' ';
            indented += job[i];
        }
        // With CR LF ends every line is read from its marks (the short way of lines
        // that are not read straight from their bytes).
        std::string crlf;
        for (const char c : job) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        const ScanResult general = scanBytes(indented);
        for (const std::string& shortWay : {job, crlf}) {
            const ScanResult plain = scanBytes(shortWay);
            EXPECT_EQ(plain.header, general.header) << shortWay;
            EXPECT_EQ(plain.lines, general.lines) << shortWay;
            EXPECT_EQ(plain.passedOver, general.passedOver) << shortWay;
            EXPECT_EQ(plain.firstPassedOver, general.firstPassedOver) << shortWay;
            EXPECT_EQ(plain.refusedArcs, general.refusedArcs) << shortWay;
            EXPECT_EQ(scanBytes(shortWay, Travel{8, 8}).firstOutside, scanBytes(indented, Travel{8, 8}).firstOutside)
                << shortWay;
        }
    }
}

// The usual arc takes a short way too. Each job draws a frame first, then arcs inside
// and beyond it whose reading depends on the modes around them; read as written and
// read the general way, all must agree.
TEST(NcMotion, QuickArcsAgreeWithTheGeneralReading) {
    const std::string frame = "G0 X-10 Y-10\nG0 X10 Y10\nG0 X0 Y0\n";
    const char* arcs[] = {
        "G2 X2 Y0 I1 J0\nG2 X0 Y10 I5 J0\n",          // accepted, inside; the next one is not
        "G2 X2.003 Y0 I1 J0\n",                         // off by 0.003: in mm within the board's slack
        "G20\nG2 X2.003 Y0 I1 J0\n",                    // in inches not
        "G18\nG2 X1 Y2.414 I1 J1\n",                    // in G17 on its circle, in G18 not
        "G19\nG2 X1 Y2.414 I1 J1\n",
        "G90.1\nG0 X3 Y3\nG2 X4 Y5.414 I1 J1\n",        // I/J name the centre
        "G0 X10 Y0\nG3 X0 Y10.004 I-10 J0\n",            // the end pokes out by less than the slack
        "G0 X10 Y0\nG2 X-10.004 Y0 I-10 J0\n",
        "G2 X2 Y0 I1 J0\nX0 Y0 I-1 J0\nX40 Y0 I20 J0\n", // modal arcs after it
        "G2 X2 Y0 I1 J0\nG91\nG1 X30 Y-35\n",           // a relative move from its end
        "G1 X1 Y1\nG3 X-1 Y-1 I-1 J-1\nG3 X1 Y1 I1 J1 S300 F600\nG1 X0.5 Y-0.5\n",
    };
    const std::string room = "; " + std::string(160, '-') + "\n";
    for (const char* arc : arcs) {
        const std::string job = frame + arc + room;
        std::string indented;
        for (std::size_t i = 0; i < job.size(); ++i) {
            if (i == 0 || job[i - 1] == '\n') indented += ' ';
            indented += job[i];
        }
        const ScanResult quick = scanBytes(job), general = scanBytes(indented);
        EXPECT_EQ(quick.header, general.header) << arc;
        EXPECT_EQ(quick.refusedArcs, general.refusedArcs) << arc;
        EXPECT_EQ(quick.firstRefusedArc, general.firstRefusedArc) << arc;
        EXPECT_EQ(quick.lines, general.lines) << arc;
        EXPECT_EQ(scanBytes(job, Travel{10, 10}).firstOutside, scanBytes(indented, Travel{10, 10}).firstOutside) << arc;
    }
    // Where the two readings meet, they are what the board does.
    EXPECT_EQ(scanBytes(frame + arcs[2] + room).refusedArcs, 1u);
    EXPECT_EQ(scanBytes(frame + arcs[1] + room).refusedArcs, 0u);
    EXPECT_EQ(scanBytes(frame + arcs[6] + room).header, "; Orvane Bounds: X-10.0 Y-10.0 to X10.0 Y10.004\n");
    EXPECT_EQ(scanBytes(frame + arcs[7] + room).header, "; Orvane Bounds: X-10.004 Y-10.0 to X10.0 Y10.0\n");
}

// However a word's number is spelt, it reads as the board reads it: the same whole
// turn (centre 2,3, radius 5) from every spelling, and digits split by white space
// joined into one number.
TEST(NcMotion, ArcWordSpellings) {
    const std::string circle = "; Orvane Bounds: X-3.0 Y-2.0 to X7.0 Y8.0\n";
    const struct {
        const char* arc;
        std::string header;
    } cases[] = {
        {"G2 X7 Y3 I-5 J0", circle},
        {"G02 X7 Y3 I-5. J0.", circle},
        {"G2X7Y3I-5J0", circle},
        {"g2 x7 y3 i-5.000 j-0 s1000 f300", circle},
        {"G2 X7 Y3 I -5 J 0", circle},
        {"G 2 X7 Y3 I-5 J0", circle},
        {"G2.0 X7 Y3 I-0005 J.0", circle},
        {"G3 X7 Y3 J0 I-5 I99", circle},                           // the first I counts
        {"G2 X7 Y3 I-5.0000000000000000000001 J0", circle},       // more digits than a double keeps
        {"G2 X7 Y3 I+5 J0", "; Orvane Bounds: X0 Y-2.0 to X17.0 Y8.0\n"},  // centre 12,3
        {"G2 X7 Y3 I-2 5 J0", "; Orvane Bounds: X-43.0 Y-22.0 to X7.0 Y28.0\n"},  // I-25
        {"G2 X7 Y3 I-1 0. J0", "; Orvane Bounds: X-13.0 Y-7.0 to X7.0 Y13.0\n"},  // I-10.
    };
    for (const auto& c : cases) {
        const std::string job = std::string("G0 X7 Y3\n") + c.arc + "\n";
        const ScanResult r = scanBytes(job);
        EXPECT_EQ(r.header, c.header) << c.arc;
        EXPECT_EQ(r.refusedArcs, 0u) << c.arc;
    }
}

TEST(NcMotion, FirstLineLeavingTheWorkArea) {
    struct Case {
        const char* job;
        std::size_t firstOutside;
    };
    const Case cases[] = {
        {"G0 X10 Y10\nG1 X390 Y290\n", 0},
        {"G0 X10 Y10\nG1 X401\nG1 X500\n", 2},
        {"G0 X10 Y10\nG1 Y301\n", 2},
        {"G0 X10 Y10\nG1 X5\nG1 Y-0.5\nG1 X-3\n", 3},
        {"G0 X392 Y150\nG2 X392 Y150 I5 J0\n", 2},  // only the arc's far side leaves
        {"G0 X1 Y1 ; X-5 here is a comment\nG53 X-100\n", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(scanBytes(c.job, Travel{400, 300}).firstOutside, c.firstOutside) << c.job;
        EXPECT_EQ(scanBytes(c.job).firstOutside, 0u) << c.job;
    }
}

// Big jobs are read in pieces at once; a later piece cannot know the modes and place
// the pieces before it leave. Wherever the cuts fall, the result must be that of one pass.
TEST(NcMotion, SplitScanAgreesWithOnePass) {
    const fs::path dir = fs::temp_directory_path() / ("nc_motion_" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::string frame;
    for (int k = 0; k < 5; ++k) frame += "G0 X0 Y0\nG0 X60 Y60\n";
    frame += "G0 X30 Y30\n";
    const std::string blocks[] = {
        "G1 X10 Y10 S100\nG2 X20 Y10 I5 J0\nG3 X10 Y10 R5\n",        // absolute arcs
        "G91\nG1 X1 Y0.5\nG2 X1 Y0 I0.5 J0\nG90\n",                   // a relative stretch
        "G18\nG0 X5 Z1\nG2 X5 Z1 I0 K2\nG17\n",                        // another plane
        "G1 X12.5 Y-3 ; burn\nG1 Y7 (note)\nX3 Y4\nG2 X3 Y4 I1 J1\n",  // comments, modal lines
        "G2 X1 Y1 R0.01\nG28\nG91 G1 X5\nG90 G0 X2 Y2\n",              // refused arc, home
        "G20\nG2 X2 Y2 I0.1 J0.1\nG21\n",                             // inches
        "G91\nG2 X0 Y0 I0 J-2\n",                                      // relative to the end
        // The usual arc some lines after a mode that changes how it reads, inside the
        // extents of the lines between (a split there leaves the mode to the part before).
        "G20\n" + frame + "G2 X32.003 Y30 I1 J0\nG21\n",
        "G18\n" + frame + "G2 X31 Y32.414 I1 J1\nG17\n",
        "G90.1\n" + frame + "G2 X31 Y32.414 I1 J1\nG91.1\n",
    };
    int checked = 0;
    for (int filler = 0; filler < 7; ++filler) {
        for (std::size_t pick = 0; pick < std::size(blocks); ++pick) {
            std::string job = "G90 G21\n";
            for (int f = 0; f < filler; ++f) job += "G0 X1 Y1\n";
            // The picked block fills the file, so the split lands in it, at one of
            // its lines or another.
            int k = 0;
            while (job.size() < 60000) {
                job += blocks[(pick + (k % 3 == 0 ? k / 3 : 0)) % std::size(blocks)];
                job += "G1 X" + std::to_string(k % 97) + " Y" + std::to_string(k % 89) + "\n";
                ++k;
            }
            const std::string src = (dir / "job.nc").string();
            test::writeAll(src, job);
            ScanOptions one;  // with progress: one pass
            struct Silent : ProgressObserver {
                void progress(std::size_t, std::size_t) override {}
            } silent;
            one.observer = &silent;
            one.travel = Travel{90, 80};
            ScanOptions split;
            split.chunk = 4096;  // small reads make the file big enough to split
            split.travel = one.travel;
            const ScanResult a = scanFile(src, one);
            // Four equal pieces; with smaller reads, pieces that shrink towards the end.
            ScanOptions finer = split;
            finer.chunk = 1024;
            for (const ScanOptions& cut : {split, finer}) {
                const ScanResult b = scanFile(src, cut);
                const std::string what = "filler " + std::to_string(filler) + ", block " + std::to_string(pick) +
                                         ", reads of " + std::to_string(cut.chunk);
                EXPECT_EQ(a.header, b.header) << what;
                EXPECT_EQ(a.lines, b.lines) << what;
                EXPECT_EQ(a.refusedArcs, b.refusedArcs) << what;
                EXPECT_EQ(a.firstRefusedArc, b.firstRefusedArc) << what;
                EXPECT_EQ(a.firstOutside, b.firstOutside) << what;
                EXPECT_EQ(a.passedOver, b.passedOver) << what;
            }
            const std::string what = "filler " + std::to_string(filler) + ", block " + std::to_string(pick);
            EXPECT_EQ(a.header, scanBytes(job).header) << what;
            ++checked;
        }
    }
    fs::remove_all(dir);
    EXPECT_GT(checked, 0);
}

// Jobs of absolute straight moves keep the header they always had; the jobs with
// arcs or relative moves get the box their motion spans.
TEST(NcMotion, CorpusHeaders) {
    const fs::path corpus = LUMARET_CORPUS_DIR;
    if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
    struct Job {
        const char* file;
        const char* header;
    };
    const Job jobs[] = {
        // Absolute straight moves: the headers of the scan that read only X/Y words.
        {"FluidNC__raster_tree.nc", "; Orvane Bounds: X0 Y0 to X100.0 Y98.333\n"},
        {"GRBL-Plotter__lastProcessed_a0b793e.nc", "; Orvane Bounds: X0 Y0 to X99.851 Y61.715\n"},
        {"GRBL-Plotter__lastProcessed_d7df594.nc", "; Orvane Bounds: X0 Y0 to X105.0 Y129.0\n"},
        {"Laser-Etch-Test-Pattern__Etch_Test.8x8.100_1000.-10_-125.5x5x0.1.nc",
         "; Orvane Bounds: X0 Y0 to X80.0 Y79.5\n"},
        {"Universal-G-Code-Sender__ShapeOko_Calibration_Pattern_01b.ngc", "; Orvane Bounds: X0 Y0 to X177.8 Y189.946\n"},
        {"Universal-G-Code-Sender__no_spaces.gcode", "; Orvane Bounds: X0 Y0 to X6.0 Y1.0\n"},
        {"Universal-G-Code-Sender__ugs.gcode", "; Orvane Bounds: X0 Y-0.44 to X299.445 Y146.214\n"},
        {"bCNC__sample.gcode", "; Orvane Bounds: X0 Y0 to X33.252 Y25.969\n"},
        {"cnc-router-machines__btc_laser_qr_unbt_0001.gcode", "; Orvane Bounds: X0 Y0 to X106.26 Y106.16\n"},
        {"cnc-router-machines__unbt_laser_logo_0001_crosshair.gcode", "; Orvane Bounds: X0 Y0 to X102.38 Y104.59\n"},
        {"cncjs__jsdc-laser.gcode", "; Orvane Bounds: X0 Y-58.1149 to X102.3526 Y0\n"},
        {"grbl__braid_cut2d.nc", "; Orvane Bounds: X-31.057 Y-50.652 to X52.084 Y52.673\n"},
        {"k40_whisperer-orca__2018-03-13_120334.gcode", "; Orvane Bounds: X0 Y-20.0 to X20.0 Y0\n"},
        {"lfi-rig__blue-laser-4x4mm-square.gcode", "; Orvane Bounds: X0 Y0 to X59.5 Y59.5\n"},
        {"lw.comm-server__2017-08-11_06-03-43.gcode", "; Orvane Bounds: X0 Y0 to X231.35 Y91.35\n"},
        {"lw.comm-server__file.gcode", "; Orvane Bounds: X0 Y0 to X59.9 Y41.3\n"},
        // Arcs whose quadrant crossings lie beyond their end points.
        {"grbl__8x_gear_test.nc",
         "; Orvane Bounds: X-0.07702882304072489 Y-0.09205840922217445 to X30.075233122637954 Y29.93773476776346\n"},
        {"svg2gcode__smooth_curves_circular_interpolation.gcode",
         "; Orvane Bounds: X0 Y0 to X63.747674172094335 Y71.4845619288213\n"},
        // Relative arcs (G91 with G3 R): the end points the old reading took were offsets.
        {"cncjs__helical-thread-milling.gcode",
         "; Orvane Bounds: X-0.1212 Y-0.1219 to X0.12190000000000001 Y0.12010000000000001\n"},
        // G18 arcs reach X229.45006724572144 between two ends at X229.45.
        {"led_floor__1098_wall_27bit_15stepdown.nc", "; Orvane Bounds: X-1.45 Y-1.45 to X229.45006724572144 Y71.45\n"},
    };
    for (const Job& j : jobs) {
        const fs::path file = corpus / j.file;
        if (!fs::exists(file)) continue;
        EXPECT_EQ(scanFile(file.string(), ScanOptions{}).header, j.header) << j.file;
    }
}

}  // namespace
}  // namespace lumaret::nc
