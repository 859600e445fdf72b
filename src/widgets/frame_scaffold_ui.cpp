#include "widgets/frame_scaffold_ui.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <utility>
#include <vector>

#include <wx/app.h>
#include <wx/dcbuffer.h>
#include <wx/gdicmn.h>
#include <wx/icon.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/textctrl.h>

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

    if (look.background.empty()) {
        // No panel and no picture: controls sit on the frame itself.
        SetBackgroundColour(look.panelColour);
        wxFont font = GetFont();
        font.SetPointSize(font.GetPointSize() + look.fontDelta);
        SetFont(font);
        background_ = this;
        return;
    }

    panel_ = new wxPanel(this, wxID_ANY);
    panel_->SetBackgroundColour(look.panelColour);
    wxFont font = panel_->GetFont();
    font.SetPointSize(font.GetPointSize() + look.fontDelta);
    panel_->SetFont(font);

    const auto picture = getPath(look.background);
    if (!picture) {
        endWithoutPicture("the picture images/" + look.background + " is missing in " + resourceBasePath());
    }
    wxImage image;
    {
        wxLogNull quiet;
        if (!image.LoadFile(u8(*picture), wxBITMAP_TYPE_ANY) || !image.IsOk())
            endWithoutPicture("the picture " + *picture + " cannot be read");
    }
    background_ = new BackgroundPicture(panel_, wxBitmap(image), look.background);
}

void ScaffoldFrame::endWithoutPicture(const std::string& why) {
    if (hooks().endWithoutPicture) hooks().endWithoutPicture(why);
    // No shell to end the program: the window cannot be built.
    throw std::runtime_error(why);
}

ScaffoldFrame::~ScaffoldFrame() { liveness_->alive.store(false); }

void ScaffoldFrame::finishScaffold(std::shared_ptr<OutputTarget> target) {
    SetName(windowName_);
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

void setHomeWindow(std::function<wxFrame*()> build) { hooks().homeWindow = std::move(build); }

}  // namespace lumaret
