#pragma once
// The NC bounds tool window: choose a G-code file, scan it for its X/Y extents on a
// worker thread, and export a copy with the bounds header line in front; after the
// scan the same worker draws the job (over the board's table when the parameter
// window has read it). The scan, export and drawing live in bounds_scan.h and
// preview/; this window only drives them.

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "nctool/bounds_scan.h"
#include "preview/job_preview.h"
#include "widgets/frame_scaffold_ui.h"

class wxBitmapButton;
class wxButton;
class wxCheckBox;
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

    // What the worker draws after the scan: the picture's size, the table, and the
    // flag that stops it.
    struct DrawRequest {
        int width = 0, height = 0;
        std::optional<nc::Travel> area;
        std::shared_ptr<std::atomic<bool>> cancel;
    };

    // The scan and then the picture, on its worker thread. It never touches the window
    // itself: every change is posted to the UI thread through `life`, in order, and
    // dropped once the window is gone.
    static void OnRead(std::shared_ptr<Liveness> life, MyFrame* frame, std::string path,
                       std::string tempCopy, DrawRequest draw);

    bool scanning() const { return scanning_; }
    bool drawing() const { return drawing_; }
    bool drawingDetail() const { return detailDrawing_; }

    // The status label's text, wrapped within the label's box.
    void showStatus(const wxString& text);
    // The bounds label's text, in a smaller font or wrapped when it needs to be; a text
    // that fits in no way (a very long path or found line) has its lines shortened in
    // their middle, and the whole text becomes the label's tooltip.
    void showBounds(const wxString& text);
    // The line under the picture (its count, progress or failure).
    void showPictureLine(const wxString& text);

    wxTextCtrl* prjPath = nullptr;
    wxButton* button_selfile = nullptr;
    wxBitmapButton* button_change = nullptr;
    wxBitmapButton* button_export = nullptr;
    wxStaticText* changetext = nullptr;
    wxStaticText* boundstext = nullptr;
    class JobPicture* picture = nullptr;
    wxCheckBox* travelMoves = nullptr;       // travel moves shown in the picture
    wxStaticText* picturetext = nullptr;     // the line under the picture
    wxButton* button_stopdraw = nullptr;     // shown while the picture is drawn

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
    void showSummary(const preview::RenderStats& stats, const std::optional<nc::Travel>& area);
    // Stops the drawings under way; their results are dropped.
    void stopDrawing();
    // The picture after the scan, on the scan's worker: `framed` is the scan's result
    // (one that found the file converted is scanned again for the frame).
    static void drawJob(std::shared_ptr<Liveness> life, MyFrame* f, std::string path, nc::ScanResult framed,
                        DrawRequest draw);
    // A sharper picture of `view`, drawn on a worker of its own.
    void drawDetail(const preview::View& view);

    bool scanning_ = false;
    bool drawing_ = false;
    bool detailDrawing_ = false;
    // The job the picture shows: which file, framed how, over which table.
    struct Drawn {
        std::string path;
        nc::Bounds bounds;
        std::optional<nc::Travel> area;
        std::size_t lines = 0;
    };
    std::optional<Drawn> drawn_;
    std::shared_ptr<std::atomic<bool>> drawCancel_, detailCancel_;
    unsigned detailRequests_ = 0;  // a result for an older request is dropped
};


}  // namespace lumaret
