// The launcher, language and About windows, and the navigation between them.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <csignal>
#include <thread>

#include <wx/button.h>
#include <wx/stattext.h>

#include "frames/about_frame.h"
#include "widgets/i18n_ui.h"
#include "frames/lan_frame.h"
#include "frames/nc_frame.h"
#include "frames/param_config_frame.h"
#include "shell/main_frame.h"
#include "output/output.h"
#include "output/redirect_text.h"
#include "gui_harness.h"
#include "x11_close.h"

namespace lumaret::test {
namespace {

class ShellTest : public GuiTest {
protected:
    MainFrame* openLauncher() {
        auto* launcher = new MainFrame();
        launcher->Show();
        return launcher;
    }
};

TEST_F(ShellTest, LauncherIsFixedSizeAndCreatesTheLanguageFile) {
    ASSERT_FALSE(std::filesystem::exists(resources() / "l.l"));
    MainFrame* launcher = openLauncher();
    EXPECT_EQ(readLanguageFile(), "en");
    EXPECT_EQ(launcher->GetTitle(), "Lumaret V" LUMARET_VERSION);
    EXPECT_EQ(launcher->GetSize(), wxSize(615, 380));
    EXPECT_EQ(launcher->GetMinSize(), wxSize(615, 380));
    EXPECT_EQ(launcher->GetMaxSize(), wxSize(615, 380));
    EXPECT_EQ(launcher->GetName(), "MainFrame");
    EXPECT_EQ(launcher->button1->GetLabel(), "Download Tool");
    EXPECT_EQ(launcher->button3->GetLabel(), "Language");
    EXPECT_EQ(launcher->button1->GetPosition(), wxPoint(150, 100));
    EXPECT_EQ(launcher->button3->GetPosition(), wxPoint(150, 180));
    EXPECT_EQ(launcher->buttonNC, nullptr);  // basic configuration: two entries only
    auto sink = std::dynamic_pointer_cast<RedirectText>(currentOutput());
    ASSERT_TRUE(sink);
    EXPECT_EQ(sink->windowName(), "MainFrame");
}

TEST_F(ShellTest, FullConfigurationShowsEveryTool) {
    writeFile(resources() / "settings.ini", "launcher=full\n");
    MainFrame* launcher = openLauncher();
    for (wxButton* b : {launcher->button1, launcher->button3, launcher->buttonNC,
                        launcher->buttonParam, launcher->buttonWiFi, launcher->buttonAbout}) {
        ASSERT_NE(b, nullptr);
        const wxRect r = b->GetRect();
        EXPECT_TRUE(wxRect(0, 0, 615, 380).Contains(r)) << b->GetLabel();
    }
    click(launcher->buttonAbout);
    ASSERT_TRUE(pumpUntil([] { return frames().size() == 1 && findFrame<AboutFrame>(); }));
}

TEST_F(ShellTest, ChineseLanguageFileUsesChineseCatalog) {
    writeLanguageFile("zh_CN");
    MainFrame* launcher = openLauncher();
    EXPECT_EQ(launcher->languagename, "zh_CN");
    EXPECT_EQ(launcher->button3->GetLabel(), u8("语言"));
    EXPECT_NE(launcher->button1->GetLabel(), "Download Tool");
}

struct LanguageCase {
    const char* name;
    std::string fileContent;
    const char* expectedLanguage;
};

class LanguageFileTest : public ShellTest, public ::testing::WithParamInterface<LanguageCase> {};

TEST_P(LanguageFileTest, ClosingTheLanguageWindowStoresWhatItRead) {
    writeLanguageFile(GetParam().fileContent);
    auto* lan = new LanFrame();
    lan->Show();
    EXPECT_EQ(lan->selectLan, GetParam().expectedLanguage);
    closeBox(lan);
    ASSERT_TRUE(pumpUntil([] { return frames().size() == 1 && findFrame<MainFrame>(); }));
    EXPECT_EQ(readLanguageFile(), GetParam().expectedLanguage);
}

INSTANTIATE_TEST_SUITE_P(
    Shell, LanguageFileTest,
    ::testing::Values(LanguageCase{"Chinese", "zh_CN", "zh_CN"},
                      LanguageCase{"ChineseWithLineEnd", "zh_CN\n", "en"},
                      LanguageCase{"ChineseWithBlank", "zh_CN ", "en"},
                      LanguageCase{"OtherLanguage", "fr", "en"},
                      LanguageCase{"English", "en", "en"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ShellTest, LanguageSwitchRebuildsTheLauncherInTheNewLanguage) {
    MainFrame* launcher = openLauncher();
    EXPECT_EQ(launcher->button3->GetLabel(), "Language");
    click(launcher->button3);
    ASSERT_TRUE(pumpUntil([] { return frames().size() == 1 && findFrame<LanFrame>(); }));
    auto* lan = findFrame<LanFrame>();
    // Its own texts stay in the language it was built with.
    EXPECT_EQ(lan->button3->GetLabel(), "OK");
    EXPECT_EQ(lan->button2->GetBackgroundColour(), wxColour("#1fbfc0"));
    click(lan->button);   // 中文
    EXPECT_EQ(lan->selectLan, "zh_CN");
    EXPECT_EQ(lan->button->GetBackgroundColour(), wxColour("#1fbfc0"));
    EXPECT_EQ(lan->button2->GetBackgroundColour(), wxColour("#ffffff"));
    click(lan->button2);  // English
    click(lan->button);   // 中文 again
    EXPECT_EQ(lan->button3->GetLabel(), "OK");
    click(lan->button3);
    ASSERT_TRUE(pumpUntil([] { return frames().size() == 1 && findFrame<MainFrame>(); }));
    EXPECT_EQ(readLanguageFile(), "zh_CN");
    EXPECT_EQ(findFrame<MainFrame>()->button3->GetLabel(), u8("语言"));
    // Texts set later come from the new catalog too.
    EXPECT_EQ(tr("确认"), u8("确认"));
}

TEST_F(ShellTest, EnglishThenConfirmStoresEnglish) {
    writeLanguageFile("zh_CN");
    auto* lan = new LanFrame();
    lan->Show();
    click(lan->button);
    click(lan->button2);
    click(lan->button3);
    ASSERT_TRUE(pumpUntil([] { return findFrame<MainFrame>() != nullptr; }));
    EXPECT_EQ(readLanguageFile(), "en");
}

TEST_F(ShellTest, AboutOpensTheDocumentationEachTimeAndStaysOpen) {
    auto* about = new AboutFrame();
    about->Show();
    EXPECT_TRUE(about->aboutText->GetLabel().StartsWith("Orvane Lumaret"));
    EXPECT_TRUE(about->aboutText->GetLabel().EndsWith("\n\n"));
    leftDown(about->aboutText2);
    leftDown(about->aboutText2);
    ASSERT_EQ(fakeDialogs().urls.size(), 2u);
    EXPECT_EQ(fakeDialogs().urls[0], about->docsUrl);
    EXPECT_TRUE(about->aboutText2->GetLabel().Contains(about->docsUrl));
    EXPECT_EQ(frames().size(), 1u);
    click(about->button);
    ASSERT_TRUE(pumpUntil([] { return frames().size() == 1 && findFrame<MainFrame>(); }));
}

TEST_F(ShellTest, AboutInChineseShowsTheTextsAsWritten) {
    writeLanguageFile("zh_CN");
    auto* about = new AboutFrame();
    about->Show();
    EXPECT_TRUE(about->aboutText->GetLabel().Contains(u8("便捷使用")));
    EXPECT_TRUE(about->aboutText2->GetLabel().StartsWith(u8("所有资料可参考")));
    closeBox(about);
    ASSERT_TRUE(pumpUntil([] { return frames().size() == 1 && findFrame<MainFrame>(); }));
}

// A window without a console shows the lines written while it is current as messages
// with its title: from its own handlers at once, from other threads when posted; a
// line end written on its own completes the line, a blank line shows nothing.
TEST_F(ShellTest, LinesWrittenInAWindowWithoutAConsoleReachTheUser) {
    const std::vector<std::pair<const char*, std::function<wxFrame*()>>> windows = {
        {"launcher", [] { return new MainFrame(); }},
        {"about", [] { return new AboutFrame(); }},
        {"language", [] { return new LanFrame(); }},
        {"NC tool", [] { return new MyFrame(); }},
        {"parameters", [] { return new ParamConfigFrame(); }},
    };
    for (const auto& [name, build] : windows) {
        SCOPED_TRACE(name);
        fakeDialogs().messages.clear();
        wxFrame* frame = build();
        frame->Show();
        outLine("could not save: disk full");
        ASSERT_EQ(fakeDialogs().messages.size(), 1u);
        EXPECT_EQ(fakeDialogs().messages[0].text, "could not save: disk full");
        EXPECT_EQ(fakeDialogs().messages[0].caption, frame->GetTitle());
        out("\n");
        out("   \n");
        EXPECT_EQ(fakeDialogs().messages.size(), 1u);
        std::thread([] { outLine("the port went away"); }).join();
        ASSERT_TRUE(pumpUntil([&] { return fakeDialogs().messages.size() == 2; }, 10));
        EXPECT_EQ(fakeDialogs().messages[1].text, "the port went away");
        // Once the window is gone, a late line from a worker lands nowhere.
        frame->Destroy();
        pumpFor(std::chrono::milliseconds(20));
        std::thread([] { outLine("too late"); }).join();
        pumpFor(std::chrono::milliseconds(50));
        EXPECT_EQ(fakeDialogs().messages.size(), 2u);
        setOutput(nullptr);
    }
}

// One rule for a missing picture in a window opened later: the build unwinds, then a
// missing background picture ends the program through the shell's hook, and any other
// missing picture (the NC tool's buttons) leaves the launcher as it was with a message.
TEST_F(ShellTest, AMissingPictureOfALaterWindowFollowsOneRule) {
    std::vector<std::string> ended;
    // The program's own hook would end this test: record instead, and put it back after.
    struct Restore {
        ShellHooks saved = shellHooks();
        ~Restore() { setShellHooks(saved); }
    } restore;
    ShellHooks recording = restore.saved;
    recording.endWithoutPicture = [&](const std::string& why) { ended.push_back(why); };
    setShellHooks(recording);
    const struct {
        const char* name;
        const char* picture;
        std::function<void(MainFrame*)> open;
        bool endsTheProgram;
    } cases[] = {
        {"download window", "bg_big.bmp", [](MainFrame* m) { m->ChangeESPPanel(); }, true},
        {"language window", "bg.bmp", [](MainFrame* m) { m->ChangeLanPanel(); }, true},
        {"NC tool button", "change_en.bmp", [](MainFrame* m) { m->ChangeNCPanel(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ended.clear();
        fakeDialogs().messages.clear();
        MainFrame* launcher = openLauncher();
        const auto picture = resources() / "images" / c.picture;
        const std::string kept = readFile(picture);
        std::filesystem::remove(picture);
        c.open(launcher);
        pumpFor(std::chrono::milliseconds(20));
        writeFile(picture, kept);
        if (c.endsTheProgram) {
            ASSERT_EQ(ended.size(), 1u);
            EXPECT_NE(ended[0].find(std::string("the picture images/") + c.picture + " is missing"), std::string::npos)
                << ended[0];
        } else {
            EXPECT_TRUE(ended.empty());
            ASSERT_EQ(fakeDialogs().messages.size(), 1u);
            EXPECT_TRUE(fakeDialogs().messages[0].text.Contains(c.picture)) << fakeDialogs().messages[0].text;
        }
        // Nothing of the new window is left; the launcher is the one window.
        EXPECT_EQ(frames().size(), 1u);
        EXPECT_EQ(findFrame<MainFrame>(), launcher);
        launcher->Destroy();
        pumpFor(std::chrono::milliseconds(20));
    }
}

// The language window's store failing is said, and the close still goes on.
TEST_F(ShellTest, TheLanguageWindowSaysWhenItCannotStoreTheLanguage) {
    auto* lan = new LanFrame();
    lan->Show();
    // The file turns into something that cannot be written.
    std::filesystem::remove(resources() / "l.l");
    std::filesystem::create_directory(resources() / "l.l");
    const wxString title = lan->GetTitle();
    closeBox(lan);
    ASSERT_FALSE(fakeDialogs().messages.empty());
    EXPECT_TRUE(fakeDialogs().messages[0].text.Contains("cannot write")) << fakeDialogs().messages[0].text;
    EXPECT_EQ(fakeDialogs().messages[0].caption, title);
    // With a readable file again the close goes through to the launcher.
    std::filesystem::remove(resources() / "l.l");
    writeLanguageFile("en");
    if (findFrame<LanFrame>()) closeBox(findFrame<LanFrame>());
    ASSERT_TRUE(pumpUntil([] { return frames().size() == 1 && findFrame<MainFrame>(); }));
}

TEST_F(ShellTest, AWindowThatCannotBeBuiltKeepsTheOldOne) {
    MainFrame* launcher = openLauncher();
    // A language file that cannot be read stops the build of the next window.
    std::filesystem::remove(resources() / "l.l");
    std::filesystem::create_directory(resources() / "l.l");
    launcher->ChangeAboutPanel();
    pumpFor(std::chrono::milliseconds(20));
    EXPECT_EQ(frames().size(), 1u);
    EXPECT_EQ(findFrame<MainFrame>(), launcher);
    EXPECT_EQ(fakeDialogs().messages.size(), 1u);
}

pid_t startProgram(const std::filesystem::path& dir) {
    const std::string program = (dir / "lumaret").string();
    const pid_t pid = fork();
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0) _exit(126);
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

// Waits for the program to end; -1 when it still runs after `limit` (it is then killed).
int waitProgram(pid_t pid, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;  // still running
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

TEST_F(ShellTest, MissingIconDoesNotStopTheLauncher) {
    std::filesystem::create_symlink(LUMARET_PROGRAM, scratch() / "lumaret");
    std::filesystem::remove(resources() / "tool.ico");
    const pid_t pid = startProgram(scratch());
    EXPECT_TRUE(pumpUntil([&] { return windowWithTitleExists("Lumaret V" LUMARET_VERSION, pid); }, 60));
    ASSERT_TRUE(closeWindowByTitle("Lumaret V" LUMARET_VERSION, pid));
    EXPECT_EQ(waitProgram(pid, std::chrono::seconds(60)), 0);
}

TEST_F(ShellTest, ClosingTheLauncherEndsTheProgram) {
    std::filesystem::create_symlink(LUMARET_PROGRAM, scratch() / "lumaret");
    const pid_t pid = startProgram(scratch());
    ASSERT_TRUE(pumpUntil([&] { return windowWithTitleExists("Lumaret V" LUMARET_VERSION, pid); }, 60));
    EXPECT_EQ(readLanguageFile(), "en");
    ASSERT_TRUE(closeWindowByTitle("Lumaret V" LUMARET_VERSION, pid));
    EXPECT_EQ(waitProgram(pid, std::chrono::seconds(60)), 0);
}

}  // namespace
}  // namespace lumaret::test
