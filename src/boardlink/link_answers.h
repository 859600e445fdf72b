#pragma once
// Answer collectors fed by a link's reader thread. Each is shared (shared_ptr) between
// the window, which arms it on the UI thread, and the reader, which feeds it chunks.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "boardlink/grbl_errors.h"
#include "boardlink/settings_table.h"

namespace lumaret {

// What ended the wait for the board's address: the address, or the board's refusal
// of "[ESP111]" (an "error:N" line).
struct IpReply {
    std::string address;  // empty when refused
    int error = 0;        // N of "error:N" (-1 when the board gave no number)
    bool refused() const { return address.empty(); }
};

// The Wi-Fi window's wait for the board's address (`isGettingIP`, `recvString`).
// Only the piece after the last "\r\n" is kept: each chunk is looked at once, so the
// cost per chunk and the memory held do not grow with what the board sent before.
class IpAnswer {
public:
    // A piece longer than this cannot be an address worth waiting for; its text is
    // dropped as it comes, so a board that never ends its line costs no memory.
    static constexpr std::size_t kLongestPiece = 256;

    // A press of "获取IP": collect from now on, starting empty.
    void start();
    // A connect or disconnect ends the wait.
    void stop() { waiting_ = false; }
    bool waiting() const { return waiting_; }
    // The wait's time is up: ends it. True when it was still waiting (nothing found).
    bool expire();
    // Reader thread: while waiting, looks at `chunk` for the address, as findIpAddress
    // would in everything received since start(). An "error:N" line before it is the
    // board's refusal. Either ends the wait and is returned.
    std::optional<IpReply> feed(std::string_view chunk);

private:
    std::optional<IpReply> examine(std::string_view piece, bool complete) const;

    std::atomic<bool> waiting_{false};
    std::mutex mutex_;
    std::string tail_;          // the text after the last "\r\n"
    bool lineEndSeen_ = false;  // a "\r\n" arrived since start()
    bool tailTooLong_ = false;  // the tail's piece outgrew kLongestPiece: it is skipped
};

// The parameter window's read of "$$" (`isGettingConfig`, `recvString`). Only newly
// completed lines are parsed; what is kept is the settings read so far and the
// unfinished last line, so a board that talks on and on costs neither time nor memory.
class SettingsCollector {
public:
    // The longest line kept; a longer one is dropped whole (no setting is that long).
    static constexpr std::size_t kMaxLine = 256;
    // The most settings one answer may bring (Grbl-family boards have well under 200).
    static constexpr std::size_t kMaxSettings = 1000;

    struct Fed {
        std::optional<SettingsAnswer> answer;  // the answer ended ("ok" or "error:N")
        bool reset = false;  // the firmware's start-up banner came while reading
        // "error:7" came while reading: the board found no stored settings at start-up
        // and restored its defaults (its list and banner follow; they answer nothing).
        bool restored = false;
        // An "ok" ended a report without "$0": the tail of an older answer, or one cut
        // short. Nothing is handed over; reading goes on (ask again).
        bool incomplete = false;
    };

    void setActive(bool active) { active_ = active; }
    bool active() const { return active_; }
    // Bytes fed while active since the collector was made (to tell a silent board).
    std::size_t bytesSeen() const { return bytesSeen_; }
    // Reader thread: while active, takes the chunk's completed lines. The answer's end
    // ends reading and hands over the settings; a banner drops what came before it (the
    // board was reset and lost the request), and so does "error:7" (start-up output of
    // a board without stored settings). Settings of a read cut short by another send
    // stay in front of the next read's.
    Fed feed(std::string_view chunk);

private:
    void takeLine(std::string_view line, Fed& fed);

    std::atomic<bool> active_{false};
    std::atomic<std::size_t> bytesSeen_{0};
    std::mutex mutex_;
    bool startingUp_ = false;  // after "error:7", until the banner
    std::string partial_;     // the unfinished last line
    bool overlong_ = false;   // partial_ outgrew kMaxLine: skip to the next line end
    std::vector<std::pair<std::string, std::string>> values_;
    std::unordered_map<std::string, std::size_t> where_;  // key -> its place in values_
};

// The answer to a request that the board ends with "ok" or "error:N" ("$I", "$CD"):
// every line before that end, blank lines left out. Lines are kept whole up to
// kMaxLine; the answer up to kMaxLines (a configuration dump is a few hundred).
class ReplyCollector {
public:
    static constexpr std::size_t kMaxLine = 1024;
    static constexpr std::size_t kMaxLines = 20000;

    struct Reply {
        std::vector<std::string> lines;
        std::optional<int> error;  // N of "error:N" when that ended it (-1: no number)
        bool truncated = false;    // lines were dropped past kMaxLines or kMaxLine
    };
    struct Fed {
        std::optional<Reply> reply;
        bool reset = false;  // the board's start-up banner came: the request was lost
    };

    // UI thread or worker: start collecting a new answer (what came before is dropped).
    void start();
    void stop() { active_ = false; }
    bool active() const { return active_; }
    std::size_t bytesSeen() const { return bytesSeen_; }
    // Reader thread: while active, takes the chunk's lines; the answer's end stops it.
    Fed feed(std::string_view chunk);

private:
    std::atomic<bool> active_{false};
    std::atomic<std::size_t> bytesSeen_{0};
    std::mutex mutex_;
    std::string partial_;
    bool overlong_ = false;
    Reply reply_;
};

// The settings write's wait for "ok" / "error:N" after each line.
class AckWaiter {
public:
    // Worker, before sending a line: forget earlier answers and start listening.
    void arm();
    // Stop listening (the write ended).
    void disarm();
    // Releases a wait at once (the link was closed); later waits fail at once until arm().
    void cancel();
    // Reader thread: splits into lines (a line may be cut across chunks) and keeps the
    // "ok" / "error:N" ones while armed. Overlong lines are dropped.
    void feed(std::string_view chunk);
    // Worker: the next answer, or nothing when `timeout` passed or the wait was cancelled.
    std::optional<GrblAnswer> wait(std::chrono::milliseconds timeout);
    bool cancelled();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool armed_ = false;
    bool cancelled_ = false;
    std::string partial_;
    bool overlong_ = false;
    std::deque<GrblAnswer> answers_;
};

}  // namespace lumaret
