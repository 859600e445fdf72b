#pragma once
#include <memory>
#include <stdexcept>
#include <string>

#include "serial/port_open_failure.h"

namespace lumaret {

// An error of the serial layer: cannot open, I/O error, device gone.
// `kind()` says what happened in terms callers act on (a lost device is told by its
// kind, never by the message text); `code()` is the OS error number (errno /
// GetLastError), 0 when there is none; `systemMessage()` is the OS text for it,
// captured when the error happened. An open that failed for a reason the user can act
// on also carries `openFailure()`: the cause, typed, with what was found about it.
class SerialError : public std::runtime_error {
public:
    enum class Kind {
        Failed,       // any other failure of the port
        Busy,         // another program holds the port
        Lost,         // the device went away (unplugged, driver gone, hung up)
        Closed,       // the port was closed (by us) while a call waited on it
        Unsupported,  // a setting the device or driver does not take
    };

    SerialError(Kind kind, const std::string& what, int code = 0, std::string systemMessage = {})
        : std::runtime_error(what), kind_(kind), code_(code), systemMessage_(std::move(systemMessage)) {}
    SerialError(const std::string& what, int code = 0, std::string systemMessage = {})
        : SerialError(Kind::Failed, what, code, std::move(systemMessage)) {}

    Kind kind() const noexcept { return kind_; }
    int code() const noexcept { return code_; }
    const std::string& systemMessage() const noexcept { return systemMessage_; }
    // Why the port could not be opened; nullptr for every other failure.
    const PortOpenFailure* openFailure() const noexcept { return openFailure_.get(); }
    std::shared_ptr<const PortOpenFailure> sharedOpenFailure() const noexcept { return openFailure_; }
    SerialError& withOpenFailure(PortOpenFailure failure) {
        openFailure_ = std::make_shared<const PortOpenFailure>(std::move(failure));
        return *this;
    }

private:
    Kind kind_;
    int code_;
    std::string systemMessage_;
    // Shared so that copying the exception never allocates.
    std::shared_ptr<const PortOpenFailure> openFailure_;
};

}  // namespace lumaret
