#pragma once
// The NC bounds tool window: choose a G-code file, scan it for its X/Y extents on a
// worker thread, and export a copy with the bounds header line in front. The scan and
// export themselves live in bounds_scan.h; this window only drives them.

#include <memory>
#include <optional>
#include <string>

#include "nctool/bounds_scan.h"
#include "widgets/frame_scaffold_ui.h"

class wxBitmapButton;
class wxButton;
class wxCloseEvent;
class wxCommandEvent;
class wxStaticText;
class wxTextCtrl;

namespace lumaret {

class MyFrame : public ScaffoldFrame {
public:
    // Throws std::runtime_error when the start file "jsonFile.json" is broken or a
    // button picture is missing; the launcher then stays.
    MyFrame();

    void OnSelFile(wxCommandEvent& event);
    void OnReadBtn(wxCommandEvent& event);
    void OnExport(wxCommandEvent& event);
    void OnCloseWindow(wxCloseEvent& event);
    std::string getLanguage() const;

    // The scan, on its worker thread. It never touches the window itself: every
    // change is posted to the UI thread through `life`, in order, and dropped once the
    // window is gone.
    static void OnRead(std::shared_ptr<Liveness> life, MyFrame* frame, std::string path,
                       std::string tempCopy);

    bool scanning() const { return scanning_; }

    // The status label's text, wrapped within the label's box.
    void showStatus(const wxString& text);
    // The bounds label's text, in a smaller font or wrapped when it needs to be; a text
    // that fits in no way (a very long path or found line) has its lines shortened in
    // their middle, and the whole text becomes the label's tooltip.
    void showBounds(const wxString& text);

    wxTextCtrl* prjPath = nullptr;
    wxButton* button_selfile = nullptr;
    wxBitmapButton* button_change = nullptr;
    wxBitmapButton* button_export = nullptr;
    wxStaticText* changetext = nullptr;
    wxStaticText* boundstext = nullptr;

    // Results of the last scan; written only on the UI thread.
    bool fileHasBounds = false;
    std::string boundsContent;
    // The last scan's temporary copy (a name of its own per scan) and, once it holds a
    // whole job, its stamp; export reads only that copy.
    std::string tempCopy;
    std::optional<nc::CopyStamp> copyStamp;

private:
    void showReady();  // file button enabled, convert shown, export hidden
    void showScanned();
    void readStartFile();

    bool scanning_ = false;
};


}  // namespace lumaret
