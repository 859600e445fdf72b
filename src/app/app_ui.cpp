#include "app/app_ui.h"

#include <cstdio>
#include <filesystem>
#include <set>
#include <system_error>

#include <wx/image.h>
#include <wx/log.h>
#include <wx/stdpaths.h>

#include "app/i18n_ui.h"
#include "app/resources.h"
#include "platform/os.h"
#include "platform/utf8_path.h"

namespace lumaret {
bool App::OnInit() {
    // wx would show its own log messages in message boxes; standard error is the place.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    wxInitAllImageHandlers();
    if (!firstWindow_) return true;
    try {
        wxFrame* first = firstWindow_();
        first->Show();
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

int runProgram(int argc, char** argv, App::FirstWindow firstWindow) {
    std::error_code ec;
    const auto cwd = std::filesystem::current_path(ec);
    const std::string program = runningProgramPath(argc > 0 ? argv[0] : nullptr);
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
    wxApp::SetInstance(new App(std::move(firstWindow)));
    return wxEntry(argc, argv);
}

}  // namespace lumaret

wxIMPLEMENT_APP_NO_MAIN(lumaret::App);
