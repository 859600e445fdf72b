#pragma once
// Small builders for the controls every window uses: flat buttons and labels in the
// dark scheme, at fixed positions.

#include <wx/button.h>
#include <wx/stattext.h>

namespace lumaret {

// The dark scheme every window uses.
namespace palette {
inline const wxColour field("#1c1f28");   // dark panels, fields, labels
inline const wxColour black("#000000");   // black panels and consoles
inline const wxColour white("#ffffff");   // text
inline const wxColour action("#1fbfc0");  // action buttons
inline const wxColour green("#39d919");   // status and write buttons
inline const wxColour red("#ff0000");     // failure states, disconnect
}  // namespace palette

// A button without border, in the given colours.
wxButton* makeFlatButton(wxWindow* parent, const wxString& label, const wxPoint& pos,
                         const wxSize& size, const wxColour& background,
                         const wxColour& foreground = palette::white);

// Recolours a button and repaints it.
void paintButton(wxButton* button, const wxColour& background, const wxColour& foreground);

// A static text in the given colours.
wxStaticText* makeLabel(wxWindow* parent, const wxString& text, const wxPoint& pos,
                        const wxSize& size, const wxColour& foreground,
                        const wxColour& background = wxNullColour, long style = 0);

}  // namespace lumaret
