#pragma once
// The flasher's run over a link and a clock handed in: the entries (flasher_tools.h)
// pass a SerialPort and the steady clock, tests a fake board in modelled time. A run
// returns normally on success and leaves with exactly SerialError (from the link) or
// FatalError. The link comes closed; the request's port is opened on it.
//
// The steps of a run are kept apart (connect and identify, rate change, configure the
// flash, write or erase, finish) so another loader path can reuse them.

#include <optional>
#include <string>
#include <vector>

#include "flasher/fatal_error.h"
#include "flasher/flash_events.h"
#include "flasher/flash_request.h"
#include "flasher/loader_link.h"
#include "serial/serial_error.h"

namespace lumaret {

// Runs the request, reporting to `events` on the calling thread.
void runFlashRequest(const FlashRequest& request, FlashEventSink& events, LoaderLink& link, Clock& clock);

// The argument-vector forms (as esptoolMain / espefuseMain): the vector is parsed into a
// request and the run's console text goes to the program's output, one write a line.
void runWriteOrErase(const std::vector<std::string>& argv, int num, LoaderLink& link, Clock& clock);
void runSetFlashVoltage(const std::vector<std::string>& argv, std::optional<int> num, LoaderLink& link,
                        Clock& clock);

// Writes an event's console text to the program's output (out()).
void printConsoleWrites(const FlashEvent& event);

}  // namespace lumaret
