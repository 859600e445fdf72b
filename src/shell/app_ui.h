#pragma once
// The application object and start-up.

#include <functional>
#include <memory>
#include <string>

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/intl.h>

namespace lumaret {

class App : public wxApp {
public:
    // Builds the program's first window (the launcher, or the factory window).
    using FirstWindow = std::function<wxFrame*()>;

    // Without a first window (window tests) the caller builds its windows itself.
    explicit App(FirstWindow firstWindow = nullptr) : firstWindow_(std::move(firstWindow)) {}
    bool OnInit() override;
    int OnExit() override;
    bool OnExceptionInMainLoop() override;

    // Catalog activation: an English locale whose catalog is `language` ("en"/"zh_CN").
    // The window built last owns the active catalog; the previous locale is dropped first.
    void activateCatalog(const std::string& language);

    // A window without its background picture cannot be shown and the program ends at
    // once: quietly with status 0 once the program runs, but when it is the first
    // window, the start failed, so it says why (startFailed) and the status is 1.
    [[noreturn]] void endWithoutPicture(const std::string& why);

private:
    FirstWindow firstWindow_;
    std::unique_ptr<wxLocale> locale_;
    bool buildingFirstWindow_ = false;
};

// Says why the program could not start: one line on standard error and, on Windows,
// where the window programs have no console, a message box.
void startFailed(const std::string& why);

// Start-up: records the start directory, finds the resource folder, opens the first
// window and runs the event loop until the last window is closed. `name` is the
// program's name in its messages and in `--version`. A start that fails (no display,
// a language file that can be neither read nor created, a missing picture) says why
// and gives status 1.
int runProgram(const char* name, int argc, char** argv, App::FirstWindow firstWindow);

}  // namespace lumaret

wxDECLARE_APP(lumaret::App);
