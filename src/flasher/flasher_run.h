#pragma once
// The bodies of the flasher entries over a link and a clock handed in: the entries
// (flasher_tools.h) pass a SerialPort and the steady clock, tests a fake board in
// modelled time. Argument vectors, console lines and the error contract are those of
// the entries: return normally on success, leave with exactly SerialError (from the
// link) or FatalError. The link comes closed; the port named in argv is opened on it.

#include <optional>
#include <string>
#include <vector>

#include "flasher/fatal_error.h"
#include "flasher/loader_link.h"
#include "serial/serial_error.h"

namespace lumaret {

// Write or erase job, as esptoolMain.
void runWriteOrErase(const std::vector<std::string>& argv, int num, LoaderLink& link, Clock& clock);

// eFuse job, as espefuseMain.
void runSetFlashVoltage(const std::vector<std::string>& argv, std::optional<int> num, LoaderLink& link,
                        Clock& clock);

}  // namespace lumaret
