#pragma once
// Small builders for the controls every window uses: flat buttons and labels in the
// dark scheme, at fixed positions, and the ways a text is fitted into a fixed box.

#include <wx/button.h>
#include <wx/stattext.h>
// After the platform's static text: this header declares only the generic one.
#include <wx/generic/stattextg.h>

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

// A button without border in its own colours. The toolkit draws such a button in the
// given colours whatever its state, so a disabled one shows a dimmed form of them:
// otherwise a busy window's buttons would look as pressable as ever.
class FlatButton final : public wxButton {
public:
    FlatButton(wxWindow* parent, const wxString& label, const wxPoint& pos, const wxSize& size,
               const wxColour& background, const wxColour& foreground);

    // The colours of the enabled button.
    void setColours(const wxColour& background, const wxColour& foreground);
    bool Enable(bool enable = true) override;

private:
    void showColours();
    void showColours(bool enabled);

    wxColour background_;
    wxColour foreground_;
};

// The colours a disabled flat button shows for its enabled colours.
wxColour dimmedBackground(const wxColour& background);
wxColour dimmedForeground(const wxColour& foreground);

FlatButton* makeFlatButton(wxWindow* parent, const wxString& label, const wxPoint& pos,
                           const wxSize& size, const wxColour& background,
                           const wxColour& foreground = palette::white);

// Recolours a button and repaints it (a flat button keeps them as its enabled colours).
void paintButton(wxButton* button, const wxColour& background, const wxColour& foreground);

// A static text in the given colours. Given a size it keeps it: a text set later never
// grows it over its neighbours.
wxStaticText* makeLabel(wxWindow* parent, const wxString& text, const wxPoint& pos,
                        const wxSize& size, const wxColour& foreground,
                        const wxColour& background = wxNullColour, long style = 0);

// A label that names the control on its right: its text sits level with that
// control's middle (the middle of the label's own height when there is none). A choice
// is not as high as its box on every system, so the label follows the choice itself.
class SideLabel final : public wxGenericStaticText {
public:
    SideLabel(wxWindow* parent, const wxString& text, const wxPoint& pos, const wxSize& size,
              const wxWindow* named);

private:
    const wxWindow* named_;
};

SideLabel* makeSideLabel(wxWindow* parent, const wxString& text, const wxPoint& pos, const wxSize& size,
                         const wxColour& foreground, const wxColour& background, const wxWindow* named);

// The size of a text of several lines in the window's font, as a label lays it out.
wxSize textBlockExtent(const wxWindow* window, const wxString& text);

// Sets a fixed-size label's text wrapped to the label's width: at spaces, between
// Chinese characters and after "/".
void setWrappedLabel(wxStaticText* label, const wxString& text);

// As setWrappedLabel, with the label's font made smaller, a point at a time down to
// `minPoints`, until the wrapped text fits `height` (the label's height when -1).
void fitWrappedLabel(wxStaticText* label, const wxString& text, int minPoints, int height = -1);

// Sets a label's text in the largest font, from the one the label inherits down to
// `minPoints`, in which it fits the label: as it is if it can, else wrapped. When it
// fits in no way, it is shown in the smallest font as it is, the label shortening the
// lines too wide (give it an ellipsizing style), and the whole text is its tooltip.
void fitLabel(wxStaticText* label, const wxString& text, int minPoints);

}  // namespace lumaret
