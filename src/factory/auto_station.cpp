#include "factory/auto_station.h"

#include <utility>

namespace lumaret {

AutoStation::AutoStation(std::shared_ptr<PanelSequence> sequence, FactoryRun run, Sockets sockets,
                         SocketLookup lookup)
    : sequence_(std::move(sequence)), run_(std::move(run)), sockets_(std::move(sockets)), lookup_(std::move(lookup)) {
    run_.autoStart = true;
    sequence_->setPresence([sockets = sockets_, lookup = lookup_](int num) {
        return num >= 1 && num <= kFactoryPanels && sockets[num - 1] && lookup(*sockets[num - 1]).has_value();
    });
}

void AutoStation::poll() {
    for (int num = 1; num <= kFactoryPanels; ++num) {
        const auto& socket = sockets_[num - 1];
        if (!socket) continue;
        const std::optional<std::string> device = lookup_(*socket);
        auto& present = present_[num - 1];
        bool& started = started_[num - 1];
        // Gone, or back between two polls under another device name: the board that was
        // there left.
        if (present && device != present) {
            sequence_->unplugged(num);
            started = false;
        }
        present = device;
        // A start refused now (the last board's job still ending) is tried at the next poll.
        if (device && !started) started = sequence_->startPanel(num, run_, *device);
    }
}

std::optional<std::string> AutoStation::portOf(int num) const {
    if (num < 1 || num > kFactoryPanels) return std::nullopt;
    return present_[num - 1];
}

int AutoStation::boundPanels() const {
    int bound = 0;
    for (const auto& socket : sockets_) bound += socket ? 1 : 0;
    return bound;
}

}  // namespace lumaret
