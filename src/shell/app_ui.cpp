#include "shell/app_ui.h"
#include "shell/main_frame.h"
#include "widgets/frame_scaffold_ui.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>

#include <wx/image.h>
#include <wx/log.h>
#include <wx/stdpaths.h>
#ifdef __WXMSW__
#include <wx/msw/wrapwin.h>
#endif

#include "widgets/i18n_ui.h"
#include "config/resources.h"
#include "output/output.h"
#include "platform/os.h"
#include "platform/utf8_path.h"

namespace lumaret {
namespace {

struct StartState {
    std::string name = "lumaret";
    bool initReached = false;  // the windowing system came up and OnInit ran
    bool failed = false;       // the failure was reported already
};

StartState& start() {
    static StartState s;
    return s;
}

class QuietLog final : public wxLog {
protected:
    void DoLogRecord(wxLogLevel, const wxString&, const wxLogRecordInfo&) override {}
};

#ifndef __WXMSW__
// Why the windowing system could not be opened, in the user's terms.
std::string displayFailure() {
#ifdef __WXGTK__
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const bool hasX11 = x11 && *x11;
    const bool hasWayland = wayland && *wayland;
    if (!hasX11 && !hasWayland)
        return "no graphical display (neither DISPLAY nor WAYLAND_DISPLAY is set); start it "
               "from a desktop session";
    if (hasX11) return std::string("cannot open the graphical display \"") + x11 + "\" (DISPLAY)";
    return std::string("cannot open the graphical display \"") + wayland + "\" (WAYLAND_DISPLAY)";
#else
    return "the windowing system could not be started";
#endif
}
#endif

}  // namespace

void startFailed(const std::string& why) {
    start().failed = true;
    const std::string line = start().name + ": cannot start: " + why;
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
#ifdef __WXMSW__
    // Works with or without wx set up, and blocks until the user has read it.
    ::MessageBoxW(nullptr, wideFromUtf8(line).c_str(), L"Lumaret", MB_OK | MB_ICONERROR);
#endif
}

bool App::OnInit() {
    start().initReached = true;
    // wx would show its own log messages in message boxes; standard error is the place.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    wxInitAllImageHandlers();
    setShellHooks({
        nullptr,
        [this](const std::string& language) { activateCatalog(language); },
        [this](const std::string& why) { endWithoutPicture(why); },
    });
    MainFrame::installAsHome();
    if (!firstWindow_) return true;
    buildingFirstWindow_ = true;
    try {
        wxFrame* first = firstWindow_();
        first->Show();
    } catch (const std::exception& e) {
        startFailed(e.what());
        return false;
    }
    buildingFirstWindow_ = false;
    return true;
}

void App::endWithoutPicture(const std::string& why) {
    int status = 0;
    if (buildingFirstWindow_) {
        startFailed(why);
        status = 1;
    }
    endProcess(status);
}

int App::OnExit() {
    locale_.reset();
    return wxApp::OnExit();
}

bool App::OnExceptionInMainLoop() {
    // A handler that failed unexpectedly must not take the user's other work with it.
    try {
        throw;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "unexpected error: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "unexpected error\n");
    }
    return true;
}

void App::activateCatalog(const std::string& language) {
    // Drop the previous window's locale first, so locales never chain to a freed one.
    locale_.reset();
    auto locale = std::make_unique<wxLocale>();
    {
        // The system may lack an English C locale; the catalogs work regardless.
        wxLogNull quiet;
        locale->Init(wxLANGUAGE_ENGLISH, wxLOCALE_DONT_LOAD_DEFAULT);
    }
    // wx keeps every prefix it is given; add each folder once.
    static std::set<std::string> prefixes;
    const std::string prefix =
        resourceBasePath() + std::string(1, std::filesystem::path::preferred_separator) + "locale";
    if (prefixes.insert(prefix).second) wxLocale::AddCatalogLookupPathPrefix(u8(prefix));
    {
        wxLogNull quiet;
        locale->AddCatalog(u8(language));
    }
    locale_ = std::move(locale);
}

int runProgram(const char* name, int argc, char** argv, App::FirstWindow firstWindow) {
    start().name = name;
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s %s\n", name, LUMARET_VERSION);
        return 0;
    }
    std::error_code ec;
    const auto cwd = std::filesystem::current_path(ec);
    const std::string program = runningProgramPath(argc > 0 ? argv[0] : nullptr);
    std::string resources = startResourceFolder(program, ownProgramFile());
#ifdef __WXOSX__
    // A packaged application keeps its resource folder inside the bundle.
    if (program.find(".app/Contents/MacOS/") != std::string::npos) {
        const wxString bundle = wxStandardPaths::Get().GetResourcesDir();
        resources = bundle.empty()
                        ? utf8FromPath(pathFromUtf8(program).parent_path() / "../../../../../")
                        : toUtf8(bundle) + "/resources/";
    }
#endif
    initPaths(utf8FromPath(cwd), resources);
    wxApp::SetInstance(new App(std::move(firstWindow)));
    // Until OnInit sets standard error as wx's log, wx's messages are dropped: it would
    // report a windowing system that failed to start in a message box, which then
    // cannot open; the failure is told below, in one line.
    delete wxLog::SetActiveTarget(new QuietLog);
    const int status = wxEntry(argc, argv);
    if (!start().initReached) {
#ifdef __WXMSW__
        startFailed("the windowing system could not be started");
#else
        startFailed(displayFailure());
#endif
    }
    return start().failed ? 1 : status;
}

}  // namespace lumaret

wxIMPLEMENT_APP_NO_MAIN(lumaret::App);
