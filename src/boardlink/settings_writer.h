#pragma once
// The settings write, one line at a time: each "$N=V" line is sent only after the
// board answered the one before. Boards drop input while they store a setting, so a
// burst of 34 lines loses some; and only an "ok" per line tells that the value was taken.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "boardlink/link_answers.h"
#include "boardlink/settings_table.h"

namespace lumaret {

struct WriteStep {
    std::string key;   // "$0"
    std::string line;  // "$0=10\n"
};

struct WriteOutcome {
    enum class Kind {
        AllOk,       // every line answered "ok"
        BoardError,  // a line answered "error:N"
        NoAnswer,    // a line got no answer in time
        SendFailed,  // the port failed while writing a line
        LinkClosed,  // the link was closed during the write
    };
    Kind kind = Kind::AllOk;
    std::size_t failedIndex = 0;  // the step that failed
    std::size_t total = 0;        // steps in the write
    std::string key;              // its key
    int error = 0;                // N of "error:N" (-1 when the board gave no number)
    std::string detail;           // the port's error text (SendFailed)
};

// Returns false when the link is not open; throws when the write fails.
using SendLine = std::function<bool(const std::string& line)>;

// Runs on a worker thread. `waiter` is fed by the link's reader; cancel() on it ends a
// wait at once (the outcome is then LinkClosed).
WriteOutcome writeOneByOne(const std::vector<WriteStep>& steps, const SendLine& send, AckWaiter& waiter,
                           std::chrono::milliseconds answerTimeout);

// What the window shows afterwards ("写入成功" only for AllOk).
Message describeWriteOutcome(const WriteOutcome& outcome);

}  // namespace lumaret
