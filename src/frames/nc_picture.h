#pragma once
// The NC window's picture of a job: what was drawn is kept (the whole job fitted to the
// control, and a sharper part once the user zooms in), and every view of it is made
// from those: the wheel zooms about the pointer, dragging pans, a double-click fits
// the job again, resizing redraws. Zoomed in past what is kept, it asks for a
// sharper part (onDetailWanted) and shows the stretched picture meanwhile.

#include <functional>
#include <memory>

#include <wx/image.h>
#include <wx/timer.h>
#include <wx/window.h>

#include "preview/job_preview.h"

namespace lumaret {

class JobPicture final : public wxWindow {
public:
    JobPicture(wxWindow* parent, const wxPoint& pos, const wxSize& size);

    // A new job's fitted picture; the sharper part and the zoom are dropped.
    void setOverview(std::shared_ptr<const preview::JobPreview> p);
    // A sharper picture of part of the job (as asked for by onDetailWanted).
    void setDetail(std::shared_ptr<const preview::JobPreview> p);
    void clear();
    bool hasPicture() const { return overview_ != nullptr; }
    bool hasDetail() const { return detail_ != nullptr; }
    void showTravelMoves(bool show);

    // What the control shows: the machine place at its bottom-left corner and the
    // millimetres a pixel, its size the client size.
    const preview::View& shown() const { return shown_; }
    void zoomAt(const wxPoint& at, double factor);
    void panBy(const wxPoint& delta);
    void fit();

    // The control's face as painting draws it.
    wxImage shownImage() const;

    // Called (on the UI thread, a moment after the view settles) with the view to draw
    // sharper; a later call supersedes an earlier one.
    std::function<void(const preview::View&)> onDetailWanted;

private:
    struct Layer {
        std::shared_ptr<const preview::JobPreview> preview;
        wxImage image;  // composed, as the travel setting asks
    };
    void compose(Layer& layer) const;
    void viewChanged();
    void askForDetail();

    Layer overviewLayer_, detailLayer_;
    const preview::JobPreview* overview_ = nullptr;
    const preview::JobPreview* detail_ = nullptr;
    preview::View shown_;
    bool travelMoves_ = true;
    bool dragging_ = false;
    wxPoint dragFrom_;
    wxTimer settle_;
};

// The colour around the paper where nothing is kept.
inline constexpr unsigned char kNothingKept[3] = {58, 62, 74};

}  // namespace lumaret
