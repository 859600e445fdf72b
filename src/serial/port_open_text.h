#pragma once
// A failed open as the user reads it: the reason (which port, what stands in the way)
// and a hint that begins with "Hint: " and says what to do. The translatable pieces
// are English texts that the windows look up in their catalog; the command line
// prints them as they are.

#include "serial/port_open_failure.h"
#include "text/message.h"

namespace lumaret {

struct PortOpenText {
    Message reason;
    Message hint;  // empty when there is nothing to advise
};

PortOpenText describeOpenFailure(const PortOpenFailure& failure);

// The command that adds the current user to `group` on this system.
std::string joinGroupCommand(const std::string& group);

}  // namespace lumaret
