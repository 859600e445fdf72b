#include "gui_harness.h"

#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>

#include "shell/app_ui.h"
#include "config/resources.h"
#include "output/output.h"

namespace fs = std::filesystem;

namespace lumaret::test {

void GuiTest::SetUp() {
    std::random_device rd;
    scratch_ = fs::temp_directory_path() / ("lumaret-gui-" + std::to_string(rd()));
    fs::create_directories(scratch_);
    fs::copy(LUMARET_BUILD_RESOURCES, scratch_ / "resources", fs::copy_options::recursive);
    fs::remove(scratch_ / "resources" / "l.l");
    oldCwd_ = fs::current_path();
    fs::current_path(scratch_);
    initPaths(scratch_.string(), (scratch_ / "resources").string());
    auto fake = std::make_unique<FakeDialogs>();
    dialogs_ = fake.get();
    setDialogs(std::move(fake));
}

void GuiTest::TearDown() {
    for (wxFrame* f : frames()) f->Destroy();
    pumpFor(std::chrono::milliseconds(50));
    setOutput(nullptr);
    setDialogs(nullptr);
    fs::current_path(oldCwd_);
    std::error_code ec;
    fs::remove_all(scratch_, ec);
}

void GuiTest::writeLanguageFile(const std::string& content) {
    writeFile(resources() / "l.l", content);
}

std::string GuiTest::readLanguageFile() const { return readFile(scratch_ / "resources" / "l.l"); }

bool pumpUntil(const std::function<bool()>& done, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    while (true) {
        wxTheApp->ProcessPendingEvents();
        while (wxTheApp->Pending()) wxTheApp->Dispatch();
        wxTheApp->ProcessIdle();
        if (done()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void pumpFor(std::chrono::milliseconds duration) {
    const auto until = std::chrono::steady_clock::now() + duration;
    pumpUntil([&] { return std::chrono::steady_clock::now() >= until; }, 600);
}

void click(wxButton* button) {
    ASSERT_NE(button, nullptr);
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    event.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(event);
}

void leftDown(wxWindow* window) {
    ASSERT_NE(window, nullptr);
    wxMouseEvent event(wxEVT_LEFT_DOWN);
    event.SetEventObject(window);
    window->GetEventHandler()->ProcessEvent(event);
}

std::vector<wxFrame*> frames() {
    std::vector<wxFrame*> result;
    for (wxWindow* w : wxTopLevelWindows) {
        auto* frame = dynamic_cast<wxFrame*>(w);
        if (frame && !wxPendingDelete.Member(frame) && !frame->IsBeingDeleted()) result.push_back(frame);
    }
    return result;
}

void closeBox(wxFrame* frame) {
    ASSERT_NE(frame, nullptr);
    frame->Close();
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const fs::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

}  // namespace lumaret::test

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests (done at build time) needs no display.
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    // A broken wx assertion (a lookup off the UI thread, say) fails the running test
    // instead of opening a dialog that nobody answers.
    wxSetAssertHandler([](const wxString& file, int line, const wxString& func, const wxString& cond,
                          const wxString& msg) {
        ADD_FAILURE_AT(file.utf8_str().data(), line)
            << "wx assertion " << cond.utf8_str().data() << " in " << func.utf8_str().data() << ": "
            << msg.utf8_str().data();
    });
    wxApp::SetInstance(new lumaret::App());
    if (!wxEntryStart(argc, argv)) {
        std::fprintf(stderr, "cannot start wx (no display?)\n");
        return 1;
    }
    wxTheApp->CallOnInit();
    // Handlers run from tests need an active event loop (timers, CallAfter).
    wxEventLoop loop;
    wxEventLoopActivator activate(&loop);
    const int status = RUN_ALL_TESTS();
    wxTheApp->OnExit();
    wxEntryCleanup();
    std::fflush(nullptr);
    std::_Exit(status);
}

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace lumaret::test {

wxImage grabScreen(wxWindow* window) {
    // Read from the X server itself: a screen device context of the toolkit keeps
    // showing the first window a process drew.
    Display* display = XOpenDisplay(nullptr);
    if (!display) return {};
    const int screen = DefaultScreen(display);
    const wxRect rect = window->GetScreenRect().Intersect(
        wxRect(0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)));
    wxImage out;
    if (!rect.IsEmpty()) {
        if (XImage* image = XGetImage(display, DefaultRootWindow(display), rect.x, rect.y, rect.width,
                                      rect.height, AllPlanes, ZPixmap)) {
            out.Create(rect.width, rect.height);
            for (int y = 0; y < rect.height; ++y)
                for (int x = 0; x < rect.width; ++x) {
                    const unsigned long p = XGetPixel(image, x, y);
                    out.SetRGB(x, y, (p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
                }
            XDestroyImage(image);
        }
    }
    XCloseDisplay(display);
    return out;
}

bool saveScreenshot(wxWindow* window, const std::string& pngPath) {
    window->Raise();
    window->Update();
    pumpFor(std::chrono::milliseconds(300));
    return grabScreen(window).SaveFile(pngPath, wxBITMAP_TYPE_PNG);
}

}  // namespace lumaret::test
