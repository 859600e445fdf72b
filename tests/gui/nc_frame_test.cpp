// The NC bounds tool window: its states, the scan on its worker, the export and the
// failures, driven through its handlers with the fake dialogs.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <wx/bmpbuttn.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "widgets/i18n_ui.h"
#include "shell/main_frame.h"
#include "gui_harness.h"
#include "frames/nc_frame.h"

namespace fs = std::filesystem;

namespace lumaret::test {
namespace {

const char* const kHeader = "; Orvane Bounds: X-5.5 Y0 to X120.0 Y80.25\n";
const char* const kJob = "G0 X-5.5 Y3\nG1 X120 Y80.25 S500\nM5\n";

struct State {
    bool fileButton;
    bool convertShown;
    bool exportShown;
    wxString status;
    wxString bounds;
};

class NcFrameTest : public GuiTest {
protected:
    MyFrame* open() {
        auto* frame = new MyFrame();
        frame->Show();
        return frame;
    }
    std::string job(const std::string& name, const std::string& bytes) {
        const fs::path p = scratch() / name;
        writeFile(p, bytes);
        return p.string();
    }
    // Chooses `path` through the file button's chooser.
    void choose(MyFrame* f, const std::string& path) {
        fakeDialogs().openAnswers.push_back(u8(path));
        click(f->button_selfile);
    }
    // Presses convert and waits for the scan's last posted change.
    void convert(MyFrame* f) {
        click(f->button_change);
        ASSERT_TRUE(pumpUntil([f] { return !f->scanning(); }, 60));
    }
    void expectState(MyFrame* f, const State& s) {
        EXPECT_EQ(f->button_selfile->IsEnabled(), s.fileButton);
        EXPECT_EQ(f->button_change->IsShown(), s.convertShown);
        EXPECT_EQ(f->button_export->IsShown(), s.exportShown);
        if (s.convertShown) {
            EXPECT_TRUE(f->button_change->IsEnabled());
        }
        if (s.exportShown) {
            EXPECT_TRUE(f->button_export->IsEnabled());
        }
        EXPECT_EQ(f->changetext->GetLabelText(), s.status);
        EXPECT_EQ(f->boundstext->GetLabelText(), s.bounds);
    }
    // The temporary copy of the window's last scan ("" when there is none).
    std::string tempCopy() const {
        const MyFrame* f = findFrame<MyFrame>();
        if (!f || f->tempCopy.empty() || !fs::exists(f->tempCopy)) return "";
        return readFile(f->tempCopy);
    }
};

TEST_F(NcFrameTest, ReadyAsBuilt) {
    MyFrame* f = open();
    EXPECT_EQ(f->GetTitle(), "NC Tool");
    EXPECT_EQ(f->GetName(), "MyFrame");
    EXPECT_EQ(f->GetSize(), wxSize(615, 760));
    EXPECT_EQ(f->GetMaxSize(), wxSize(615, 760));
    EXPECT_EQ(f->languagename, "en");
    EXPECT_EQ(f->prjPath->GetValue(), "Choose file");
    EXPECT_FALSE(f->prjPath->IsEditable());
    EXPECT_EQ(f->prjPath->GetRect(), wxRect(40, 42, 450, 40));
    EXPECT_EQ(f->button_selfile->GetLabel(), "...");
    EXPECT_EQ(f->button_selfile->GetRect(), wxRect(500, 42, 60, 39));
    EXPECT_EQ(f->button_change->GetPosition(), wxPoint(40, 110));
    EXPECT_EQ(f->button_export->GetPosition(), wxPoint(40, 110));
    EXPECT_EQ(f->changetext->GetPosition(), wxPoint(260, 120));
    EXPECT_EQ(f->boundstext->GetPosition(), wxPoint(40, 180));
    expectState(f, {true, true, false, "", ""});
    EXPECT_FALSE(f->fileHasBounds);
    EXPECT_TRUE(f->boundsContent.empty());
}

TEST_F(NcFrameTest, ChineseTexts) {
    writeLanguageFile("zh_CN");
    MyFrame* f = open();
    EXPECT_EQ(f->languagename, "zh_CN");
    EXPECT_EQ(f->prjPath->GetValue(), u8("选择文件"));
}

TEST_F(NcFrameTest, ConvertWithoutAFileAsksForOne) {
    MyFrame* f = open();
    click(f->button_change);
    ASSERT_EQ(fakeDialogs().messages.size(), 1u);
    EXPECT_EQ(fakeDialogs().messages[0].text, "Choose file");
    EXPECT_EQ(fakeDialogs().messages[0].caption, "NC Tool");
    expectState(f, {true, true, false, "", ""});
}

TEST_F(NcFrameTest, ChoosingAFile) {
    MyFrame* f = open();
    click(f->button_selfile);  // cancelled: nothing changes
    expectState(f, {true, true, false, "", ""});
    ASSERT_EQ(fakeDialogs().openRequests.size(), 1u);
    EXPECT_EQ(fakeDialogs().openRequests[0].title, "Choose file");
    EXPECT_EQ(fakeDialogs().openRequests[0].wildcard, "nc files (*.nc;*.gc;*.gcode;)|*.nc;*.gc;*.gcode;");

    const std::string path = job("job.nc", kJob);
    choose(f, path);
    EXPECT_EQ(f->prjPath->GetValue(), u8(path));
    expectState(f, {true, true, false, "", "File chosen, convert it first..."});

    click(f->button_selfile);  // the chooser now starts in the file's folder
    EXPECT_EQ(fakeDialogs().openRequests.back().startDir, u8(scratch().string()));
}

TEST_F(NcFrameTest, ScanThenExport) {
    MyFrame* f = open();
    const std::string path = job("job.nc", kJob);
    choose(f, path);
    click(f->button_change);
    EXPECT_EQ(f->boundstext->GetLabel(), "Converting...");
    EXPECT_TRUE(f->scanning());
    click(f->button_change);  // ignored while the scan runs
    ASSERT_TRUE(pumpUntil([f] { return !f->scanning(); }, 60));

    expectState(f, {true, false, true, "Converted 100%", "; Orvane Bounds: X-5.5  Y0  to  X120.0  Y80.25"});
    EXPECT_EQ(f->boundsContent, kHeader);
    EXPECT_FALSE(f->fileHasBounds);
    EXPECT_EQ(tempCopy(), kJob);
    EXPECT_TRUE(fakeDialogs().messages.empty());

    // An "&" in a path is shown as it is, not taken for a mnemonic.
    const std::string out = (scratch() / "R&D out").string() + ".nc";
    fakeDialogs().saveAnswers.push_back(u8(out));
    click(f->button_export);
    ASSERT_EQ(fakeDialogs().saveRequests.size(), 1u);
    EXPECT_EQ(fakeDialogs().saveRequests[0].title, "Save as:");
    EXPECT_EQ(fakeDialogs().saveRequests[0].defaultName, "ncfile");
    EXPECT_EQ(fakeDialogs().saveRequests[0].startDir, u8(scratch().string()));
    ASSERT_EQ(fakeDialogs().messages.size(), 1u);
    EXPECT_EQ(fakeDialogs().messages[0].text, "Saved successfully! ");
    EXPECT_EQ(fakeDialogs().messages[0].caption, "NC Tool");
    expectState(f, {true, false, true, "Saved 100%", "Saved successfully! \n" + u8(out)});
    EXPECT_EQ(readFile(out), std::string(kHeader) + kJob);

    // Again onto the scanned file itself: the header in front of its former lines.
    fakeDialogs().saveAnswers.push_back(u8(path));
    click(f->button_export);
    EXPECT_EQ(readFile(path), std::string(kHeader) + kJob);

    // A cancelled chooser changes nothing but leaves the buttons usable.
    click(f->button_export);
    expectState(f, {true, false, true, "Saved 100%", "Saved successfully! \n" + u8(path)});
}

TEST_F(NcFrameTest, AlreadyConvertedFileIsNotExported) {
    MyFrame* f = open();
    choose(f, job("done.nc", std::string(kHeader) + kJob));
    convert(f);
    expectState(f, {true, false, true, "Converted 100%",
                    u8(kHeader) + "This file has already been converted."});
    EXPECT_TRUE(f->fileHasBounds);
    EXPECT_TRUE(f->boundsContent.empty());
    EXPECT_EQ(tempCopy(), "");
    click(f->button_export);
    ASSERT_EQ(fakeDialogs().messages.size(), 1u);
    EXPECT_EQ(fakeDialogs().messages[0].text, "This file has already been converted.");
    EXPECT_TRUE(fakeDialogs().saveRequests.empty());
}

TEST_F(NcFrameTest, StartFilePathThatIsMissing) {
    writeFile(scratch() / "jsonFile.json", R"({"prjPath": "/no/such/job.nc"})");
    writeFile(scratch() / "tempfile.gcode", "old\n");
    MyFrame* f = open();
    EXPECT_EQ(f->prjPath->GetValue(), "/no/such/job.nc");
    convert(f);
    expectState(f, {true, true, false, "", "File error, please choose the file again..."});
    EXPECT_EQ(tempCopy(), "");
    EXPECT_TRUE(f->boundsContent.empty());
}

TEST_F(NcFrameTest, BrokenStartFileKeepsTheLauncher) {
    const char* broken[] = {"{not json", R"({"other": 1})", R"({"prjPath": 5})", "[1, 2]"};
    for (const char* content : broken) {
        SCOPED_TRACE(content);
        writeFile(scratch() / "jsonFile.json", content);
        auto* launcher = new MainFrame();
        launcher->Show();
        launcher->ChangeNCPanel();
        pumpFor(std::chrono::milliseconds(20));
        EXPECT_EQ(findFrame<MyFrame>(), nullptr);
        EXPECT_EQ(findFrame<MainFrame>(), launcher);
        ASSERT_FALSE(fakeDialogs().messages.empty());
        EXPECT_TRUE(fakeDialogs().messages.back().text.Contains("jsonFile.json"));
        launcher->Destroy();
        pumpFor(std::chrono::milliseconds(20));
    }
}

TEST_F(NcFrameTest, ExportAfterTheSourceWasDeleted) {
    MyFrame* f = open();
    const std::string path = job("job.nc", kJob);
    choose(f, path);
    convert(f);
    fs::remove(path);
    const std::string out = (scratch() / "out.nc").string();
    fakeDialogs().saveAnswers.push_back(u8(out));
    click(f->button_export);
    EXPECT_EQ(readFile(out), kHeader);
    EXPECT_EQ(f->changetext->GetLabel(), "Saved 100%");
}

TEST_F(NcFrameTest, UnwritableDestinationIsReportedAndLeftAlone) {
    MyFrame* f = open();
    choose(f, job("job.nc", kJob));
    convert(f);
    const fs::path folder = scratch() / "a folder.nc";
    fs::create_directories(folder);
    fakeDialogs().saveAnswers.push_back(u8(folder.string()));
    click(f->button_export);
    ASSERT_EQ(fakeDialogs().messages.size(), 1u);
    EXPECT_TRUE(fakeDialogs().messages[0].text.StartsWith("Cannot save the file\n"));
    EXPECT_TRUE(fakeDialogs().messages[0].text.Contains(u8(folder.string())));
    EXPECT_EQ(fakeDialogs().messages[0].caption, "NC Tool");
    expectState(f, {true, false, true, "", "; Orvane Bounds: X-5.5  Y0  to  X120.0  Y80.25"});
    EXPECT_TRUE(fs::is_directory(folder));
}

TEST_F(NcFrameTest, UnreadableSourceIsReported) {
    MyFrame* f = open();
    const fs::path folder = scratch() / "folder.nc";
    fs::create_directories(folder);
    choose(f, folder.string());
    convert(f);
    ASSERT_EQ(fakeDialogs().messages.size(), 1u);
    EXPECT_TRUE(fakeDialogs().messages[0].text.StartsWith("Cannot read the file\n"));
    EXPECT_EQ(fakeDialogs().messages[0].caption, "NC Tool");
    expectState(f, {true, true, false, "", "Cannot read the file"});
    EXPECT_TRUE(f->boundsContent.empty());
}

TEST_F(NcFrameTest, PassedOverLinesAreShown) {
    MyFrame* f = open();
    choose(f, job("job.nc", "G1 X10\nG1 Xabc\nG1 Y-\n"));
    convert(f);
    EXPECT_EQ(f->boundstext->GetLabel(),
              "; Orvane Bounds: X0  Y0  to  X10.0  Y0\n"
              "2 line(s) skipped, first: line 2");
    EXPECT_EQ(f->boundsContent, "; Orvane Bounds: X0 Y0 to X10.0 Y0\n");
}

TEST_F(NcFrameTest, RefusedArcsAreShown) {
    MyFrame* f = open();
    choose(f, job("job.nc", "G0 X1 Y1\nG2 X10 Y1 R2\nG0 X10 Y0\nG2 X10 Y0 I-10 J0\n"));
    convert(f);
    EXPECT_EQ(f->boundstext->GetLabel(),
              "; Orvane Bounds: X-10.0  Y-10.0  to  X10.0  Y10.0\n"
              "1 arc(s) the board refuses, end point only, first: line 2");
    EXPECT_EQ(f->boundsContent, "; Orvane Bounds: X-10.0 Y-10.0 to X10.0 Y10.0\n");
}

TEST_F(NcFrameTest, ClosingDuringAScanLetsItFinishTheCopy) {
    std::string big;
    for (int i = 0; i < 200000; ++i) big += "G1 X" + std::to_string(i % 500) + ".25 Y3 S100\n";
    MyFrame* f = open();
    choose(f, job("big.nc", big));
    click(f->button_change);
    const std::string copy = f->tempCopy;  // the window goes; its running scan keeps the copy
    closeBox(f);
    ASSERT_TRUE(pumpUntil([] { return findFrame<MainFrame>() && !findFrame<MyFrame>(); }, 30));
    ASSERT_TRUE(pumpUntil([&] { return fs::exists(copy) && readFile(copy).size() == big.size(); }, 60));
    pumpFor(std::chrono::milliseconds(100));  // late posts land nowhere
    EXPECT_TRUE(fakeDialogs().messages.empty());
}

// The scanned state with the passed-over note, in both languages, for checking the
// layout by eye (set LUMARET_SCREENSHOT_DIR).
TEST_F(NcFrameTest, ScannedStateScreenshots) {
    const char* dir = std::getenv("LUMARET_SCREENSHOT_DIR");
    if (!dir) GTEST_SKIP() << "set LUMARET_SCREENSHOT_DIR to take screenshots";
    const char* onlyLanguage = std::getenv("LUMARET_SCREENSHOT_LANGUAGE");
    for (const char* language : {"en", "zh_CN"}) {
        if (onlyLanguage && std::string(language) != onlyLanguage) continue;
        writeLanguageFile(language);
        MyFrame* f = open();
        choose(f, job("job.nc", std::string(kJob) + "G1 Xabc\n"));
        convert(f);
        EXPECT_EQ(f->languagename, language);
        EXPECT_TRUE(saveScreenshot(f, std::string(dir) + "/nc_scanned_" + language + ".png"));
        f->Destroy();
        pumpUntil([] { return !findFrame<MyFrame>(); });
        pumpFor(std::chrono::milliseconds(300));
    }
}

}  // namespace
}  // namespace lumaret::test
