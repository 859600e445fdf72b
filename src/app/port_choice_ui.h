#pragma once
// The port choice every window with a serial port uses: filled from the system's port
// list, re-listed on every left press (a board plugged in meanwhile shows up when the
// user opens the list; the first entry is then selected), and a tooltip with the
// selected port's USB description and VID:PID when the system knows them.

#include <functional>
#include <string>
#include <vector>

#include <wx/choice.h>

#include "serial/port_list.h"

namespace lumaret {

class PortChoice final : public wxChoice {
public:
    using Lister = std::function<std::vector<PortInfo>()>;

    PortChoice(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
               const wxString& name = wxASCII_STR(wxChoiceNameStr), Lister lister = listSerialPorts);

    // Re-lists the ports and selects the first.
    void fillPorts();
    // The selected port's name; empty when none is selected.
    std::string selectedPort() const;

private:
    void showTooltip();

    Lister lister_;
    std::vector<std::string> tooltips_;  // per entry, in list order
};

}  // namespace lumaret
