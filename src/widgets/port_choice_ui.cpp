#include "widgets/port_choice_ui.h"

#include <wx/tooltip.h>

#include "widgets/i18n_ui.h"
#include "serial/port_name.h"
#include "serial/usb_adapters.h"
#include "widgets/message_ui.h"

namespace lumaret {
namespace {

std::vector<Message> driverlessNotes() {
    std::vector<Message> notes;
    for (const AdapterWithoutDriver& found : driverlessAdapters()) notes.push_back(describeAdapterWithoutDriver(found));
    return notes;
}

}  // namespace

PortChoice::PortChoice(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                       const wxString& name, Lister lister, Options options)
    : wxChoice(parent, id, pos, size, 0, nullptr, 0, wxDefaultValidator, name),
      lister_(std::move(lister)),
      notes_(driverlessNotes) {
    setPorts(options.initial ? *options.initial : lister_(), options.selectFirst ? 0 : wxNOT_FOUND);
    if (options.relistOnPress) {
        Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent& event) {
            fillPorts();
            event.Skip();  // the list still opens
        });
    }
    Bind(wxEVT_CHOICE, [this](wxCommandEvent& event) {
        showTooltip();
        event.Skip();
    });
}

void PortChoice::fillPorts() { setPorts(lister_(), 0); }

void PortChoice::setPorts(const std::vector<PortInfo>& ports, int select) {
    Clear();
    names_.clear();
    tooltips_.clear();
    for (const PortInfo& port : ports) {
        names_.push_back(port.name);
        const std::string usb = port.tooltip();
        tooltips_.push_back(usb.empty() ? port.name : port.name + "\n" + usb);
    }
    for (const std::string& shown : portShortNames(names_)) Append(u8(shown));
    for (const Message& note : notes_()) {
        const wxString text = render(note);
        names_.emplace_back();  // no port behind it
        tooltips_.push_back(toUtf8(text));
        Append(text);
    }
    if (select >= 0 && static_cast<unsigned>(select) < GetCount()) SetSelection(select);
    showTooltip();
}

std::string PortChoice::selectedPort() const {
    const int at = GetSelection();
    return at == wxNOT_FOUND || static_cast<std::size_t>(at) >= names_.size() ? std::string()
                                                                              : names_[static_cast<std::size_t>(at)];
}

int PortChoice::findPort(const std::string& name) const {
    for (std::size_t i = 0; i < names_.size(); ++i)
        if (!name.empty() && names_[i] == name) return static_cast<int>(i);
    return wxNOT_FOUND;
}

bool PortChoice::selectPort(const std::string& name) {
    const int at = findPort(name);
    if (at == wxNOT_FOUND) return false;
    SetSelection(at);
    showTooltip();
    return true;
}

void PortChoice::showTooltip() {
    const int sel = GetSelection();
    const bool known = sel != wxNOT_FOUND && static_cast<std::size_t>(sel) < tooltips_.size() &&
                       !tooltips_[static_cast<std::size_t>(sel)].empty();
    if (known) SetToolTip(u8(tooltips_[static_cast<std::size_t>(sel)]));
    else UnsetToolTip();
}

}  // namespace lumaret
