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

private:
    FirstWindow firstWindow_;
    std::unique_ptr<wxLocale> locale_;
};

// Start-up: records the start directory, finds the resource folder, opens the first
// window and runs the event loop until the last window is closed.
int runProgram(int argc, char** argv, App::FirstWindow firstWindow);

}  // namespace lumaret

wxDECLARE_APP(lumaret::App);
