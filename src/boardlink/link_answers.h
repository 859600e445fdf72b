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

#include "boardlink/grbl_errors.h"
#include "boardlink/settings_table.h"

namespace lumaret {

// The Wi-Fi window's wait for the board's address (`isGettingIP`, `recvString`).
class IpAnswer {
public:
    // A press of "获取IP": collect from now on, starting empty.
    void start();
    // A connect or disconnect ends the wait.
    void stop() { waiting_ = false; }
    bool waiting() const { return waiting_; }
    // Reader thread: while waiting, appends `chunk` and looks for the address; the
    // first one found ends the wait and is returned. The collected text stays.
    std::optional<std::string> feed(std::string_view chunk);

private:
    std::atomic<bool> waiting_{false};
    std::mutex mutex_;
    std::string collected_;
};

// The parameter window's read of "$$" (`isGettingConfig`, `recvString`).
class SettingsCollector {
public:
    void setActive(bool active) { active_ = active; }
    bool active() const { return active_; }
    // Reader thread: while active, appends `chunk` and parses; when the answer is
    // complete ("ok" seen) reading ends and the collected text is dropped. Text of a
    // read cut short by another send stays in front of the next read's text.
    std::optional<SettingsAnswer> feed(std::string_view chunk);

private:
    std::atomic<bool> active_{false};
    std::mutex mutex_;
    std::string collected_;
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
    // "ok" / "error:N" ones while armed.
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
    std::deque<GrblAnswer> answers_;
};

}  // namespace lumaret
