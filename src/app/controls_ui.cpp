#include "app/controls_ui.h"

namespace lumaret {

wxButton* makeFlatButton(wxWindow* parent, const wxString& label, const wxPoint& pos,
                         const wxSize& size, const wxColour& background,
                         const wxColour& foreground) {
    auto* button = new wxButton(parent, wxID_ANY, label, pos, size, wxBORDER_NONE);
    button->SetBackgroundColour(background);
    button->SetForegroundColour(foreground);
    return button;
}

void paintButton(wxButton* button, const wxColour& background, const wxColour& foreground) {
    button->SetBackgroundColour(background);
    button->SetForegroundColour(foreground);
    button->Refresh();
}

wxStaticText* makeLabel(wxWindow* parent, const wxString& text, const wxPoint& pos,
                        const wxSize& size, const wxColour& foreground,
                        const wxColour& background, long style) {
    auto* label = new wxStaticText(parent, wxID_ANY, text, pos, size, style);
    label->SetForegroundColour(foreground);
    if (background.IsOk()) label->SetBackgroundColour(background);
    return label;
}

}  // namespace lumaret
