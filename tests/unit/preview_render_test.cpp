// The job's picture, property by property: which pixels a job lights, in which ink,
// and what the raster leaves alone, against the true geometry of the moves.
#include <atomic>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nctool/bounds_scan.h"
#include "preview/job_preview.h"
#include "preview/job_render.h"
#include "preview/picture.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace lumaret::preview {
namespace {

// -10..110 mm both ways at half a millimetre a pixel.
View testView() { return View{-10, -10, 0.5, 240, 240}; }

struct Drawn {
    JobRaster raster;
    RenderStats stats;
};

Drawn draw(const std::string& job, const View& view = testView(), const RenderOptions& options = {}) {
    Drawn d{JobRaster(view), {}};
    d.stats = renderBytes(job, d.raster, options);
    return d;
}

// Every pixel of the raster, with its centre in machine millimetres.
void eachPixel(const JobRaster& r, const std::function<void(int, int, double, double)>& f) {
    const View& v = r.view();
    for (int j = 0; j < v.height; ++j)
        for (int i = 0; i < v.width; ++i) f(i, j, v.xAt(i), v.yAt(j));
}

std::size_t countFlag(const JobRaster& r, std::uint8_t flag) {
    std::size_t n = 0;
    eachPixel(r, [&](int i, int j, double, double) { n += (r.flags(i, j) & flag) != 0; });
    return n;
}

// The pixel under a machine place.
bool litAt(const JobRaster& r, double x, double y, std::uint8_t flag) {
    const View& v = r.view();
    const int i = static_cast<int>(std::floor(v.px(x))), j = static_cast<int>(std::floor(v.py(y)));
    if (i < 0 || j < 0 || i >= v.width || j >= v.height) return false;
    return (r.flags(i, j) & flag) != 0;
}

TEST(PreviewRender, SquareLightsItsEdgesAndNothingInside) {
    const Drawn d = draw("G21 G90\nM3 S1000\nG0 X10 Y10\nG1 X90 Y10 F3000\nG1 Y90\nX10\nY10\nM5\n");
    EXPECT_EQ(d.stats.burnMoves, 4u);
    EXPECT_EQ(d.stats.travelMoves, 1u);
    const double px = d.raster.view().mmPerPixel;
    // Distance from a place to the square's outline.
    auto toOutline = [](double x, double y) {
        const double dx = std::max({10 - x, x - 90, 0.0}), dy = std::max({10 - y, y - 90, 0.0});
        if (dx > 0 || dy > 0) return std::hypot(dx, dy);
        return std::min({x - 10, 90 - x, y - 10, 90 - y});
    };
    std::size_t lit = 0;
    eachPixel(d.raster, [&](int i, int j, double x, double y) {
        if (!(d.raster.flags(i, j) & JobRaster::kBurn)) return;
        ++lit;
        EXPECT_LE(toOutline(x, y), px) << "burn at " << x << ", " << y;
    });
    // Every place along the edges is in a burned pixel.
    for (double t = 10; t <= 90; t += 0.05) {
        for (const auto& [x, y] : std::vector<std::pair<double, double>>{{t, 10}, {t, 90}, {10, t}, {90, t}})
            ASSERT_TRUE(litAt(d.raster, x, y, JobRaster::kBurn)) << x << ", " << y;
    }
    // An outline, not a fill: about four sides' worth of pixels.
    EXPECT_LE(lit, std::size_t(4 * (80 / px + 2) * 2));
}

// Each job draws one move from (0, 0) to (50, 50) after its set-up lines.
struct LaserCase {
    const char* name;
    const char* job;
    bool burns;
};

TEST(PreviewRender, TheLaserFiresOnlyAsGrblsLaserModeDoes) {
    const LaserCase cases[] = {
        {"G0 with the laser on", "M3 S1000\nG0 X50 Y50\n", false},
        {"G0 with S on its line", "M4\nG0 X50 Y50 S800\n", false},
        {"G1 at S0", "M3 S0\nG1 X50 Y50 F1000\n", false},
        {"G1 after M5", "M3 S1000\nM5\nG1 X50 Y50\n", false},
        {"G1 before any M3", "S1000\nG1 X50 Y50\n", false},
        {"M5 on the move's line", "M3 S1000\nG1 X50 Y50 M5\n", false},
        {"G1 after the program's end", "M3 S1000\nM2\nG1 X50 Y50\n", false},
        {"S in a comment", "M3 S0 (S1000)\nG1 X50 Y50\n", false},
        {"S after a semicolon", "M3 S0\nG1 X50 Y50 ; S1000\n", false},
        {"G1 with M3", "M3 S1000\nG1 X50 Y50\n", true},
        {"G1 with M4", "M4 S1\nG1 X50 Y50\n", true},
        {"M3 and S on the move's line", "M5\nG1 X50 Y50 M3 S300\n", true},
        {"S set after M3", "M3\nS250\nG1 X50 Y50\n", true},
        {"an arc", "M3 S1000\nG2 X50 Y50 R40\n", true},
        {"a G1 in the usual shape", "M3 S0\nG1 X50.000 Y50.000 S600 F6000\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Drawn d = draw(c.job);
        EXPECT_EQ(d.stats.moves(), 1u);
        EXPECT_EQ(countFlag(d.raster, JobRaster::kBurn) > 0, c.burns);
        EXPECT_EQ(countFlag(d.raster, JobRaster::kTravel) > 0, !c.burns);
        EXPECT_EQ(d.stats.burnMoves, c.burns ? 1u : 0u);
    }
}

TEST(PreviewRender, TravelMovesCanBeLeftOutOfThePicture) {
    const Drawn d = draw("G0 X20 Y20\nM3 S500\nG1 X40\nM5\nG0 X80 Y80\n");
    Overlay shown, hidden;
    shown.highestS = hidden.highestS = shown.lowestS = hidden.lowestS = 500;
    hidden.travelMoves = false;
    std::size_t travel = 0;
    eachPixel(d.raster, [&](int i, int j, double, double) {
        const std::uint8_t f = d.raster.flags(i, j);
        const Ink ink = inkAt(d.raster, shown, i, j);
        if (f & JobRaster::kBurn) {
            EXPECT_EQ(inkAt(d.raster, hidden, i, j), Ink::Burn);
        } else if (f & JobRaster::kTravel) {
            ++travel;
            EXPECT_EQ(ink, Ink::Travel);
            EXPECT_EQ(inkAt(d.raster, hidden, i, j), Ink::None);
        }
    });
    EXPECT_GT(travel, 100u);
    const Picture p = composePicture(d.raster, hidden);
    eachPixel(d.raster, [&](int i, int j, double, double) {
        if (d.raster.flags(i, j) == JobRaster::kTravel) {
            EXPECT_NE(p.at(i, j), inkColour(Ink::Travel, 0));
        }
    });
}

TEST(PreviewRender, HigherSIsDarker) {
    // Three level lines at S 100, 500 and 900, and a lower S crossing the S 900 one.
    const Drawn d = draw("M3\nG0 X10 Y20\nG1 X90 S100\nG0 X10 Y50\nG1 X90 S500\nG0 X10 Y80\nG1 X90 S900\n"
                         "G0 X50 Y70\nG1 Y90 S100\n");
    EXPECT_EQ(d.stats.lowestS, 100);
    EXPECT_EQ(d.stats.highestS, 900);
    Overlay o;
    o.lowestS = d.stats.lowestS;
    o.highestS = d.stats.highestS;
    const Picture p = composePicture(d.raster, o);
    auto grey = [&](double x, double y) {
        const View& v = d.raster.view();
        const Rgb c = p.at(static_cast<int>(v.px(x)), static_cast<int>(v.py(y)));
        EXPECT_EQ(c.r, c.g);
        EXPECT_EQ(c.g, c.b);
        return int{c.r};
    };
    const int low = grey(30, 20), mid = grey(30, 50), high = grey(30, 80);
    EXPECT_LT(high, mid);
    EXPECT_LT(mid, low);
    EXPECT_LT(low, 255) << "the lowest S still shows";
    EXPECT_EQ(grey(50, 80), high) << "a pixel keeps its highest S";
}

// Whether a lit pixel's centre lies within one pixel of (x, y).
bool litNear(const JobRaster& r, double x, double y, std::uint8_t flag) {
    const View& v = r.view();
    const int ci = static_cast<int>(std::floor(v.px(x))), cj = static_cast<int>(std::floor(v.py(y)));
    for (int j = cj - 1; j <= cj + 1; ++j)
        for (int i = ci - 1; i <= ci + 1; ++i) {
            if (i < 0 || j < 0 || i >= v.width || j >= v.height || !(r.flags(i, j) & flag)) continue;
            if (std::hypot(v.xAt(i) - x, v.yAt(j) - y) <= v.mmPerPixel) return true;
        }
    return false;
}

// The pixels an arc lights lie within one pixel of the true circle, and every place
// of the arc has a lit pixel within one pixel.
void expectOnCircle(const Drawn& d, double cx, double cy, double r, double from, double sweep) {
    const double px = d.raster.view().mmPerPixel;
    std::size_t lit = 0;
    eachPixel(d.raster, [&](int i, int j, double x, double y) {
        if (!(d.raster.flags(i, j) & JobRaster::kBurn)) return;
        ++lit;
        EXPECT_LE(std::fabs(std::hypot(x - cx, y - cy) - r), px) << x << ", " << y;
    });
    EXPECT_GT(lit, 0u);
    for (int k = 0; k <= 2000; ++k) {
        const double a = from + sweep * k / 2000;
        ASSERT_TRUE(litNear(d.raster, cx + r * std::cos(a), cy + r * std::sin(a), JobRaster::kBurn)) << a;
    }
}

TEST(PreviewRender, ArcsFollowTheirCircle) {
    constexpr double pi = 3.14159265358979323846;
    {
        SCOPED_TRACE("full circle by I/J");
        expectOnCircle(draw("M3 S500\nG0 X50 Y20\nG2 X50 Y20 I0 J30\n"), 50, 50, 30, 0, 2 * pi);
    }
    {
        SCOPED_TRACE("a small full circle");
        expectOnCircle(draw("M3 S500\nG0 X51.5 Y50\nG3 X51.5 Y50 I-1.5 J0\n"), 50, 50, 1.5, 0, 2 * pi);
    }
    {
        SCOPED_TRACE("counter-clockwise half by R");
        expectOnCircle(draw("M3 S500\nG0 X80 Y50\nG3 X20 Y50 R30\n"), 50, 50, 30, 0, pi);
    }
    {
        SCOPED_TRACE("clockwise quarter, relative, centre absolute (G90.1)");
        expectOnCircle(draw("G90.1\nM3 S500\nG0 X50 Y80\nG91\nG2 X30 Y-30 I50 J50\n"), 50, 50, 30, pi / 2, -pi / 2);
    }
    {
        SCOPED_TRACE("zoomed far in: only the part in the picture");
        const View near{78, 48, 0.01, 400, 400};  // 78..82 by 48..52 around (80, 50)
        const Drawn d = draw("M3 S500\nG0 X50 Y20\nG2 X50 Y20 I0 J30\n", near);
        expectOnCircle(d, 50, 50, 30, -0.06, 0.12);
    }
}

TEST(PreviewRender, ArcsOutsideTheTablePlaneAreDrawnAsTheScanFramesThem) {
    // G18 (Z and X) and G19 (Y and Z) arcs seen from above: lines along X or Y (or,
    // with the third axis moving, slanted) spanning the extents the bounds scan gives.
    struct Case {
        const char* job;
        Box seen;
    };
    const Case cases[] = {
        {"M3 S500\nG0 X20 Y30 Z0\nG18 G2 X40 Z0 I10 K0\n", {20, 30, 40, 30}},
        {"M3 S500\nG0 X30 Y20 Z0\nG19 G3 Y50 Z0 J15 K0\n", {30, 20, 30, 50}},
        {"M3 S500\nG0 X20 Y30 Z0\nG18 G2 X20 Y60 Z0 I10 K0\n", {20, 30, 40, 60}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.job);
        const Drawn d = draw(c.job);
        const nc::ScanResult scan = nc::scanBytes(c.job);
        EXPECT_EQ(scan.bounds.maxX.value, c.seen.maxX);
        EXPECT_EQ(scan.bounds.maxY.value, c.seen.maxY);
        double lo[2] = {1e9, 1e9}, hi[2] = {-1e9, -1e9};
        eachPixel(d.raster, [&](int i, int j, double x, double y) {
            if (!(d.raster.flags(i, j) & JobRaster::kBurn)) return;
            lo[0] = std::min(lo[0], x), hi[0] = std::max(hi[0], x);
            lo[1] = std::min(lo[1], y), hi[1] = std::max(hi[1], y);
        });
        const double px = d.raster.view().mmPerPixel;
        EXPECT_NEAR(lo[0], c.seen.minX, px);
        EXPECT_NEAR(lo[1], c.seen.minY, px);
        EXPECT_NEAR(hi[0], c.seen.maxX, px);
        EXPECT_NEAR(hi[1], c.seen.maxY, px);
        EXPECT_NEAR(d.stats.drawn.maxX, c.seen.maxX, 1e-9);
        EXPECT_NEAR(d.stats.drawn.maxY, c.seen.maxY, 1e-9);
    }
}

TEST(PreviewRender, ARelativeJobIsDrawnWhereTheScanFramesIt) {
    const std::string job =
        "G21\nG0 X30 Y25\nG91\nM4 S700\nG1 X10 Y5\nG1 X20\nG2 X10 Y10 I5 J5\nG1 Y20\nG3 X-20 Y0 R10\nG1 X-15 Y-40\nM5\n";
    const nc::ScanResult scan = nc::scanBytes(job);
    const Box frame{scan.bounds.minX.value, scan.bounds.minY.value, scan.bounds.maxX.value, scan.bounds.maxY.value};
    const View v = fitView(frame, 400, 300, kFitMargin);
    const Drawn d = draw(job, v);
    double lo[2] = {1e9, 1e9}, hi[2] = {-1e9, -1e9};
    eachPixel(d.raster, [&](int i, int j, double x, double y) {
        if (!d.raster.flags(i, j)) return;
        lo[0] = std::min(lo[0], x), hi[0] = std::max(hi[0], x);
        lo[1] = std::min(lo[1], y), hi[1] = std::max(hi[1], y);
    });
    // The travel from the origin is drawn too, so the lit pixels span the scan's frame.
    EXPECT_NEAR(lo[0], frame.minX, v.mmPerPixel);
    EXPECT_NEAR(hi[0], frame.maxX, v.mmPerPixel);
    EXPECT_NEAR(lo[1], frame.minY, v.mmPerPixel);
    EXPECT_NEAR(hi[1], frame.maxY, v.mmPerPixel);
    EXPECT_EQ(d.stats.burnMoves, 6u);
}

TEST(PreviewRender, AJobLeavingTheTableIsRedExactlyWhereItLeaves) {
    // A 60 x 50 mm table; a burn crossing its right edge, an arc bulging over its top
    // with both ends on it, a travel below it, and a square wholly on it.
    const std::string job = "M3 S400\nG0 X10 Y10\nG1 X20 Y10\nG1 X20 Y20\nG1 X10 Y20\nG1 X10 Y10\n"
                            "G0 X40 Y30\nG1 X80 Y40 S900\n"
                            "G0 X20 Y45\nG2 X40 Y45 R10\n"
                            "M5\nG0 X30 Y-5\n";
    RenderOptions options;
    options.area = nc::Travel{60, 50};
    const Drawn d = draw(job, testView(), options);
    // The crossing burn, the travel back from beyond, the arc, the travel below.
    EXPECT_EQ(d.stats.movesOutside, 4u);
    Overlay o;
    o.area = options.area;
    o.lowestS = d.stats.lowestS;
    o.highestS = d.stats.highestS;
    const Picture p = composePicture(d.raster, o);
    auto red = [](Rgb c) { return c.r == 255 && c.g == c.b && c.g <= 200; };
    std::size_t reds = 0;
    eachPixel(d.raster, [&](int i, int j, double x, double y) {
        const bool lit = d.raster.flags(i, j) != 0;
        const bool outside = x < 0 || y < 0 || x > 60 || y > 50;
        EXPECT_EQ(red(p.at(i, j)), lit && outside) << x << ", " << y;
        reds += red(p.at(i, j));
    });
    EXPECT_GT(reds, 0u);
    const SummaryText s = summaryOf(d.stats, options.area);
    ASSERT_NE(s.key, nullptr);
    EXPECT_STREQ(s.key, "%s 段移动超出 %s × %s mm 工作区");
    EXPECT_EQ(s.values, (std::vector<std::string>{"4", "60", "50"}));
}

TEST(PreviewRender, AFileWithoutMovesGivesAnEmptyPictureAndAMessage) {
    for (const char* job : {"", "; only a comment\n", "M3 S1000\nM5\n", "G0 X0 Y0\n", "G28\nG1 X10 Y10\n"}) {
        SCOPED_TRACE(job);
        const Drawn d = draw(job);
        EXPECT_EQ(d.stats.moves(), 0u);
        EXPECT_EQ(countFlag(d.raster, 0xFF), 0u);
        const SummaryText s = summaryOf(d.stats, nc::Travel{400, 400});
        ASSERT_NE(s.key, nullptr);
        EXPECT_STREQ(s.key, "文件中没有可绘制的移动");
    }
}

TEST(PreviewRender, MovesFromUnknownPlacesAndRefusedArcsAreNotDrawn) {
    // After G28 the place is not in the file: the next move's start is unknown; the
    // one after it is drawn. An arc the board refuses moves nothing.
    const Drawn home = draw("M3 S100\nG28\nG1 X10 Y10\nG1 X20 Y10\n");
    EXPECT_EQ(home.stats.burnMoves, 1u);
    EXPECT_FALSE(litAt(home.raster, 5, 5, JobRaster::kBurn));
    EXPECT_TRUE(litAt(home.raster, 15, 10, JobRaster::kBurn));
    const Drawn refused = draw("M3 S100\nG0 X10 Y10\nG2 X90 Y10 I1 J0\n");
    EXPECT_EQ(refused.stats.burnMoves, 0u);
    EXPECT_EQ(countFlag(refused.raster, JobRaster::kBurn), 0u);
}

TEST(PreviewRender, ALongMoveIsCutToThePicture) {
    const View near{40, 40, 0.1, 100, 100};  // 40..50 by 40..50
    const Drawn d = draw("M3 S100\nG0 X-100000 Y-100000\nG1 X100000 Y100000\n", near);
    std::size_t lit = 0;
    eachPixel(d.raster, [&](int i, int j, double x, double y) {
        if (!(d.raster.flags(i, j) & JobRaster::kBurn)) return;
        ++lit;
        EXPECT_LE(std::fabs(x - y) / std::sqrt(2.0), 0.1);
    });
    EXPECT_GE(lit, 100u);
}

TEST(PreviewRender, LineEndsDoNotChangeThePicture) {
    const std::string lf = "M3 S500\nG0 X10 Y10\nG1 X80 Y30\nG2 X60 Y60 R40\nG1 X10 Y10 S100\n";
    std::string crlf, cr;
    for (const char c : lf) {
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        cr += c == '\n' ? '\r' : c;
    }
    const Drawn a = draw(lf), b = draw(crlf), c = draw(cr);
    EXPECT_EQ(a.stats.burnMoves, 3u);
    for (const Drawn* other : {&b, &c}) {
        EXPECT_EQ(other->stats.burnMoves, a.stats.burnMoves);
        eachPixel(a.raster, [&](int i, int j, double, double) {
            ASSERT_EQ(other->raster.flags(i, j), a.raster.flags(i, j));
            ASSERT_EQ(other->raster.power(i, j), a.raster.power(i, j));
        });
    }
}

// A raster job of `rows` rows written the way laser software writes it.
std::string rasterJob(int rows) {
    std::string job = "G21\nG90\nM4 S0\n";
    char line[96];
    for (int r = 0; r < rows; ++r) {
        std::snprintf(line, sizeof line, "G0 X5.000 Y%.3f S0\n", 10 + r * 0.1);
        job += line;
        for (int k = 1; k <= 100; ++k) {
            std::snprintf(line, sizeof line, "G1 X%.3f Y%.3f S%d F6000\n", 5 + k * 0.5, 10 + r * 0.1, (k * 37) % 1001);
            job += line;
        }
    }
    return job + "M5 S0\n";
}

TEST(PreviewRender, AFileIsDrawnAsItsBytesAreWithProgressAndCancel) {
    const fs::path dir = fs::path(::testing::TempDir()) / "preview_render_file";
    fs::create_directories(dir);
    const fs::path file = dir / "raster.gcode";
    const std::string job = rasterJob(300);  // 30,000 lines and more
    test::writeAll(file, job);
    const View v = fitView(Box{0, 0, 60, 45}, 320, 240, kFitMargin);
    const Drawn bytes = draw(job, v);
    struct Steps final : nc::ProgressObserver {
        std::vector<std::size_t> seen;
        std::atomic<bool>* cancelAt3 = nullptr;
        void progress(std::size_t i, std::size_t) override {
            seen.push_back(i);
            if (cancelAt3 && seen.size() == 3) *cancelAt3 = true;
        }
    } steps;
    RenderOptions options;
    options.observer = &steps;
    options.totalLines = 30304;
    JobRaster raster(v);
    const RenderStats whole = renderFile(file.string(), raster, options);
    EXPECT_FALSE(whole.cancelled);
    EXPECT_EQ(whole.lines, bytes.stats.lines);
    EXPECT_EQ(whole.burnMoves, 30000u);
    EXPECT_EQ(steps.seen, (std::vector<std::size_t>{0, 10000, 20000, 30000}));
    eachPixel(raster, [&](int i, int j, double, double) { ASSERT_EQ(raster.flags(i, j), bytes.raster.flags(i, j)); });

    std::atomic<bool> cancel{false};
    steps.seen.clear();
    steps.cancelAt3 = &cancel;
    options.cancel = &cancel;
    JobRaster part(v);
    const RenderStats cut = renderFile(file.string(), part, options);
    // Set during the third step: the next step stops.
    EXPECT_TRUE(cut.cancelled);
    EXPECT_EQ(cut.lines, 30000u);
    EXPECT_LT(cut.lines, whole.lines);

    JobRaster none(v);
    EXPECT_THROW(renderFile((dir / "missing.gcode").string(), none), nc::ScanError);
    fs::remove_all(dir);
}

TEST(PreviewRender, CorpusJobsAreDrawnWithinTheirBounds) {
    // Real jobs: every drawn move lies within the scan's frame, unless its line also
    // carries a ";" (the bounds leave such lines out).
    const fs::path corpus = LUMARET_CORPUS_DIR;
    if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(corpus)) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with(".md")) continue;
        SCOPED_TRACE(name);
        ++files;
        nc::ScanOptions options;
        options.evenIfConverted = true;
        const nc::ScanResult scan = nc::scanFile(entry.path().string(), options);
        const JobPreview p = previewJob(entry.path().string(), scan.bounds, 320, 240, {}, true);
        if (p.stats.moves() == 0) continue;
        const std::string bytes = test::readAll(entry.path());
        if (bytes.find(';') != std::string::npos) continue;
        const double slack = 1e-6 * (1 + scan.bounds.maxX.value - scan.bounds.minX.value);
        EXPECT_GE(p.stats.drawn.minX, scan.bounds.minX.value - slack);
        EXPECT_GE(p.stats.drawn.minY, scan.bounds.minY.value - slack);
        EXPECT_LE(p.stats.drawn.maxX, scan.bounds.maxX.value + slack);
        EXPECT_LE(p.stats.drawn.maxY, scan.bounds.maxY.value + slack);
    }
    EXPECT_GT(files, 10u);
}

}  // namespace
}  // namespace lumaret::preview
