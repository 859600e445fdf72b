#pragma once
// A simulated Grbl 1.1 board with the Wi-Fi commands of its ESP32 firmware, on the
// master side of a pseudo-terminal. The toolkit opens portPath() like any serial port.
//
// As the firmware does, each line ended by "\r\n":
//   "?" anywhere   a status report at once; "!" feed hold, "~" cycle start. Real-time
//                  commands are picked out of the input wherever they come, inside a
//                  line too: the line goes on without them (received() keeps the bytes
//                  as sent)
//   Ctrl-X         a reset: the line so far is dropped, then the banner
//                  "Grbl 1.1h ['$' for help]" (and "[MSG:'$H'|'$X' to unlock]" when homing
//                  is on, which starts the board in its alarm state)
//   "$$"           Grbl 1.1's settings in its order and print form ("$0=10", "$11=0.010",
//                  "$30=1000"), then "ok"; no $28, with $32 (laser mode)
//   "$N=V"         "ok" and stored, or Grbl's refusal: error:2 (no number), error:3 (no such
//                  setting, junk after the number, an exponent), error:4 (negative),
//                  error:6 ($0 below 3), error:10 ($20=1 while $22=0); "$22=0" also turns
//                  soft limits off; byte settings keep the whole part modulo 256
//   "$I"           the build info: "[VER:1.1h.20190825:<build string>]", "[OPT:V,15,128]", "ok";
//                  "$I=TEXT" stores the build string (as the line came: blanks out, letters raised)
//   "$X"           leaves the alarm state; "$" the help line; other "$" commands "ok"
//   "[ESP111]"     the board's address and "ok" (its access-point address when not joined)
//   "[ESPnnn]..."  "ok" once stored (store delay as for settings), or "error:N" when
//                  configured for "[ESPnnn]"; "error:1" for each when espCommands is off
//   an empty line  "ok"; G-code "ok" (error:9 in the alarm state)
// Blanks are dropped and letters raised as the firmware does; a line over 79 characters
// gives error:11.
// Misbehaviour on request: answers in small pieces cut mid-line, silence, bytes above
// 127 mixed in, a hang-up (the master is closed, as when the board is unplugged), a
// delay per stored setting during which input is dropped (as boards do while storing),
// and a reset each time the port is opened (as boards whose reset follows the port).
// A board without stored settings (freshly flashed) prints at its first start, as Grbl
// 1.1h does: "error:7", the whole settings list (its defaults, now stored), the banner.
// Output written while no host has the port open waits for the next one (a pty keeps it).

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
    // Settings of the board's own beyond Grbl's (a vendor's "$28", say): listed by "$$" in
    // key order and stored as given (any number not below 0).
    std::vector<std::pair<std::string, std::string>> extraSettings;
    // Resets whenever the host opens the port: input is lost while it starts (bootTime),
    // then it prints its banner. (Linux: the open is seen through inotify.)
    bool resetOnOpen = false;
    std::chrono::milliseconds bootTime{150};
    // The ESP32 firmware's Wi-Fi commands. Without them the board is plain Grbl 1.1,
    // which reads a "[ESP…]" line as G-code without a command letter: "error:1".
    bool espCommands = true;
    // No stored settings: the first start (the first port open with resetOnOpen, else
    // power-up when the simulator starts) prints "error:7", the settings and the banner.
    bool noStoredSettings = false;
    // The user's build string "$I" shows on its version line ("$I=TEXT" stores another).
    std::string buildInfo;
    // Grbl 1.1, or its successor that keeps its configuration in a YAML file: its own
    // banner and "$I" lines, "$CD" ("$Config/Dump") prints the YAML, "$$" lists only
    // the few Grbl numbers it still maps, and it stores none of them.
    enum class Firmware { Grbl, FluidNC };
    Firmware firmware = Firmware::Grbl;
    // Hangs up instead of answering the `nth` line that reads `line` (a board unplugged
    // just as it got that line).
    struct HangUpOn {
        std::string line;
        int nth = 0;  // 0: never
    } hangUpOn;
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

    // Every setting as "$$" prints it.
    std::map<std::string, std::string> settings() const;
    // Stores a value as the board would (no checks); a key Grbl lacks becomes an extra one.
    void setSetting(const std::string& key, const std::string& value);
    void setError(const std::string& key, int error);  // 0 removes
    void setSilent(bool silent);
    void setJoined(bool joined);

    // The Wi-Fi name last given with [ESP100] (the password is not kept) as the board
    // stored it (real-time characters taken out).
    std::string wifiName() const;
    // The real-time commands acted on so far ("?", "!", "~"), in order.
    std::string realtimeCommands() const;
    // In feed hold ("!" came and no "~" after it).
    bool held() const;

    // Closes the master side: the host sees the device vanish. Idempotent.
    void hangUp();

    // Resets (as Ctrl-X does): the banner follows.
    void reset();
    // Resets done so far (Ctrl-X, port opens, reset()).
    int resets() const;

    // The default settings the board starts with, in "$$" order (those of a laser engraver).
    static std::vector<std::pair<std::string, std::string>> defaultSettings();
    static constexpr const char* kBanner = "Grbl 1.1h ['$' for help]";
    static constexpr const char* kFluidBanner = "Grbl 3.7 [FluidNC v3.7.8 (noradio) '$' for help]";
    // The configuration a FluidNC board prints for "$CD" (lines end with "\n").
    static std::string fluidConfig();
    // The Grbl numbers a FluidNC board still lists for "$$".
    static bool fluidListsSetting(int number);

private:
    void run();
    // The bytes the host sent: real-time commands at once, lines when complete.
    // `sent` collects the line as it came (for received()).
    void takeInput(const char* bytes, std::size_t size, std::string& pending, std::string& sent);
    // True when the board stored a setting and lost what else had arrived meanwhile.
    // `raw` is the line as it came, real-time characters included.
    bool handleLine(const std::string& line, const std::string& raw);
    // Under the lock: the answer to one line; sets `storeDelay` when it stores.
    std::string answerLine(const std::string& raw, std::chrono::milliseconds& storeDelay);
    // Under the lock: Grbl's store of one setting; 0 or the error number.
    int store(const std::string& name, const std::string& value);
    std::string listSettings() const;
    std::string startText();  // under the lock: the banner, and the alarm note with homing on
    // Under the lock: a hard start's output ("error:7" and the list first when fresh).
    std::string powerUpText();
    std::string statusReport() const;
    void answer(const std::string& text);
    // The answer to a "[ESP…]" line (mutex held); sets `storeDelay` when it stores.
    std::string espAnswer(const std::string& line, std::chrono::milliseconds& storeDelay);

    PtyPair pty_;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    int openWatch_ = -1;  // inotify on the port path (resetOnOpen)

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    GrblSimOptions options_;
    std::map<int, double> values_;  // Grbl's own settings by number
    std::vector<std::pair<std::string, std::string>> extras_;
    bool alarm_ = false;
    bool hold_ = false;
    bool fresh_ = false;  // no settings stored yet
    std::string realtime_;
    int resets_ = 0;
    bool resetWanted_ = false;  // reset() from another thread, done by the board's thread
    std::vector<std::string> received_;
    std::string wifiName_;
    std::string buildInfo_;
    int hangUpMatches_ = 0;  // lines seen so far that match options_.hangUpOn
    std::size_t dropped_ = 0;
    bool stopping_ = false;
    bool hungUp_ = false;

    std::thread thread_;
};

}  // namespace lumaret::sim
