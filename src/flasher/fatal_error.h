#pragma once
// The flasher's own failure: everything it detects itself (bad arguments, no answer,
// timeouts, failure status, wrong chip, bad data). Port failures are SerialError.

#include <stdexcept>

namespace lumaret {

// What a fatal error means for whoever acts on it (the factory line's verdict), so that
// no caller has to read it from the message's words.
enum class FatalCause {
    Other,
    NoAnswer,  // the chip never answered the loader's sync
    Refused,   // the eFuse job refused to burn (fuses set otherwise): nothing was burned
    Verify,    // the flash does not hold what was written (MD5)
};

class FatalError : public std::runtime_error {
public:
    explicit FatalError(const std::string& what, FatalCause cause = FatalCause::Other)
        : std::runtime_error(what), cause_(cause) {}
    FatalCause cause() const { return cause_; }

private:
    FatalCause cause_;
};

// A fatal error found in the job's arguments, before any port is opened: callers that
// take arguments from a user (the command line) report it as a usage error.
class ArgumentError : public FatalError {
public:
    explicit ArgumentError(const std::string& what) : FatalError(what) {}
};

}  // namespace lumaret
