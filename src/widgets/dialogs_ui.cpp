#include "widgets/dialogs_ui.h"

#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

namespace lumaret {
namespace {

class RealDialogs final : public DialogProvider {
public:
    void showMessage(wxWindow* parent, const wxString& message, const wxString& caption) override {
        wxMessageBox(message, caption, wxOK, parent);
    }

    std::optional<wxString> chooseOpenFile(wxWindow* parent, const wxString& title,
                                           const wxString& startDir,
                                           const wxString& wildcard) override {
        wxFileDialog dialog(parent, title, startDir, wxEmptyString, wildcard,
                            wxFD_OPEN | wxFD_FILE_MUST_EXIST);
        if (dialog.ShowModal() != wxID_OK) return std::nullopt;
        return dialog.GetPath();
    }

    std::optional<wxString> chooseSaveFile(wxWindow* parent, const wxString& title,
                                           const wxString& startDir, const wxString& defaultName,
                                           const wxString& wildcard) override {
        wxFileDialog dialog(parent, title, startDir, defaultName, wildcard, wxFD_SAVE);
        if (dialog.ShowModal() != wxID_OK) return std::nullopt;
        return dialog.GetPath();
    }

    bool openUrl(const wxString& url) override { return wxLaunchDefaultBrowser(url); }
};

std::unique_ptr<DialogProvider>& current() {
    static std::unique_ptr<DialogProvider> provider = std::make_unique<RealDialogs>();
    return provider;
}

}  // namespace

DialogProvider& dialogs() { return *current(); }

std::unique_ptr<DialogProvider> setDialogs(std::unique_ptr<DialogProvider> provider) {
    if (!provider) provider = std::make_unique<RealDialogs>();
    std::swap(provider, current());
    return provider;
}

}  // namespace lumaret
