#pragma once
// Auto-start: each panel bound to a USB socket starts its board's sequence by itself
// when a board appears in that socket, and clears for the next board when the board
// leaves after its verdict; a board that leaves before it gets its line at once. The
// panels run apart: a board in socket 2 never waits for socket 1. The owner polls the
// station on its UI thread every kAutoPoll.

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "factory/panel_sequence.h"

namespace lumaret {

inline constexpr std::chrono::milliseconds kAutoPoll{250};

class AutoStation {
public:
    using Sockets = std::array<std::optional<std::string>, kFactoryPanels>;
    // The device behind a socket now, nullopt when the socket is empty.
    using SocketLookup = std::function<std::optional<std::string>(const std::string& socket)>;

    // Panel k+1 is bound to sockets[k] (none: the panel stays idle). `run` is what every
    // board of this station is given. Nothing starts before the first poll.
    AutoStation(std::shared_ptr<PanelSequence> sequence, FactoryRun run, Sockets sockets, SocketLookup lookup);

    // Looks at every bound socket once: a board that appeared starts its panel, one that
    // left ends or clears it. (UI)
    void poll();

    // The device of panel num's board at the last poll (for its delayed write).
    std::optional<std::string> portOf(int num) const;
    const Sockets& sockets() const { return sockets_; }
    const FactoryRun& run() const { return run_; }
    // Panels bound to a socket.
    int boundPanels() const;

private:
    std::shared_ptr<PanelSequence> sequence_;
    FactoryRun run_;
    Sockets sockets_;
    SocketLookup lookup_;
    std::array<std::optional<std::string>, kFactoryPanels> present_{};  // device at the last poll
    std::array<bool, kFactoryPanels> started_{};  // that board's sequence has begun
};

}  // namespace lumaret
