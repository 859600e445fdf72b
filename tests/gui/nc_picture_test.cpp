// The NC window's picture of the job: it appears after a read, follows the wheel, a
// drag and a double-click, draws a sharper part when zoomed in, shows the board's
// table, and the window answers while a large job is drawn and can stop it.
#include <cstdio>
#include <filesystem>
#include <string>

#include <wx/bmpbuttn.h>
#include <wx/checkbox.h>
#include <wx/stattext.h>

#include "frames/nc_frame.h"
#include "frames/nc_picture.h"
#include "gui_harness.h"
#include "nctool/work_area.h"
#include "widgets/i18n_ui.h"

namespace fs = std::filesystem;

namespace lumaret::test {
namespace {

// A 40 x 30 mm burned rectangle from (10, 10), and a travel move back home.
const char* const kBox = "G21 G90\nM3 S1000\nG0 X10 Y10\nG1 X50 Y10 F3000\nG1 X50 Y40\nG1 X10 Y40\nG1 X10 Y10\n"
                         "M5\nG0 X0 Y0\n";

bool dark(const unsigned char* c) { return c[0] < 100 && c[0] == c[1] && c[1] == c[2]; }
bool red(const unsigned char* c) { return c[0] == 255 && c[1] == c[2] && c[1] <= 150; }

std::size_t countPixels(const wxImage& image, bool (*what)(const unsigned char*)) {
    std::size_t n = 0;
    const unsigned char* p = image.GetData();
    for (int k = 0; k < image.GetWidth() * image.GetHeight(); ++k) n += what(p + 3 * k);
    return n;
}

// The machine place under a pixel of the picture.
wxRealPoint placeAt(const JobPicture* p, wxPoint at) {
    const preview::View& v = p->shown();
    return {v.x0 + (at.x + 0.5) * v.mmPerPixel, v.y0 + (v.height - at.y - 0.5) * v.mmPerPixel};
}

// The line under the picture, its wrapping undone.
wxString lineUnder(MyFrame* f) {
    wxString text = f->picturetext->GetLabelText();
    text.Replace("\n", " ");
    return text;
}

void send(wxWindow* w, wxEventType type, wxPoint at, bool leftDown = false, int wheel = 0) {
    wxMouseEvent e(type);
    e.SetEventObject(w);
    e.SetPosition(at);
    e.m_x = at.x;
    e.m_y = at.y;
    e.m_leftDown = leftDown;
    e.m_wheelRotation = wheel;
    e.m_wheelDelta = 120;
    w->GetEventHandler()->ProcessEvent(e);
}

class NcPictureTest : public GuiTest {
protected:
    void TearDown() override {
        nc::forgetWorkArea();
        GuiTest::TearDown();
    }
    MyFrame* openWith(const std::string& bytes, const std::string& name = "job.nc") {
        auto* f = new MyFrame();
        f->Show();
        const fs::path p = scratch() / name;
        writeFile(p, bytes);
        fakeDialogs().openAnswers.push_back(u8(p.string()));
        click(f->button_selfile);
        return f;
    }
    // Reads the job and waits for its picture.
    void readAndDraw(MyFrame* f) {
        click(f->button_change);
        ASSERT_TRUE(pumpUntil([f] { return !f->scanning() && !f->drawing() && f->picture->hasPicture(); }, 60));
    }
};

TEST_F(NcPictureTest, ThePictureAppearsAfterRead) {
    MyFrame* f = openWith(kBox);
    EXPECT_FALSE(f->picture->hasPicture());
    readAndDraw(f);
    const wxImage shown = f->picture->shownImage();
    EXPECT_GT(countPixels(shown, dark), 200u) << "the burned rectangle";
    EXPECT_EQ(countPixels(shown, red), 0u) << "no table: nothing is outside";
    EXPECT_EQ(lineUnder(f), "");
    // On screen as well, once the X server has painted it (later on a loaded machine).
    wxImage screen;
    EXPECT_TRUE(pumpUntil([&] {
        screen = grabScreen(f->picture);
        return screen.IsOk() && countPixels(screen, dark) > 200u;
    }, 10.0)) << "the burned rectangle on screen";
    // The burned rectangle's corners lie where the picture puts (10, 10) and (50, 40).
    const preview::View& v = f->picture->shown();
    const int i0 = static_cast<int>(v.px(10)), j0 = static_cast<int>(v.py(10));
    const int i1 = static_cast<int>(v.px(50)), j1 = static_cast<int>(v.py(40));
    const unsigned char* p = shown.GetData();
    auto at = [&](int i, int j) { return p + 3 * (static_cast<std::size_t>(j) * shown.GetWidth() + i); };
    EXPECT_TRUE(dark(at(i0, j0)) || dark(at(i0, j0 - 1)));
    EXPECT_TRUE(dark(at(i1, j1)) || dark(at(i1 - 1, j1)));
    EXPECT_FALSE(dark(at((i0 + i1) / 2, (j0 + j1) / 2))) << "nothing inside";
}

TEST_F(NcPictureTest, TheBoardsTableIsDrawnAndWhatLeavesItIsRed) {
    // As the parameter window leaves it after reading a board: a 30 x 100 mm table.
    nc::learnWorkArea({{"$130", "30.000"}, {"$131", "100.000"}});
    MyFrame* f = openWith(kBox);
    readAndDraw(f);
    EXPECT_GT(countPixels(f->picture->shownImage(), red), 50u);
    EXPECT_EQ(lineUnder(f), u8("3 moves leave the 30 × 100 mm area"));
}

TEST_F(NcPictureTest, AFileWithoutMovesSaysSo) {
    MyFrame* f = openWith("; nothing to do\nM5\n");
    readAndDraw(f);
    EXPECT_EQ(countPixels(f->picture->shownImage(), dark), 0u);
    EXPECT_EQ(lineUnder(f), "The file has no moves to draw");
    EXPECT_TRUE(f->button_export->IsShown()) << "the scan itself went well";
}

TEST_F(NcPictureTest, ThePictureFollowsWheelDragAndDoubleClick) {
    MyFrame* f = openWith(kBox);
    readAndDraw(f);
    JobPicture* p = f->picture;
    const preview::View fitted = p->shown();

    // The wheel zooms about the pointer: the place under it stays there.
    const wxPoint pointer(300, 150);
    const wxRealPoint under = placeAt(p, pointer);
    send(p, wxEVT_MOUSEWHEEL, pointer, false, 120);
    EXPECT_NEAR(p->shown().mmPerPixel, fitted.mmPerPixel / 1.25, 1e-12);
    EXPECT_NEAR(placeAt(p, pointer).x, under.x, 1e-9);
    EXPECT_NEAR(placeAt(p, pointer).y, under.y, 1e-9);

    // Dragging moves the picture with the pointer.
    const wxImage before = p->shownImage();
    const preview::View zoomed = p->shown();
    send(p, wxEVT_LEFT_DOWN, {100, 100}, true);
    send(p, wxEVT_MOTION, {130, 120}, true);
    send(p, wxEVT_MOTION, {150, 120}, true);
    send(p, wxEVT_LEFT_UP, {150, 120});
    EXPECT_NEAR(p->shown().x0, zoomed.x0 - 50 * zoomed.mmPerPixel, 1e-9);
    EXPECT_NEAR(p->shown().y0, zoomed.y0 + 20 * zoomed.mmPerPixel, 1e-9);
    const wxImage after = p->shownImage();
    int same = 0, compared = 0;
    for (int j = 0; j + 20 < before.GetHeight(); j += 7)
        for (int i = 0; i + 50 < before.GetWidth(); i += 7) {
            ++compared;
            same += before.GetRed(i, j) == after.GetRed(i + 50, j + 20) &&
                    before.GetGreen(i, j) == after.GetGreen(i + 50, j + 20);
        }
    EXPECT_GT(same, compared * 98 / 100);

    // A double-click fits the job again.
    send(p, wxEVT_LEFT_DCLICK, {10, 10});
    EXPECT_NEAR(p->shown().mmPerPixel, fitted.mmPerPixel, 1e-12);
    EXPECT_NEAR(p->shown().x0, fitted.x0, 1e-9);
    EXPECT_NEAR(p->shown().y0, fitted.y0, 1e-9);
}

TEST_F(NcPictureTest, ZoomedInItDrawsASharperPartAndTravelMovesCanBeHidden) {
    MyFrame* f = openWith(kBox);
    readAndDraw(f);
    JobPicture* p = f->picture;
    const double fittedMm = p->shown().mmPerPixel;
    const wxPoint corner(static_cast<int>(p->shown().px(50)), static_cast<int>(p->shown().py(40)));
    for (int k = 0; k < 6; ++k) send(p, wxEVT_MOUSEWHEEL, corner, false, 120);
    // Stretched at once; sharper once drawn.
    EXPECT_FALSE(p->hasDetail());
    ASSERT_TRUE(pumpUntil([p] { return p->hasDetail(); }, 30));
    const wxImage sharp = p->shownImage();
    // The burn is a line of about a pixel again, not six times as wide: count the
    // dark pixels across the top edge, in the column under the pointer minus 40.
    int across = 0;
    for (int j = 0; j < sharp.GetHeight(); ++j) {
        const unsigned char* c = sharp.GetData() + 3 * (static_cast<std::size_t>(j) * sharp.GetWidth() + corner.x - 40);
        across += dark(c);
    }
    EXPECT_GE(across, 1);
    EXPECT_LE(across, 3);
    EXPECT_LT(p->shown().mmPerPixel, fittedMm / 3);

    // The travel home shows in light blue until hidden.
    send(p, wxEVT_LEFT_DCLICK, {10, 10});
    auto travel = [](const unsigned char* c) { return c[0] == 168 && c[1] == 196 && c[2] == 224; };
    EXPECT_GT(countPixels(p->shownImage(), travel), 10u);
    f->travelMoves->SetValue(false);
    wxCommandEvent toggled(wxEVT_CHECKBOX, f->travelMoves->GetId());
    toggled.SetEventObject(f->travelMoves);
    f->travelMoves->GetEventHandler()->ProcessEvent(toggled);
    EXPECT_EQ(countPixels(p->shownImage(), travel), 0u);
}

TEST_F(NcPictureTest, TheWindowAnswersWhileALargeJobIsDrawnAndItCanBeStopped) {
    // 2,000,000 lines of raster engraving.
    std::string job = "G21\nG90\nM4 S0\n";
    job.reserve(64u << 20);
    char line[64];
    for (int row = 0; job.size() < (60u << 20); ++row) {
        std::snprintf(line, sizeof line, "G0 X5.000 Y%.3f S0\n", 10 + row * 0.1);
        job += line;
        for (int k = 1; k <= 400; ++k) {
            std::snprintf(line, sizeof line, "G1 X%.3f Y%.3f S%d F6000\n", 5 + k * 0.5, 10 + row * 0.1, k * 7 % 1000);
            job += line;
        }
    }
    MyFrame* f = openWith(job, "large.nc");
    job.clear();
    job.shrink_to_fit();
    click(f->button_change);
    ASSERT_TRUE(pumpUntil([f] { return f->drawing(); }, 120));
    EXPECT_TRUE(f->button_stopdraw->IsShown());
    // A call posted meanwhile is answered while the drawing goes on.
    bool answered = false;
    f->CallAfter([&answered] { answered = true; });
    ASSERT_TRUE(pumpUntil([&answered] { return answered; }, 10));
    EXPECT_TRUE(f->drawing());
    click(f->button_stopdraw);
    ASSERT_TRUE(pumpUntil([f] { return !f->drawing(); }, 60));
    EXPECT_FALSE(f->button_stopdraw->IsShown());
    EXPECT_EQ(lineUnder(f), "Drawing stopped: part of the job shown");
    EXPECT_TRUE(f->picture->hasPicture()) << "what was drawn is shown";
    EXPECT_TRUE(f->button_export->IsShown());
}

TEST_F(NcPictureTest, ClosingWhileDrawingLeavesNothingBehind) {
    std::string job = "M3 S100\n";
    for (int k = 0; k < 300000; ++k) job += k % 2 ? "G1 X10 Y10\n" : "G1 X0 Y0\n";
    MyFrame* f = openWith(job, "zigzag.nc");
    click(f->button_change);
    ASSERT_TRUE(pumpUntil([f] { return !f->scanning(); }, 60));
    const std::string copy = f->tempCopy;
    closeBox(f);
    ASSERT_TRUE(pumpUntil([] { return !findFrame<MyFrame>(); }, 20));
    pumpFor(std::chrono::milliseconds(300));  // late posts land nowhere
    EXPECT_TRUE(fakeDialogs().messages.empty());
    EXPECT_FALSE(fs::exists(copy));
}

}  // namespace
}  // namespace lumaret::test
