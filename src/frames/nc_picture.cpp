#include "frames/nc_picture.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <wx/dcbuffer.h>

namespace lumaret {
namespace {

// How much sharper than the kept picture the view may get before a new one is drawn.
constexpr double kSharperThan = 1.5;
constexpr int kSettleMs = 150;

}  // namespace

JobPicture::JobPicture(wxWindow* parent, const wxPoint& pos, const wxSize& size)
    : wxWindow(parent, wxID_ANY, pos, size, wxBORDER_NONE | wxFULL_REPAINT_ON_RESIZE), settle_(this) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    shown_.width = std::max(size.x, 1);
    shown_.height = std::max(size.y, 1);
    Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
        wxAutoBufferedPaintDC dc(this);
        dc.DrawBitmap(wxBitmap(shownImage()), 0, 0, false);
    });
    Bind(wxEVT_MOUSEWHEEL, [this](wxMouseEvent& e) {
        const int notches = e.GetWheelRotation() / std::max(e.GetWheelDelta(), 1);
        if (notches != 0) zoomAt(e.GetPosition(), std::pow(1.25, notches));
    });
    Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent& e) {
        dragging_ = true;
        dragFrom_ = e.GetPosition();
        if (!HasCapture()) CaptureMouse();
    });
    Bind(wxEVT_MOTION, [this](wxMouseEvent& e) {
        if (!dragging_ || !e.LeftIsDown()) return;
        panBy(e.GetPosition() - dragFrom_);
        dragFrom_ = e.GetPosition();
    });
    auto release = [this] {
        dragging_ = false;
        if (HasCapture()) ReleaseMouse();
    };
    Bind(wxEVT_LEFT_UP, [release](wxMouseEvent&) { release(); });
    Bind(wxEVT_MOUSE_CAPTURE_LOST, [this](wxMouseCaptureLostEvent&) { dragging_ = false; });
    Bind(wxEVT_LEFT_DCLICK, [this](wxMouseEvent&) { fit(); });
    Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
        // The same place stays in the middle; what is kept is stretched to the new size.
        const wxSize s = e.GetSize();
        const double cx = shown_.x0 + shown_.width * shown_.mmPerPixel / 2;
        const double cy = shown_.y0 + shown_.height * shown_.mmPerPixel / 2;
        shown_.width = std::max(s.x, 1);
        shown_.height = std::max(s.y, 1);
        shown_.x0 = cx - shown_.width * shown_.mmPerPixel / 2;
        shown_.y0 = cy - shown_.height * shown_.mmPerPixel / 2;
        viewChanged();
        e.Skip();
    });
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { askForDetail(); });
}

void JobPicture::compose(Layer& layer) const {
    if (!layer.preview) {
        layer.image = wxImage();
        return;
    }
    preview::Overlay overlay = layer.preview->overlay;
    overlay.travelMoves = travelMoves_;
    const preview::Picture p = preview::composePicture(layer.preview->raster, overlay);
    layer.image = wxImage(p.width, p.height, false);
    std::copy(p.rgb.begin(), p.rgb.end(), layer.image.GetData());
}

void JobPicture::setOverview(std::shared_ptr<const preview::JobPreview> p) {
    overviewLayer_.preview = std::move(p);
    overview_ = overviewLayer_.preview.get();
    compose(overviewLayer_);
    detailLayer_ = {};
    detail_ = nullptr;
    fit();
}

void JobPicture::setDetail(std::shared_ptr<const preview::JobPreview> p) {
    detailLayer_.preview = std::move(p);
    detail_ = detailLayer_.preview.get();
    compose(detailLayer_);
    Refresh(false);
}

void JobPicture::clear() {
    overviewLayer_ = {};
    detailLayer_ = {};
    overview_ = detail_ = nullptr;
    settle_.Stop();
    Refresh(false);
}

void JobPicture::showTravelMoves(bool show) {
    if (show == travelMoves_) return;
    travelMoves_ = show;
    compose(overviewLayer_);
    compose(detailLayer_);
    Refresh(false);
}

void JobPicture::zoomAt(const wxPoint& at, double factor) {
    if (!(factor > 0)) return;
    // The place under the pointer stays under it.
    const double x = shown_.x0 + (at.x + 0.5) * shown_.mmPerPixel;
    const double y = shown_.y0 + (shown_.height - at.y - 0.5) * shown_.mmPerPixel;
    shown_.mmPerPixel = std::clamp(shown_.mmPerPixel / factor, 1e-5, 1e7);
    shown_.x0 = x - (at.x + 0.5) * shown_.mmPerPixel;
    shown_.y0 = y - (shown_.height - at.y - 0.5) * shown_.mmPerPixel;
    viewChanged();
}

void JobPicture::panBy(const wxPoint& delta) {
    shown_.x0 -= delta.x * shown_.mmPerPixel;
    shown_.y0 += delta.y * shown_.mmPerPixel;
    viewChanged();
}

void JobPicture::fit() {
    if (overview_) {
        // The kept picture's own view, centred in the control as it is now.
        const preview::View& v = overview_->raster.view();
        const double cx = v.x0 + v.width * v.mmPerPixel / 2, cy = v.y0 + v.height * v.mmPerPixel / 2;
        const double mm = std::max(v.width * v.mmPerPixel / shown_.width, v.height * v.mmPerPixel / shown_.height);
        shown_.mmPerPixel = mm;
        shown_.x0 = cx - shown_.width * mm / 2;
        shown_.y0 = cy - shown_.height * mm / 2;
    }
    viewChanged();
}

void JobPicture::viewChanged() {
    Refresh(false);
    if (overview_) settle_.StartOnce(kSettleMs);
}

void JobPicture::askForDetail() {
    if (!overview_ || !onDetailWanted) return;
    const preview::View& o = overview_->raster.view();
    if (shown_.mmPerPixel * kSharperThan >= o.mmPerPixel) return;  // the overview is sharp enough
    if (detail_) {
        const preview::View& d = detail_->raster.view();
        const bool covers = d.x0 <= shown_.x0 + 1e-9 * d.mmPerPixel && d.y0 <= shown_.y0 + 1e-9 * d.mmPerPixel &&
                            d.x0 + d.width * d.mmPerPixel >= shown_.x0 + shown_.width * shown_.mmPerPixel &&
                            d.y0 + d.height * d.mmPerPixel >= shown_.y0 + shown_.height * shown_.mmPerPixel;
        if (covers && shown_.mmPerPixel * kSharperThan >= d.mmPerPixel) return;
    }
    onDetailWanted(shown_);
}

wxImage JobPicture::shownImage() const {
    const int w = shown_.width, h = shown_.height;
    wxImage out(w, h, false);
    unsigned char* dst = out.GetData();
    for (int k = 0; k < w * h; ++k) std::copy(kNothingKept, kNothingKept + 3, dst + 3 * k);
    // The overview first, the sharper part over it where it reaches.
    for (const Layer* layer : {&overviewLayer_, &detailLayer_}) {
        if (!layer->preview || !layer->image.IsOk()) continue;
        const preview::View& v = layer->preview->raster.view();
        const unsigned char* src = layer->image.GetData();
        std::vector<int> column(static_cast<std::size_t>(w));
        for (int i = 0; i < w; ++i) {
            const double x = shown_.x0 + (i + 0.5) * shown_.mmPerPixel;
            const double s = std::floor((x - v.x0) / v.mmPerPixel);
            column[static_cast<std::size_t>(i)] = s >= 0 && s < v.width ? static_cast<int>(s) : -1;
        }
        for (int j = 0; j < h; ++j) {
            const double y = shown_.y0 + (h - j - 0.5) * shown_.mmPerPixel;
            const double t = std::floor(v.height - (y - v.y0) / v.mmPerPixel);
            if (!(t >= 0 && t < v.height)) continue;
            const unsigned char* row = src + 3 * static_cast<std::size_t>(t) * static_cast<std::size_t>(v.width);
            unsigned char* to = dst + 3 * static_cast<std::size_t>(j) * static_cast<std::size_t>(w);
            for (int i = 0; i < w; ++i) {
                const int s = column[static_cast<std::size_t>(i)];
                if (s >= 0) std::copy(row + 3 * s, row + 3 * s + 3, to + 3 * i);
            }
        }
    }
    return out;
}

}  // namespace lumaret
