#pragma once
// Reading all settings ("$$") from a board that may not answer at once: the request is
// sent again when the board's start-up banner arrives (it was reset, as many boards are
// when their port opens, and lost the request), when the board stays silent for a
// while, or when one request has gone unanswered too long while the board talks of
// other things; after a few requests the reader gives up. The same rules serve the
// parameter window (on a timer) and the command line (in a loop).

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "boardlink/link_answers.h"
#include "boardlink/settings_table.h"
#include "boardlink/settings_writer.h"

namespace lumaret {

class BoardLink;

class SettingsReadWatch {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kSilence{1500};
    static constexpr std::chrono::milliseconds kTryLimit{5000};
    static constexpr int kTries = 3;  // requests in all

    enum class Step { Wait, AskAgain, GiveUp };

    // The first request went out; `bytesSeen` is the collector's count at that moment.
    void start(Clock::time_point now, std::size_t bytesSeen);
    // Called now and then: a silence or an over-long try asks again.
    Step tick(Clock::time_point now, std::size_t bytesSeen);
    // The board's banner came while reading.
    Step banner(Clock::time_point now);
    // A report came without "$0" (not ours, or cut short).
    Step incomplete(Clock::time_point now) { return next(now); }
    int tries() const { return tries_; }

private:
    Step next(Clock::time_point now);

    int tries_ = 0;
    std::size_t seen_ = 0;
    Clock::time_point heard_;
    Clock::time_point asked_;
};

// A board's settings over one link, for the command line: connect, read, write. The
// reader thread feeds both collectors; waits are bounded.
class SettingsSession {
public:
    // Opens the port and, unless told not to, asks for the settings at once (throws
    // SerialError as BoardLink does).
    explicit SettingsSession(const std::string& portName, bool askSettings = true);
    ~SettingsSession();
    SettingsSession(const SettingsSession&) = delete;
    SettingsSession& operator=(const SettingsSession&) = delete;

    // All settings, or nothing when the board sent no whole report after every
    // request. Throws SerialError when the port fails.
    std::optional<SettingsAnswer> read();
    // The board said at start-up that it had no stored settings and restored its
    // defaults (seen during a read).
    bool restoredDefaults() const;
    // The last read that gave up had seen a report without "$0".
    bool lastReadIncomplete() const { return lastIncomplete_; }
    // The write of the window (one line at a time, refusals tried once more).
    WriteOutcome write(const std::vector<WriteStep>& steps, std::chrono::milliseconds answerTimeout);
    // Sends `line` ("$I\n", "$CD\n") and returns the lines of its answer, or nothing when
    // no whole answer came within `timeout` (asked again once after a banner). Throws
    // SerialError when the port fails. Not while a read or a write is under way.
    std::optional<ReplyCollector::Reply> request(const std::string& line, std::chrono::milliseconds timeout);

private:
    struct Shared;
    // Until nothing arrived for a moment (bounded).
    void waitForQuiet(std::unique_lock<std::mutex>& lock);
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<BoardLink> link_;
    bool lastIncomplete_ = false;
};

}  // namespace lumaret
