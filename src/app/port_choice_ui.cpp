#include "app/port_choice_ui.h"

#include <wx/tooltip.h>

#include "app/i18n_ui.h"

namespace lumaret {

PortChoice::PortChoice(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                       const wxString& name, Lister lister)
    : wxChoice(parent, id, pos, size, 0, nullptr, 0, wxDefaultValidator, name), lister_(std::move(lister)) {
    fillPorts();
    Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent& event) {
        fillPorts();
        event.Skip();  // the list still opens
    });
    Bind(wxEVT_CHOICE, [this](wxCommandEvent& event) {
        showTooltip();
        event.Skip();
    });
}

void PortChoice::fillPorts() {
    Clear();
    tooltips_.clear();
    for (const PortInfo& port : lister_()) {
        Append(u8(port.name));
        tooltips_.push_back(port.tooltip());
    }
    if (!IsEmpty()) SetSelection(0);
    showTooltip();
}

std::string PortChoice::selectedPort() const {
    const int at = GetSelection();
    return at == wxNOT_FOUND ? std::string() : toUtf8(GetString(static_cast<unsigned>(at)));
}

void PortChoice::showTooltip() {
    const int sel = GetSelection();
    const bool known = sel != wxNOT_FOUND && static_cast<std::size_t>(sel) < tooltips_.size() &&
                       !tooltips_[static_cast<std::size_t>(sel)].empty();
    if (known) SetToolTip(u8(tooltips_[static_cast<std::size_t>(sel)]));
    else UnsetToolTip();
}

}  // namespace lumaret
