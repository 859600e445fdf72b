#include "widgets/port_failure_ui.h"

#include "serial/port_open_text.h"
#include "widgets/dialogs_ui.h"
#include "widgets/frame_scaffold_ui.h"
#include "widgets/message_ui.h"

namespace lumaret {
namespace {

Message failureMessage(const std::string& port, const PortOpenFailure* why, const std::string& systemText) {
    Message message{{"无法打开串口 ", true}, {port, false}};
    if (!why) {
        message.push_back({"\n" + systemText, false});
        return message;
    }
    const PortOpenText text = describeOpenFailure(*why);
    message.push_back({"\n", false});
    message.insert(message.end(), text.reason.begin(), text.reason.end());
    if (!text.hint.empty()) {
        message.push_back({"\n", false});
        message.insert(message.end(), text.hint.begin(), text.hint.end());
    }
    return message;
}

}  // namespace

Message portFailureMessage(const std::string& port, const std::exception& error) {
    const auto* serial = dynamic_cast<const SerialError*>(&error);
    return failureMessage(port, serial ? serial->openFailure() : nullptr, error.what());
}

std::function<void(const FlashResult&)> portFailureBox(std::shared_ptr<Liveness> life, wxWindow* window,
                                                      wxString caption) {
    // Called on the worker's thread: only UTF-8 copies cross over.
    return [life, window, title = toUtf8(caption)](const FlashResult& end) {
        if (!end.openFailure) return;
        postToUi(life, [window, title, why = end.openFailure] {
            dialogs().showMessage(window, render(failureMessage(why->port, why.get(), {})), u8(title));
        });
    };
}

}  // namespace lumaret
