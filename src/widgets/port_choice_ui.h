#pragma once
// The port choice every window with a serial port uses: filled from the system's port
// list, re-listed on every left press (a board plugged in meanwhile shows up when the
// user opens the list; the first entry is then selected), and a tooltip with the
// selected port's whole name and, when the system knows them, its USB description and
// VID:PID. The entries show the ports' short names ("ttyUSB0" for "/dev/ttyUSB0"),
// which fit the narrow choice; the whole name is what the window opens. The factory
// window's panels 2 to 4 neither re-list on a press nor select anything when built.
// Below the ports stand notes on USB serial adapters plugged in without a driver
// ("CH340 adapter found without a driver: ..."): no port, so choosing one selects none.

#include <functional>
#include <string>
#include <vector>

#include <wx/choice.h>

#include "serial/port_list.h"
#include "text/message.h"

namespace lumaret {

struct PortChoiceOptions {
    bool relistOnPress = true;
    bool selectFirst = true;                         // when built
    const std::vector<PortInfo>* initial = nullptr;  // a list already read, instead of the lister's
};

class PortChoice final : public wxChoice {
public:
    using Lister = std::function<std::vector<PortInfo>()>;
    using Options = PortChoiceOptions;

    PortChoice(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
               const wxString& name = wxASCII_STR(wxChoiceNameStr), Lister lister = listSerialPorts,
               Options options = {});

    using NoteLister = std::function<std::vector<Message>()>;
    // Where the notes below the ports come from (at first: the adapters this system has
    // without a driver); takes effect at the next listing.
    void setNotes(NoteLister notes) { notes_ = std::move(notes); }

    // Re-lists the ports and selects the first.
    void fillPorts();
    // Shows `ports` (a list read once for several choices) and selects entry `select`
    // when there is one; otherwise nothing is selected.
    void setPorts(const std::vector<PortInfo>& ports, int select);
    // The selected port's whole name; empty when none or a note is selected.
    std::string selectedPort() const;
    // Selects the port of this whole name; false when the list has no such port.
    bool selectPort(const std::string& name);
    // The entry of the port of this whole name, or wxNOT_FOUND.
    int findPort(const std::string& name) const;

private:
    void showTooltip();

    Lister lister_;
    NoteLister notes_;
    std::vector<std::string> names_;     // whole names, in list order
    std::vector<std::string> tooltips_;  // per entry, in list order
};

}  // namespace lumaret
