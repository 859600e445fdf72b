#include "app/app_ui.h"

#include <cstdio>
#include <filesystem>
#include <set>
#include <system_error>

#include <wx/image.h>
#include <wx/log.h>
#include <wx/stdpaths.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include "app/i18n_ui.h"
#include "app/main_frame.h"
#include "app/resources.h"
#include "app/utf8_path.h"

namespace lumaret {
namespace {

std::string programPathFor(const char* argv0) {
#ifdef _WIN32
    // The narrow argv is in the ANSI code page, which cannot spell every folder (a
    // Chinese user name); the system's own wide name of the program can.
    std::wstring self(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
        if (n == 0) break;
        if (n < self.size()) {
            self.resize(n);
            return utf8FromPath(std::filesystem::path(self));
        }
        self.resize(self.size() * 2);
    }
#endif
    std::string program = argv0 ? argv0 : "";
    // Started through PATH the first argument has no folder; the real file then tells
    // where the resource folder is.
    if (pathFromUtf8(program).parent_path().empty()) {
        std::error_code ec;
        const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (!ec) program = utf8FromPath(self);
    }
    return program;
}

}  // namespace

bool App::OnInit() {
    // wx would show its own log messages in message boxes; standard error is the place.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    wxInitAllImageHandlers();
    if (!openLauncher_) return true;
    try {
        auto* launcher = new MainFrame();
        launcher->Show();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return false;
    }
    return true;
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

int runToolkit(int argc, char** argv) {
    std::error_code ec;
    const auto cwd = std::filesystem::current_path(ec);
    const std::string program = programPathFor(argc > 0 ? argv[0] : nullptr);
    std::string resources = resourceFolderFor(program);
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
    wxApp::SetInstance(new App(true));
    return wxEntry(argc, argv);
}

}  // namespace lumaret

wxIMPLEMENT_APP_NO_MAIN(lumaret::App);
