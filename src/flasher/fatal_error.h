#pragma once
// The flasher's own failure: everything it detects itself (bad arguments, no answer,
// timeouts, failure status, wrong chip, bad data). Port failures are SerialError.

#include <stdexcept>

namespace lumaret {

class FatalError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace lumaret
