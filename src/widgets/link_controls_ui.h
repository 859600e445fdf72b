#pragma once
// The link controls both board windows share: "COM: ", the port choice, and the
// connect toggle made of "连接" and "断开" (exactly one shown). Each window places them
// (fixed positions or a sizer row) and keeps its own BoardLink; this class holds the
// behaviour written once: filling the choice, re-listing on a mouse press, and the
// connect/disconnect steps with their failure handling.

#include <functional>
#include <string>

#include <wx/button.h>
#include <wx/stattext.h>

#include "widgets/port_choice_ui.h"
#include "boardlink/board_link.h"

namespace lumaret {

class LinkControls {
public:
    // Creates the controls as children of `parent` with default places; the window
    // positions them. `labelBackground` is the label's background colour.
    LinkControls(wxWindow* parent, const wxColour& labelBackground);

    wxStaticTextBase* staticText_Com1;
    PortChoice* choice_Com1;
    wxButton* button_status1;  // "连接"
    wxButton* button_stop;     // "断开"

    void fillPorts() { choice_Com1->fillPorts(); }
    std::string selectedPort() const { return choice_Com1->selectedPort(); }

    // "断开" while connected, "连接" otherwise.
    void showConnected(bool connected);

    // The connect toggle. Disconnects an open link; otherwise runs `beforeConnect`,
    // connects to the chosen port and sends `firstLine`. A failed connect leaves the
    // link closed without a message; a failure while closing is written to the output.
    void toggle(BoardLink& link, const std::string& firstLine, const std::function<void()>& beforeConnect = {});
};

}  // namespace lumaret
