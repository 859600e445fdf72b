#pragma once
// The settings write, one line at a time: each "$N=V" line is sent only after the
// board answered the one before. Boards drop input while they store a setting, so a
// burst of lines loses some; and only an "ok" per line tells that the value was taken.
// A refusal does not stop the write: the firmware checks some settings against others
// (soft limits need homing on), so each refused line is sent once more at the end.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "boardlink/link_answers.h"
#include "boardlink/settings_table.h"

namespace lumaret {

struct Refusal {
    std::string key;
    int error = 0;  // N of "error:N" (-1 when the board gave no number)
};

struct WriteOutcome {
    enum class Kind {
        AllOk,       // every line answered "ok"
        Refused,     // every line was answered; some still "error:N" after the second try
        NoAnswer,    // a line got no answer in time: the write stopped there
        SendFailed,  // the port failed while writing a line
        LinkClosed,  // the link was closed during the write
    };
    Kind kind = Kind::AllOk;
    std::vector<std::string> written;  // keys the board took, in the order it took them
    std::vector<Refusal> refused;      // keys still refused, in table order
    std::string key;                   // where the write stopped (NoAnswer, SendFailed, LinkClosed)
    std::size_t notSent = 0;           // lines never sent because of that stop
    std::string detail;                // the port's error text (SendFailed)
};

// Returns false when the link is not open; throws when the write fails.
using SendLine = std::function<bool(const std::string& line)>;

// Runs on a worker thread. `waiter` is fed by the link's reader; cancel() on it ends a
// wait at once (the outcome is then LinkClosed).
WriteOutcome writeSettings(const std::vector<WriteStep>& steps, const SendLine& send, AckWaiter& waiter,
                           std::chrono::milliseconds answerTimeout);

// A written setting that the board, read back afterwards, does not hold as written
// (the firmware keeps whole numbers of some, and turns some off with others).
struct Mismatch {
    std::string key;
    std::string wrote;
    std::optional<std::string> holds;  // nothing: the board no longer lists the key
};

// Compares each setting the board took ("ok") with the board's answer to "$$" read
// after the write, in the order they were written.
// Decimal values are compared at the precision the board prints them with (Grbl: three
// decimals): a value written with more that the board holds rounded is no mismatch; it
// goes to `rounded`, when given, with what the board holds.
std::vector<Mismatch> verifyWrite(const std::vector<WriteStep>& steps, const std::vector<std::string>& written,
                                  const std::vector<std::pair<std::string, std::string>>& boardValues,
                                  std::vector<Mismatch>* rounded = nullptr);

// What came after the write: the read-back and the file settings the board lacks.
struct WriteCheck {
    bool readBack = false;  // the board's settings were read after the write
    std::vector<Mismatch> mismatches;
    std::vector<std::string> absent;  // keys of the file (or grid) the board does not have
    std::vector<Mismatch> rounded;    // held at the board's precision (named beside the success)
};

// What the window shows afterwards: "写入成功" only when every line was taken and the
// read-back found each as written.
Message describeWriteOutcome(const WriteOutcome& outcome, const WriteCheck& check);
// True when that message is the success.
bool writeSucceeded(const WriteOutcome& outcome, const WriteCheck& check);

// The lines naming each mismatch ("$20: wrote 1, board holds 0"), in the catalog's words.
Message describeMismatches(const std::vector<Mismatch>& mismatches);
// The lines naming values the board holds rounded to its precision.
Message describeRounded(const std::vector<Mismatch>& rounded);
// The line naming settings the board does not have.
Message describeAbsent(const std::vector<std::string>& absent);

}  // namespace lumaret
