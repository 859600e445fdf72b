#pragma once
// A check of a window's layout as the user sees it on screen: every text of a label,
// button or choice fits its control, every control lies inside its parent, and no two
// controls side by side overlap. Texts are measured in the control's own font, so a
// longer translation, a larger font or a narrower control all show up here.

#include <string>
#include <vector>

#include <wx/string.h>
#include <wx/window.h>

namespace lumaret::test {

// Whether `text` fits `control` as the control draws it: a label by its lines (and
// each line shortened when the label shortens long lines), a button or a choice with
// the room around the text that the toolkit's theme gives such a control.
bool textFits(wxWindow* control, const wxString& text);

// The faults among the shown controls inside `window` (its children, and the children
// of plain panels among them), each told in one line; empty when there is none.
std::vector<std::string> layoutProblems(wxWindow* window);

// The shown controls that layoutProblems looks at (for checking the check itself).
std::vector<wxWindow*> checkedControls(wxWindow* window);

}  // namespace lumaret::test
