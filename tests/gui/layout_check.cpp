#include "layout_check.h"

#include <algorithm>
#include <sstream>

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/control.h>
#include <wx/panel.h>
#include <wx/stattext.h>

#include "widgets/controls_ui.h"

namespace lumaret::test {
namespace {

// Line ends at the end of a text draw nothing.
wxString drawnText(wxString text) {
    while (text.EndsWith("\n")) text.RemoveLast();
    return text;
}

// Nor do the spaces at the end of a label's lines.
wxString drawnLabelText(const wxString& text) {
    wxArrayString lines = wxSplit(drawnText(text), '\n', '\0');
    for (wxString& line : lines) line.Trim(true);
    return wxJoin(lines, '\n', '\0');
}

bool isLabel(wxWindow* w) { return dynamic_cast<wxStaticTextBase*>(w) != nullptr; }

bool shortensLines(wxWindow* label) {
    return isLabel(label) && label->HasFlag(wxST_ELLIPSIZE_START | wxST_ELLIPSIZE_MIDDLE | wxST_ELLIPSIZE_END);
}

// Plain panels only hold other controls; their children are checked as well.
bool isContainer(wxWindow* w) { return dynamic_cast<wxPanel*>(w) && !dynamic_cast<wxControl*>(w); }

// The room the theme puts around the text of a button or a choice: the natural size of
// a control of the same kind, border and font that holds a sample text, less the size
// of that text.
wxSize themePadding(wxWindow* control) {
    // Long enough that no smallest default size of the control hides the padding.
    const wxString sample = wxString('W', 30);
    wxControl* probe = nullptr;
    const long border = control->GetWindowStyleFlag() & wxBORDER_MASK;
    if (dynamic_cast<wxButton*>(control))
        probe = new wxButton(control->GetParent(), wxID_ANY, sample, {-200, -200}, wxDefaultSize, border);
    else
        probe = new wxChoice(control->GetParent(), wxID_ANY, {-200, -200}, wxDefaultSize, 1, &sample);
    probe->SetFont(control->GetFont());
    probe->InvalidateBestSize();
    const wxSize padding = probe->GetBestSize() - probe->GetTextExtent(sample);
    delete probe;
    return padding;
}

std::string describe(wxWindow* w) {
    std::ostringstream out;
    const wxRect r = w->GetRect();
    wxString text = w->GetLabel();
    if (auto* choice = dynamic_cast<wxChoice*>(w)) text = choice->GetStringSelection();
    text.Replace("\n", "\\n");
    out << wxString(w->GetClassInfo()->GetClassName()).utf8_string() << " \"" << text.utf8_string() << "\" at (" << r.x << "," << r.y
        << ") " << r.width << "x" << r.height;
    return out.str();
}

// Where a control draws: its whole rectangle, except for a label without a background
// of its own, which draws only its text and leaves the rest to what lies beneath.
wxRect footprint(wxWindow* w) {
    const wxRect r = w->GetRect();
    if (!isLabel(w) || w->UseBgCol()) return r;
    const wxSize text = textBlockExtent(w, drawnLabelText(static_cast<wxStaticTextBase*>(w)->GetLabelText()));
    const int width = std::min(text.x, r.width);
    int x = r.x;
    if (w->HasFlag(wxALIGN_RIGHT)) x = r.GetRight() + 1 - width;
    else if (w->HasFlag(wxALIGN_CENTRE_HORIZONTAL)) x = r.x + (r.width - width) / 2;
    return {x, r.y, std::max(width, 1), std::max(std::min(text.y, r.height), 1)};
}

void collect(wxWindow* parent, std::vector<wxWindow*>& out) {
    for (wxWindow* child : parent->GetChildren()) {
        if (!child->IsShown() || child->IsTopLevel()) continue;
        out.push_back(child);
        if (isContainer(child)) collect(child, out);
    }
}

void checkTexts(wxWindow* w, std::vector<std::string>& problems) {
    std::vector<wxString> texts;
    if (auto* label = dynamic_cast<wxStaticTextBase*>(w)) texts.push_back(label->GetLabelText());
    else if (auto* choice = dynamic_cast<wxChoice*>(w))
        for (unsigned i = 0; i < choice->GetCount(); ++i) texts.push_back(choice->GetString(i));
    else if (auto* button = dynamic_cast<wxButton*>(w)) texts.push_back(button->GetLabelText());
    for (const wxString& text : texts)
        if (!textFits(w, text))
            problems.push_back(describe(w) + ": the text \"" + drawnText(text).utf8_string() + "\" does not fit");
}

}  // namespace

bool textFits(wxWindow* control, const wxString& text) {
    const wxString drawn = isLabel(control) ? drawnLabelText(text) : drawnText(text);
    if (drawn.empty()) return true;
    const wxSize need = textBlockExtent(control, drawn);
    const wxSize room = control->GetClientSize();
    if (isLabel(control)) return need.y <= room.y && (shortensLines(control) || need.x <= room.x);
    const wxSize padding = themePadding(control);
    return need.x + padding.x <= control->GetSize().x && need.y + padding.y <= control->GetSize().y;
}

std::vector<wxWindow*> checkedControls(wxWindow* window) {
    std::vector<wxWindow*> controls;
    collect(window, controls);
    return controls;
}

std::vector<std::string> layoutProblems(wxWindow* window) {
    std::vector<std::string> problems;
    for (wxWindow* w : checkedControls(window)) {
        checkTexts(w, problems);
        wxWindow* parent = w->GetParent();
        if (!wxRect(parent->GetClientSize()).Contains(w->GetRect()))
            problems.push_back(describe(w) + ": reaches out of its parent (" +
                               std::to_string(parent->GetClientSize().x) + "x" +
                               std::to_string(parent->GetClientSize().y) + ")");
    }
    // Siblings only: a control lies over its own parent by design.
    std::vector<wxWindow*> parents = {window};
    for (wxWindow* w : checkedControls(window))
        if (isContainer(w)) parents.push_back(w);
    for (wxWindow* parent : parents) {
        std::vector<wxWindow*> siblings;
        for (wxWindow* child : parent->GetChildren())
            if (child->IsShown() && !child->IsTopLevel()) siblings.push_back(child);
        for (std::size_t i = 0; i < siblings.size(); ++i)
            for (std::size_t j = i + 1; j < siblings.size(); ++j)
                if (footprint(siblings[i]).Intersects(footprint(siblings[j])))
                    problems.push_back(describe(siblings[i]) + " overlaps " + describe(siblings[j]));
    }
    return problems;
}

}  // namespace lumaret::test
