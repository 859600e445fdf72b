#include "widgets/link_controls_ui.h"

#include "widgets/controls_ui.h"
#include "widgets/i18n_ui.h"
#include "widgets/port_failure_ui.h"
#include "output/output.h"
#include "serial/serial_error.h"

namespace lumaret {

LinkControls::LinkControls(wxWindow* parent, const wxColour& labelBackground) {
    choice_Com1 = new PortChoice(parent, 6, wxDefaultPosition, wxDefaultSize, "choice_ComPort");
    // Made after the choice: its text sits level with the choice wherever the window puts them.
    staticText_Com1 = makeSideLabel(parent, tr("COM: "), wxDefaultPosition, wxDefaultSize, palette::white,
                                    labelBackground, choice_Com1);
    staticText_Com1->SetName("staticText_ComPort");
    button_status1 = makeFlatButton(parent, tr("连接"), wxDefaultPosition, wxDefaultSize, palette::action);
    button_stop = makeFlatButton(parent, tr("断开"), wxDefaultPosition, wxDefaultSize, palette::red);
    button_stop->Hide();
}

void LinkControls::showConnected(bool connected) {
    button_status1->Show(!connected);
    button_stop->Show(connected);
    if (wxWindow* parent = button_stop->GetParent()) parent->Layout();
}

std::optional<Message> LinkControls::toggle(BoardLink& link, const std::string& firstLine,
                                            const std::function<void()>& beforeConnect) {
    if (link.isOpen()) {
        try {
            link.disconnect();
        } catch (const std::exception& e) {
            outLine(e.what());
        }
        showConnected(false);
        return std::nullopt;
    }
    const std::string port = selectedPort();
    std::optional<Message> failure;
    try {
        if (port.empty()) throw SerialError("no port selected");
        if (beforeConnect) beforeConnect();
        link.connect(port, firstLine);
        showConnected(true);
        return std::nullopt;
    } catch (const std::exception& e) {
        // No port chosen: the choice shows it already. Otherwise say which port and why.
        if (!port.empty()) failure = portFailureMessage(port, e);
    }
    try {
        link.disconnect();
    } catch (const std::exception& e) {
        outLine(e.what());
    }
    showConnected(false);
    return failure;
}

}  // namespace lumaret
