#include "boardlink/link_controls_ui.h"

#include "app/controls_ui.h"
#include "app/i18n_ui.h"
#include "output/output.h"
#include "serial/port_list.h"

namespace lumaret {

LinkControls::LinkControls(wxWindow* parent, const wxColour& labelBackground) {
    staticText_Com1 = makeLabel(parent, tr("COM: "), wxDefaultPosition, wxDefaultSize, palette::white,
                                labelBackground);
    staticText_Com1->SetName("staticText_ComPort");
    choice_Com1 = new wxChoice(parent, 6, wxDefaultPosition, wxDefaultSize, 0, nullptr, 0, wxDefaultValidator,
                               "choice_ComPort");
    button_status1 = makeFlatButton(parent, tr("连接"), wxDefaultPosition, wxDefaultSize, palette::action);
    button_stop = makeFlatButton(parent, tr("断开"), wxDefaultPosition, wxDefaultSize, palette::red);
    button_stop->Hide();

    fillPorts();
    // refresh_serial_ports: re-list on every press; the choice then opens as usual.
    choice_Com1->Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent& event) {
        fillPorts();
        event.Skip();
    });
    // OnChoice_ComPortChoice: nothing beyond the usual handling.
    choice_Com1->Bind(wxEVT_CHOICE, [](wxCommandEvent& event) { event.Skip(); });
}

void LinkControls::fillPorts() {
    choice_Com1->Clear();
    for (auto& name : serialPortNames()) choice_Com1->Append(u8(name));
    if (choice_Com1->GetCount() > 0) choice_Com1->SetSelection(0);
}

std::string LinkControls::selectedPort() const {
    int at = choice_Com1->GetSelection();
    return at == wxNOT_FOUND ? std::string() : toUtf8(choice_Com1->GetString(static_cast<unsigned>(at)));
}

void LinkControls::showConnected(bool connected) {
    button_status1->Show(!connected);
    button_stop->Show(connected);
    if (wxWindow* parent = button_stop->GetParent()) parent->Layout();
}

void LinkControls::toggle(BoardLink& link, const std::string& firstLine, const std::function<void()>& beforeConnect) {
    if (link.isOpen()) {
        try {
            link.disconnect();
        } catch (const std::exception& e) {
            outLine(e.what());
        }
        showConnected(false);
        return;
    }
    try {
        if (beforeConnect) beforeConnect();
        link.connect(selectedPort(), firstLine);
        showConnected(true);
    } catch (const std::exception&) {
        // No port, a port that is gone or busy: the window just stays disconnected.
        try {
            link.disconnect();
        } catch (const std::exception& e) {
            outLine(e.what());
        }
        showConnected(false);
    }
}

}  // namespace lumaret
