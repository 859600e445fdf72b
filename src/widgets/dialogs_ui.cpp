#include "widgets/dialogs_ui.h"

#include <algorithm>

#include <wx/display.h>
#include <wx/filedlg.h>
#include <wx/gdicmn.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

namespace lumaret {
namespace {

// A file chooser no larger than the screen's work area: on a 1366x768 laptop its buttons
// would otherwise lie below the screen's edge.
void fitOnScreen(wxFileDialog& dialog) {
    const wxSize room = wxGetClientDisplayRect().GetSize();
    const wxSize size = dialog.GetSize();
    if (room.x <= 0 || room.y <= 0 || (size.x <= room.x && size.y <= room.y)) return;
    dialog.SetSize(wxSize(std::min(size.x, room.x), std::min(size.y, room.y)));
}

class RealDialogs final : public DialogProvider {
public:
    void showMessage(wxWindow* parent, const wxString& message, const wxString& caption) override {
        wxMessageBox(message, caption, wxOK, parent);
    }

    bool askYesNo(wxWindow* parent, const wxString& question, const wxString& caption, const wxString& yes,
                  const wxString& no) override {
        wxMessageDialog dialog(parent, question, caption, wxYES_NO | wxNO_DEFAULT | wxICON_WARNING);
        if (!yes.empty() && !no.empty()) dialog.SetYesNoLabels(yes, no);
        return dialog.ShowModal() == wxID_YES;
    }

    std::optional<wxString> chooseOpenFile(wxWindow* parent, const wxString& title,
                                           const wxString& startDir,
                                           const wxString& wildcard) override {
        wxFileDialog dialog(parent, title, startDir, wxEmptyString, wildcard,
                            wxFD_OPEN | wxFD_FILE_MUST_EXIST);
        fitOnScreen(dialog);
        if (dialog.ShowModal() != wxID_OK) return std::nullopt;
        return dialog.GetPath();
    }

    std::optional<wxString> chooseSaveFile(wxWindow* parent, const wxString& title,
                                           const wxString& startDir, const wxString& defaultName,
                                           const wxString& wildcard) override {
        wxFileDialog dialog(parent, title, startDir, defaultName, wildcard, wxFD_SAVE);
        fitOnScreen(dialog);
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
