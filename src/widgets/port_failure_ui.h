#pragma once
// A port that could not be opened, told in a message box the same way by every window:
// "无法打开串口 <port>", then why (the reason) and what to do (the hint), both through
// the current catalog. Failures without a known cause show the system's text.

#include <functional>
#include <memory>
#include <string>

#include <wx/string.h>

#include "flasher/flash_events.h"
#include "serial/serial_error.h"
#include "text/message.h"

class wxWindow;

namespace lumaret {

struct Liveness;

// What the user is told when `port` could not be opened with `error`.
Message portFailureMessage(const std::string& port, const std::exception& error);

// A flash job's end hook for a window: when the job failed to open its port, shows
// portFailureMessage in a message box on the UI thread (nothing once the window behind
// `life` is gone).
std::function<void(const FlashResult&)> portFailureBox(std::shared_ptr<Liveness> life, wxWindow* window,
                                                      wxString caption);

}  // namespace lumaret
