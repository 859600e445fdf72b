#pragma once
// The application object and start-up.

#include <memory>
#include <string>

#include <wx/app.h>
#include <wx/intl.h>

namespace lumaret {

class App : public wxApp {
public:
    // openLauncher=false is for window tests, which build their windows themselves.
    explicit App(bool openLauncher = true) : openLauncher_(openLauncher) {}
    bool OnInit() override;
    int OnExit() override;
    bool OnExceptionInMainLoop() override;

    // Catalog activation: an English locale whose catalog is `language` ("en"/"zh_CN").
    // The window built last owns the active catalog; the previous locale is dropped first.
    void activateCatalog(const std::string& language);

private:
    bool openLauncher_;
    std::unique_ptr<wxLocale> locale_;
};

// Start-up: records the start directory, finds the resource folder, runs the event loop.
int runToolkit(int argc, char** argv);

}  // namespace lumaret

wxDECLARE_APP(lumaret::App);
