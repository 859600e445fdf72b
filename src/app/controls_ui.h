#pragma once
// Small builders for the controls every window uses: flat buttons and labels in the
// dark scheme, at fixed positions.

#include <wx/button.h>
#include <wx/stattext.h>

namespace lumaret {

// A button without border, in the given colours.
wxButton* makeFlatButton(wxWindow* parent, const wxString& label, const wxPoint& pos,
                         const wxSize& size, const wxColour& background,
                         const wxColour& foreground = wxColour("#ffffff"));

// Recolours a button and repaints it.
void paintButton(wxButton* button, const wxColour& background, const wxColour& foreground);

// A static text in the given colours.
wxStaticText* makeLabel(wxWindow* parent, const wxString& text, const wxPoint& pos,
                        const wxSize& size, const wxColour& foreground,
                        const wxColour& background = wxNullColour, long style = 0);

}  // namespace lumaret
