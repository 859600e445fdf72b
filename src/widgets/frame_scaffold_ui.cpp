#include "widgets/frame_scaffold_ui.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include <wx/app.h>
#include <wx/dcbuffer.h>
#include <wx/gdicmn.h>
#include <wx/icon.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/scrolwin.h>
#include <wx/textctrl.h>
#include <wx/thread.h>

#include "widgets/dialogs_ui.h"
#include "widgets/i18n_ui.h"
#include "config/resources.h"
#include "platform/text_key.h"
#include "platform/utf8_path.h"

namespace lumaret {
namespace {

ShellHooks& hooks() {
    static ShellHooks h;
    return h;
}

// Captions that belong to a background picture but are drawn by the window, so that
// they follow the language: the picture leaves their place empty.
struct Caption {
    const char* picture;
    const char* text;   // looked up in the catalog
    wxPoint leftMiddle;  // where the text starts, at half its height
};
const Caption kCaptions[] = {
    {"bg.bmp", textKey("ESP32 laser toolkit"), {40, 21}},
    {"bg_nc.bmp", textKey("ESP32 laser toolkit"), {40, 21}},
};
const wxColour kCaptionColour("#687183");  // the picture's quiet grey on its dark top

// The background picture that carries every control. A picture control cannot hold
// children on every platform, so this panel paints the picture itself.
class BackgroundPicture final : public wxPanel {
public:
    BackgroundPicture(wxWindow* parent, const wxBitmap& bitmap, const std::string& picture)
        : wxPanel(parent, wxID_ANY, wxPoint(0, 0), bitmap.GetSize(), wxBORDER_NONE),
          bitmap_(bitmap) {
        for (const Caption& c : kCaptions)
            if (picture == c.picture) captions_.push_back({tr(c.text), c.leftMiddle});
        SetBackgroundStyle(wxBG_STYLE_PAINT);
        Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
            wxAutoBufferedPaintDC dc(this);
            dc.DrawBitmap(bitmap_, 0, 0, false);
            // The window's own face, which has the Chinese glyphs on every system.
            wxFont font = GetFont();
            font.SetPointSize(9);
            dc.SetFont(font);
            dc.SetTextForeground(kCaptionColour);
            for (const auto& [text, at] : captions_)
                dc.DrawText(text, at.x, at.y - dc.GetTextExtent(text).y / 2);
        });
    }

private:
    wxBitmap bitmap_;
    std::vector<std::pair<wxString, wxPoint>> captions_;
};

class ConsoleTarget final : public OutputTarget {
public:
    ConsoleTarget(std::shared_ptr<Liveness> life, wxTextCtrl* console)
        : life_(std::move(life)), console_(console) {}

    void show(std::string text) override {
        wxTextCtrl* console = console_;
        postToUi(life_, [console, text = std::move(text)] { console->AppendText(u8(text)); });
    }

private:
    std::shared_ptr<Liveness> life_;
    wxTextCtrl* console_;
};

// The output of a window without a console: each complete line is shown to the user as
// a message with the window's title, at once on the UI thread, posted from others.
// Lines are gathered up to their line end, which writers often send on its own.
class MessageTarget final : public OutputTarget {
public:
    MessageTarget(std::shared_ptr<Liveness> life, wxFrame* frame) : life_(std::move(life)), frame_(frame) {}

    void show(std::string text) override {
        std::string ready;
        {
            std::lock_guard lock(mutex_);
            pending_ += text;
            const auto end = pending_.rfind('\n');
            if (end == std::string::npos) return;
            ready = pending_.substr(0, end);
            pending_.erase(0, end + 1);
        }
        // Blank lines alone say nothing.
        if (ready.find_first_not_of(" \t\r\n") == std::string::npos) return;
        while (!ready.empty() && (ready.back() == '\r' || ready.back() == '\n')) ready.pop_back();
        while (!ready.empty() && (ready.front() == '\r' || ready.front() == '\n')) ready.erase(0, 1);
        wxFrame* frame = frame_;
        auto say = [frame, ready] { dialogs().showMessage(frame, u8(ready), frame->GetTitle()); };
        if (wxIsMainThread()) {
            if (life_->alive.load()) say();
        } else {
            postToUi(life_, say);
        }
    }

private:
    std::shared_ptr<Liveness> life_;
    wxFrame* frame_;
    std::mutex mutex_;
    std::string pending_;
};

class ConsoleEvents final : public FlashEventSink {
public:
    ConsoleEvents(std::shared_ptr<Liveness> life, wxTextCtrl* console) : life_(std::move(life)), console_(console) {}

    void report(const FlashEvent& event) override {
        std::string text;
        for (const ConsoleWrite& w : consoleWrites(event)) text += w.text() + (w.endApart ? "\n" : "");
        if (text.empty()) return;
        wxTextCtrl* console = console_;
        postToUi(life_, [console, text = std::move(text)] { console->AppendText(u8(text)); });
    }

private:
    std::shared_ptr<Liveness> life_;
    wxTextCtrl* console_;
};

}  // namespace

void postToUi(const std::shared_ptr<Liveness>& life, std::function<void()> f) {
    wxAppConsole* app = wxTheApp;
    if (!app || !life) return;
    app->CallAfter([life, f = std::move(f)] {
        if (life->alive.load()) f();
    });
}

ScaffoldFrame::ScaffoldFrame(const FrameLook& look)
    : wxFrame(nullptr, wxID_ANY, look.title, wxDefaultPosition, wxDefaultSize,
              look.resizable ? wxDEFAULT_FRAME_STYLE
                             : wxDEFAULT_FRAME_STYLE & ~(wxRESIZE_BORDER | wxMAXIMIZE_BOX)),
      windowName_(look.windowName) {
    // Icon: a missing or broken icon is no reason to stop.
    {
        const std::string iconPath = resourceFile(look.icon);
        std::error_code ec;
        if (std::filesystem::is_regular_file(pathFromUtf8(iconPath), ec)) {
            wxLogNull quiet;
            wxIcon icon;
            if (icon.LoadFile(u8(iconPath), wxBITMAP_TYPE_ICO)) SetIcon(icon);
        }
    }
    SetSize(look.size);

    languagename = look.factory ? getFactoryLanguage() : getLanguage();
    if (hooks().activateCatalog) hooks().activateCatalog(languagename);

    if (look.resizable) {
        SetMinSize(look.size);
        SetMaxSize(wxGetClientDisplayRect().GetSize());
    } else {
        SetMinSize(look.size);
        SetMaxSize(look.size);
    }
    Centre();
    const wxRect work = wxGetClientDisplayRect();
    if (look.scrollWhenShort && !look.resizable && work.height > 0 && look.size.y > work.height) {
        scrolls_ = true;
        const wxSize fitting(look.size.x, work.height);
        SetMinSize(fitting);
        SetMaxSize(fitting);
        SetSize(fitting);
        Move(work.x + std::max(0, (work.width - look.size.x) / 2), work.y);
    }

    if (look.background.empty()) {
        // No panel and no picture: controls sit on the frame itself.
        SetBackgroundColour(look.panelColour);
        wxFont font = GetFont();
        font.SetPointSize(font.GetPointSize() + look.fontDelta);
        SetFont(font);
        background_ = this;
        return;
    }

    if (scrolls_) {
        auto* scroller = new wxScrolledWindow(this, wxID_ANY);
        scroller->SetScrollRate(0, 20);
        panel_ = scroller;
    } else {
        panel_ = new wxPanel(this, wxID_ANY);
    }
    panel_->SetBackgroundColour(look.panelColour);
    wxFont font = panel_->GetFont();
    font.SetPointSize(font.GetPointSize() + look.fontDelta);
    panel_->SetFont(font);

    const auto picture = getPath(look.background);
    if (!picture) {
        throw MissingPicture("the picture images/" + look.background + " is missing in " + resourceBasePath(), true);
    }
    wxImage image;
    {
        wxLogNull quiet;
        if (!image.LoadFile(u8(*picture), wxBITMAP_TYPE_ANY) || !image.IsOk())
            throw MissingPicture("the picture " + *picture + " cannot be read", true);
    }
    // A picture taller or wider than a fixed window is cut to it: the window's face ends
    // where the window does (the factory window is shorter than its picture).
    if (!scrolls_ && !look.resizable && (image.GetWidth() > look.size.x || image.GetHeight() > look.size.y))
        image = image.GetSubImage(
            wxRect(0, 0, std::min(image.GetWidth(), look.size.x), std::min(image.GetHeight(), look.size.y)));
    background_ = new BackgroundPicture(panel_, wxBitmap(image), look.background);
    if (scrolls_) {
        // The picture is the window's whole face: it scrolls as one piece with its controls.
        panel_->SetVirtualSize(std::max(look.size.x, background_->GetSize().x),
                               std::max(look.size.y, background_->GetSize().y));
    }
}

ScaffoldFrame::~ScaffoldFrame() { liveness_->alive.store(false); }

void ScaffoldFrame::finishScaffold(std::shared_ptr<OutputTarget> target) {
    SetName(windowName_);
    if (!target) target = std::make_shared<MessageTarget>(liveness_, this);
    setOutput(std::make_shared<RedirectText>(std::move(target), windowName_));
}

std::shared_ptr<OutputTarget> makeConsoleTarget(std::shared_ptr<Liveness> life,
                                                wxTextCtrl* console) {
    return std::make_shared<ConsoleTarget>(std::move(life), console);
}

std::shared_ptr<FlashEventSink> makeConsoleEvents(std::shared_ptr<Liveness> life, wxTextCtrl* console) {
    return std::make_shared<ConsoleEvents>(std::move(life), console);
}

wxFrame* switchWindow(wxFrame* from, const std::function<wxFrame*()>& build) {
    wxFrame* next = nullptr;
    try {
        next = build();
    } catch (const MissingPicture& e) {
        // Thrown by the constructor, so nothing of the new window is left when this ends.
        if (e.background() && hooks().endWithoutPicture) hooks().endWithoutPicture(e.what());
        dialogs().showMessage(from, u8(e.what()), from ? from->GetTitle() : wxString("Lumaret"));
        return nullptr;
    } catch (const std::exception& e) {
        // The old window stays; say why the new one could not be opened.
        dialogs().showMessage(from, u8(e.what()), from ? from->GetTitle() : wxString("Lumaret"));
        return nullptr;
    }
    next->Show();
    if (from) from->Destroy();
    return next;
}

wxFrame* returnHome(wxFrame* from) {
    if (!hooks().homeWindow) {
        if (from) from->Destroy();
        return nullptr;
    }
    return switchWindow(from, hooks().homeWindow);
}

void setShellHooks(ShellHooks h) { hooks() = std::move(h); }

const ShellHooks& shellHooks() { return hooks(); }

void setHomeWindow(std::function<wxFrame*()> build) { hooks().homeWindow = std::move(build); }

}  // namespace lumaret
