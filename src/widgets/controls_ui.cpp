#include "widgets/controls_ui.h"

#include <algorithm>
#include <functional>
#include <optional>

#include <wx/dcclient.h>
#include <wx/tokenzr.h>

#include "widgets/i18n_ui.h"
#include "text/text_wrap.h"

namespace lumaret {
namespace {

wxColour mix(const wxColour& a, const wxColour& b, double t) {
    auto channel = [t](unsigned char x, unsigned char y) {
        return static_cast<unsigned char>(x + (y - x) * t + 0.5);
    };
    return {channel(a.Red(), b.Red()), channel(a.Green(), b.Green()), channel(a.Blue(), b.Blue())};
}

const wxColour kDimBase("#3a3d46");  // what a disabled button fades towards

}  // namespace

wxColour dimmedBackground(const wxColour& background) { return mix(background, kDimBase, 0.6); }
wxColour dimmedForeground(const wxColour& foreground) { return mix(foreground, kDimBase, 0.55); }

FlatButton::FlatButton(wxWindow* parent, const wxString& label, const wxPoint& pos, const wxSize& size,
                       const wxColour& background, const wxColour& foreground)
    : wxButton(parent, wxID_ANY, label, pos, size, wxBORDER_NONE), background_(background), foreground_(foreground) {
    showColours();
}

void FlatButton::setColours(const wxColour& background, const wxColour& foreground) {
    background_ = background;
    foreground_ = foreground;
    showColours();
}

bool FlatButton::Enable(bool enable) {
    showColours(enable);
    return wxButton::Enable(enable);
}

void FlatButton::showColours() { showColours(IsThisEnabled()); }

void FlatButton::showColours(bool on) {
    SetBackgroundColour(on ? background_ : dimmedBackground(background_));
    SetForegroundColour(on ? foreground_ : dimmedForeground(foreground_));
    Refresh();
}

FlatButton* makeFlatButton(wxWindow* parent, const wxString& label, const wxPoint& pos,
                           const wxSize& size, const wxColour& background, const wxColour& foreground) {
    return new FlatButton(parent, label, pos, size, background, foreground);
}

void paintButton(wxButton* button, const wxColour& background, const wxColour& foreground) {
    if (auto* flat = dynamic_cast<FlatButton*>(button)) {
        flat->setColours(background, foreground);
        return;
    }
    button->SetBackgroundColour(background);
    button->SetForegroundColour(foreground);
    button->Refresh();
}

wxStaticText* makeLabel(wxWindow* parent, const wxString& text, const wxPoint& pos,
                        const wxSize& size, const wxColour& foreground,
                        const wxColour& background, long style) {
    if (size != wxDefaultSize) style |= wxST_NO_AUTORESIZE;
    auto* label = new wxStaticText(parent, wxID_ANY, text, pos, size, style);
    label->SetForegroundColour(foreground);
    if (background.IsOk()) label->SetBackgroundColour(background);
    return label;
}

SideLabel::SideLabel(wxWindow* parent, const wxString& text, const wxPoint& pos, const wxSize& size,
                     const wxWindow* named)
    : wxGenericStaticText(parent, wxID_ANY, text, pos, size, wxST_NO_AUTORESIZE), named_(named) {
    Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
        wxPaintDC dc(this);
        dc.SetFont(GetFont());
        dc.SetTextForeground(GetForegroundColour());
        const wxSize room = GetClientSize();
        const int middle = named_ ? named_->GetRect().y + named_->GetRect().height / 2 - GetRect().y : room.y / 2;
        const wxSize text = textBlockExtent(this, GetLabelText());
        const int top = std::clamp(middle - text.y / 2, 0, std::max(0, room.y - text.y));
        dc.DrawLabel(GetLabelText(), wxRect(0, top, room.x, text.y), wxALIGN_LEFT | wxALIGN_TOP);
    });
}

SideLabel* makeSideLabel(wxWindow* parent, const wxString& text, const wxPoint& pos, const wxSize& size,
                         const wxColour& foreground, const wxColour& background, const wxWindow* named) {
    auto* label = new SideLabel(parent, text, pos, size, named);
    label->SetForegroundColour(foreground);
    label->SetBackgroundColour(background);
    return label;
}

wxSize textBlockExtent(const wxWindow* window, const wxString& text) {
    wxSize total;
    for (const wxString& line : wxSplit(text, '\n', '\0')) {
        const wxSize size = window->GetTextExtent(line.empty() ? wxString(" ") : line);
        total.x = std::max(total.x, line.empty() ? 0 : size.x);
        total.y += size.y;
    }
    return total;
}

namespace {

wxString wrapped(wxWindow* label, const wxString& text) {
    const TextWidth width = [label](std::string_view s) { return label->GetTextExtent(u8(s)).x; };
    return u8(joinLines(wrapText(toUtf8(text), label->GetClientSize().x, width)));
}

// Blank lines at the end take no room on screen.
wxSize drawnExtent(const wxWindow* label, wxString text) {
    while (text.EndsWith("\n")) text.RemoveLast();
    return textBlockExtent(label, text);
}

// Sets the label's font to the largest, from `font` down to `minPoints`, in which
// `shape(text)` fits `room`; the shaped text, or nothing when even the smallest fails.
std::optional<wxString> shrinkToFit(wxStaticText* label, wxFont font, const wxString& text, int minPoints,
                                    const wxSize& room, const std::function<wxString(const wxString&)>& shape) {
    while (true) {
        label->SetFont(font);
        const wxString shaped = shape(text);
        const wxSize need = drawnExtent(label, shaped);
        if (need.x <= room.x && need.y <= room.y) return shaped;
        if (font.GetPointSize() <= minPoints) return std::nullopt;
        font.SetPointSize(font.GetPointSize() - 1);
    }
}

}  // namespace

// Texts here are messages and paths, never mnemonics: SetLabelText keeps an "&" as it is.
void setWrappedLabel(wxStaticText* label, const wxString& text) { label->SetLabelText(wrapped(label, text)); }

void fitWrappedLabel(wxStaticText* label, const wxString& text, int minPoints, int height) {
    const wxSize room(label->GetClientSize().x, height < 0 ? label->GetClientSize().y : height);
    const auto lines =
        shrinkToFit(label, label->GetFont(), text, minPoints, room, [label](const wxString& t) { return wrapped(label, t); });
    label->SetLabelText(lines ? *lines : wrapped(label, text));
}

void fitLabel(wxStaticText* label, const wxString& text, int minPoints) {
    // Start from the font the label inherits: an earlier, longer text may have shrunk it.
    const wxFont inherited = label->GetParent()->GetFont();
    const wxSize room = label->GetClientSize();
    auto shown = shrinkToFit(label, inherited, text, minPoints, room, [](const wxString& t) { return t; });
    if (!shown)
        shown = shrinkToFit(label, inherited, text, minPoints, room, [label](const wxString& t) { return wrapped(label, t); });
    if (shown) {
        label->SetLabelText(*shown);
        label->UnsetToolTip();
        return;
    }
    // Too long even so: the label shortens its lines, the tooltip holds them whole.
    label->SetLabelText(text);
    label->SetToolTip(text);
}

}  // namespace lumaret
