#pragma once
// A simulated Grbl board with the Wi-Fi commands of its ESP32 firmware, on the master
// side of a pseudo-terminal. The toolkit opens portPath() like any serial port.
//
// Answers, each line ended by "\r\n":
//   "?"            a status report and "ok"
//   "$$"           every setting as "$N=V" (the 34 the toolkit knows and a few more), "ok"
//   "$N=V"         "ok", or "error:N" when configured for that key (unknown key: error:3)
//   "[ESP111]"     the board's address and "ok" (its access-point address when not joined)
//   "[ESPnnn]..."  "ok" once stored (store delay as for settings), or "error:N" when
//                  configured for "[ESPnnn]"; "error:1" for each when espCommands is off
//   anything else  "ok"
// Misbehaviour on request: answers in small pieces cut mid-line, silence, bytes above
// 127 mixed in, a hang-up (the master is closed, as when the board is unplugged), and a
// delay per stored setting during which input is dropped (as boards do while storing).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/pty_pair.h"

namespace lumaret::sim {

struct GrblSimOptions {
    bool joined = true;                    // [ESP111]: station address, else the access-point one
    std::string stationAddress = "192.168.1.57";
    std::map<std::string, int> errors;     // key ("$0", "[ESP101]") -> error number answered to it
    std::size_t chunkSize = 0;             // 0: each answer in one write; else pieces of this size
    std::chrono::milliseconds chunkPause{3};
    bool silent = false;                   // read and record, never answer
    bool highBytes = false;                // put bytes above 127 into every answer
    std::chrono::milliseconds storeDelay{0};  // per stored setting; input meanwhile is lost
    // The ESP32 firmware's Wi-Fi commands. Without them the board is plain Grbl 1.1,
    // which reads a "[ESP…]" line as G-code without a command letter: "error:1".
    bool espCommands = true;
};

class GrblSim {
public:
    static constexpr const char* kAccessPointAddress = "192.168.4.1";

    explicit GrblSim(GrblSimOptions options = {});
    ~GrblSim();
    GrblSim(const GrblSim&) = delete;
    GrblSim& operator=(const GrblSim&) = delete;

    const std::string& portPath() const { return pty_.slavePath(); }

    // Every line received so far (line ends removed), in order.
    std::vector<std::string> received() const;
    // Waits until at least `count` lines were received; false when `timeout` passed.
    bool waitForLines(std::size_t count, std::chrono::milliseconds timeout) const;
    // Bytes lost while storing (received during a store delay).
    std::size_t droppedBytes() const;

    std::map<std::string, std::string> settings() const;
    void setSetting(const std::string& key, const std::string& value);
    void setError(const std::string& key, int error);  // 0 removes
    void setSilent(bool silent);
    void setJoined(bool joined);

    // The Wi-Fi name last given with [ESP100] (the password is not kept).
    std::string wifiName() const;

    // Closes the master side: the host sees the device vanish. Idempotent.
    void hangUp();

    // The default settings the board starts with, in "$$" order.
    static std::vector<std::pair<std::string, std::string>> defaultSettings();

private:
    void run();
    // True when the board stored a setting and lost what else had arrived meanwhile.
    bool handleLine(const std::string& line);
    void answer(const std::string& text);
    // The answer to a "[ESP…]" line (mutex held); sets `storeDelay` when it stores.
    std::string espAnswer(const std::string& line, std::chrono::milliseconds& storeDelay);

    PtyPair pty_;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    GrblSimOptions options_;
    std::vector<std::pair<std::string, std::string>> settings_;
    std::vector<std::string> received_;
    std::string wifiName_;
    std::size_t dropped_ = 0;
    bool stopping_ = false;
    bool hungUp_ = false;

    std::thread thread_;
};

}  // namespace lumaret::sim
