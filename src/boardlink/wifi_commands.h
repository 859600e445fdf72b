#pragma once
// The command lines that make the board join a Wi-Fi network as a station, sent one at
// a time: the firmware stores each setting before it reads on, so every line waits for
// its "ok" or "error:N" before the next one goes out.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "boardlink/link_answers.h"
#include "boardlink/settings_table.h"
#include "boardlink/settings_writer.h"

namespace lumaret {

// How long each answer may take. Switching the radio on makes the firmware try to join
// the network before it answers, which takes several seconds.
struct WifiTimeouts {
    std::chrono::milliseconds answer{5000};
    std::chrono::milliseconds radioOn{30000};
    std::chrono::milliseconds address{10000};  // the wait for the answer to "[ESP111]"
};

struct WifiCommand {
    std::string command;  // "[ESP101]": what messages name (never the value: it may be the password)
    std::string line;     // the whole line, "\n" included
    bool radioOn = false;  // answered only after the firmware tried to join
};

// Name, password, station mode, port 8080, radio on: the five lines, in this order.
std::vector<WifiCommand> wifiJoinCommands(std::string_view name, std::string_view password);

// The line that asks for the board's address.
constexpr std::string_view kGetIpLine = "[ESP111]\n";

struct WifiSendOutcome {
    enum class Kind {
        AllOk,         // every line answered "ok"
        NotSupported,  // the firmware does not know the [ESP…] commands
        Refused,       // a line answered "error:N"
        NoAnswer,      // a line got no answer in time
        SendFailed,    // the port failed while writing a line
        Stopped,       // the link was closed (or the window asked to stop)
    };
    Kind kind = Kind::AllOk;
    std::string command;  // the line that failed
    int error = 0;        // N of "error:N" (-1 when the board gave no number)
    std::string detail;   // the port's error text (SendFailed)
};

// Runs on a worker. `waiter` is fed by the link's reader; cancel() on it ends a wait
// at once. Stops at the first line that fails: the later lines would switch the board
// to a network it was not given.
WifiSendOutcome sendWifiCommands(const std::vector<WifiCommand>& commands, const SendLine& send, AckWaiter& waiter,
                                 const WifiTimeouts& timeouts);

// An answer that says the firmware does not know the command at all: Grbl reads a
// line that starts with "[" as G-code and finds no command letter (error:1); some
// firmware answers "unsupported command" (error:20).
bool isUnknownCommandError(int error);

// What the window shows: nothing after AllOk, SendFailed (its text goes to the console)
// and Stopped.
std::optional<Message> describeWifiSendOutcome(const WifiSendOutcome& outcome);

// What the window shows when the wait for the address ends without one: `refusal`
// holds the board's "error:N", or nothing when the time was up.
Message describeIpFailure(std::optional<int> refusal);

}  // namespace lumaret
