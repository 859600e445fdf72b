#pragma once
#include <stdexcept>
#include <string>

namespace lumaret {

// An error of the serial layer: cannot open, I/O error, device gone.
// `code()` is the OS error number (errno / GetLastError), 0 when there is none;
// `systemMessage()` is the OS text for it, captured when the error happened.
class SerialError : public std::runtime_error {
public:
    SerialError(const std::string& what, int code = 0, std::string systemMessage = {})
        : std::runtime_error(what), code_(code), systemMessage_(std::move(systemMessage)) {}
    int code() const noexcept { return code_; }
    const std::string& systemMessage() const noexcept { return systemMessage_; }

private:
    int code_;
    std::string systemMessage_;
};

}  // namespace lumaret
