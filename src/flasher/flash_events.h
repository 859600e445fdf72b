#pragma once
// What a flash run reports back, as data: the chip reached, write progress, the eFuse
// outcome, how the job ended, and the plain lines of the console. A run hands each
// event to the sink of whoever started it; consoleWrites() turns events into the
// console text (the only place that text is made).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "flasher/fatal_error.h"
#include "serial/port_open_failure.h"

namespace lumaret {

// A line of the tool's own (connecting, configuring, verifying, ...).
struct ToolLine {
    std::string text;
};

// The chip answered and was identified.
struct ChipConnected {
    std::string port;
    std::string chip;      // "ESP32-D0WD-V3 (revision v3.1)"
    std::string features;  // "WiFi, BT, Dual Core, ..."
    int crystalMhz = 40;
    std::string mac;       // "aa:bb:cc:dd:ee:ff"
    bool showMac = true;   // the eFuse tool leaves the MAC off its console
    std::string revision;  // "v3.1"
};

// The flash chip answered its JEDEC id (a write or erase job, once SPI is attached). No
// console text: it is for records.
struct FlashIdentified {
    std::uint32_t jedecId = 0;      // as read: capacity, type, manufacturer from the top byte down
    std::uint32_t sizeBytes = 0;    // from the id's capacity byte; 0 when it tells none
};

// Write progress of one image: one event per whole percent.
struct WriteProgress {
    std::size_t image = 0;  // index in address order
    std::uint32_t address = 0;
    int percent = 0;        // 0..100
};

// The flash region of an image already held it (the chip's MD5 of the region equals the
// image's): it was not written.
struct ImageHeld {
    std::size_t image = 0;  // index in address order
    std::uint32_t address = 0;
    std::string md5;
};

enum class EfuseOutcome {
    AlreadySet,  // the fuses already held 3.3 V: nothing burned
    BurnedNow,   // burned and read back
};

// The flash job's own lines, around the tool's run.
struct JobLine {
    enum class Kind {
        Command,        // detail: the argument vector joined with blanks
        Running,        // detail: as Command (write and erase jobs)
        Flashed,        // the job returned
        SerialHeader,   // a serial error: header, text, number
        SerialText,
        SerialNumber,   // detail: the number, or its stand-in
        SystemMessage,  // detail: the system's text, or its stand-in
        FileNotFound,   // the port's device does not exist
        PortHint,       // detail: what the user can do about a port that did not open
        FatalHeader,    // a fatal error: header, text
        FatalText,
        CheckAgainFailed,  // detail: why the eFuse job's second run failed
    };
    Kind kind;
    std::string detail;
};

// How a job ended.
struct FlashResult {
    enum class Kind { Finished, SerialError, FatalError };
    Kind kind = Kind::Finished;
    std::string message;  // the error's text; empty when finished
    FatalCause cause = FatalCause::Other;  // what a FatalError means
    // A SerialError that was a failed open: why (a window tells the user what to do).
    std::shared_ptr<const PortOpenFailure> openFailure = nullptr;
    bool ok() const { return kind == Kind::Finished; }
};

struct FlashEvent {
    std::optional<int> panel;  // the panel of the request that made it
    std::variant<ToolLine, ChipConnected, WriteProgress, EfuseOutcome, JobLine, FlashResult, ImageHeld, FlashIdentified>
        what;
};

class FlashEventSink {
public:
    virtual ~FlashEventSink() = default;
    // Called on the running job's thread, in order.
    virtual void report(const FlashEvent& event) = 0;
};

// A sink that drops everything.
class NoFlashEvents final : public FlashEventSink {
public:
    void report(const FlashEvent&) override {}
};

// One write of the console text. `lead` + `tag` + `body` is the text as one write;
// `endApart` adds a line end as a write of its own. `tag` is the job's panel tag
// ("Panel-1 " before a tool line, "Panel-1" before a job line), empty when untagged.
struct ConsoleWrite {
    std::string lead;
    std::string tag;
    std::string body;
    bool endApart = false;
    std::string text() const { return lead + tag + body; }
    bool tagged() const { return !tag.empty(); }
    bool operator==(const ConsoleWrite&) const = default;
};

// The console writes of one event (none for an event that shows no text).
std::vector<ConsoleWrite> consoleWrites(const FlashEvent& event);

// The formatted progress line without tag ("Writing at 0x00001000... (37 %)").
std::string progressText(const WriteProgress& progress);

}  // namespace lumaret
