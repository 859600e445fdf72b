#pragma once
// The one door to modal dialogs and the desktop (message boxes, file choosers, the
// web browser). Window tests replace it so they never block and can see the texts.

#include <memory>
#include <optional>

#include <wx/string.h>

class wxWindow;

namespace lumaret {

class DialogProvider {
public:
    virtual ~DialogProvider() = default;
    virtual void showMessage(wxWindow* parent, const wxString& message, const wxString& caption) = 0;
    // A yes/no question; true when the user answers yes. `yes` and `no` label the two
    // buttons in the window's own language (empty: the toolkit's own words).
    virtual bool askYesNo(wxWindow* parent, const wxString& question, const wxString& caption,
                          const wxString& yes = wxString(), const wxString& no = wxString()) = 0;
    // The chosen path, or nothing when the user cancelled.
    virtual std::optional<wxString> chooseOpenFile(wxWindow* parent, const wxString& title,
                                                   const wxString& startDir,
                                                   const wxString& wildcard) = 0;
    virtual std::optional<wxString> chooseSaveFile(wxWindow* parent, const wxString& title,
                                                   const wxString& startDir,
                                                   const wxString& defaultName,
                                                   const wxString& wildcard) = 0;
    virtual bool openUrl(const wxString& url) = 0;
};

// The current provider (the real one unless a test replaced it). UI thread only.
DialogProvider& dialogs();
// Installs `provider`; returns the previous one.
std::unique_ptr<DialogProvider> setDialogs(std::unique_ptr<DialogProvider> provider);

}  // namespace lumaret
