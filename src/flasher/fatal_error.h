#pragma once
// The flasher's own failure: everything it detects itself (bad arguments, no answer,
// timeouts, failure status, wrong chip, bad data). Port failures are SerialError.

#include <stdexcept>

namespace lumaret {

class FatalError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A fatal error found in the job's arguments, before any port is opened: callers that
// take arguments from a user (the command line) report it as a usage error.
class ArgumentError : public FatalError {
public:
    using FatalError::FatalError;
};

}  // namespace lumaret
