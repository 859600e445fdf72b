#pragma once
// A pseudo-terminal pair for simulated boards: the board talks on the master side,
// the toolkit opens the slave path like any serial port.

#include <string>

namespace lumaret::sim {

class PtyPair {
public:
    PtyPair();  // throws std::system_error
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    int masterFd() const { return master_; }
    const std::string& slavePath() const { return slavePath_; }
    // Closes the master: the host side sees a hang-up, as when a board is unplugged.
    void closeMaster();

private:
    int master_ = -1;
    int slaveKeepAlive_ = -1;  // keeps the pty alive while the host closes and reopens
    std::string slavePath_;
};

}  // namespace lumaret::sim
