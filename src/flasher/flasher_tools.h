#pragma once
// Entries of the native ESP32 flasher over a serial port. runFlasher takes a typed
// request and reports to the caller's sink; the argument-vector entries are thin
// adapters that parse into a request and print its console text through
// lumaret::out(), every line tagged "Panel-<num>" (untagged when the eFuse entry gets
// no number). All return normally on success and leave with exactly one of two
// errors: SerialError (the port layer) or FatalError (everything else).

#include <optional>
#include <string>
#include <vector>

#include "flasher/fatal_error.h"
#include "flasher/flash_events.h"
#include "flasher/flash_request.h"
#include "serial/serial_error.h"

namespace lumaret {

// Every file is read and checked (4 KB aligned, no overlaps, fits the flash) before the
// port is opened; the images are then written in address order.
void runFlasher(const FlashRequest& request, FlashEventSink& events);

// Write job: "--port", p, "--baud", b, "--after", "no_reset", "write_flash", "--flash_size", s,
//            "--flash_mode", m, "0x00", file [, address, file ...].   Erase job: "--port", p, "erase_flash".
// A file named *.hex is Intel HEX and carries its own addresses, so it must be given at 0x0.
void esptoolMain(const std::vector<std::string>& argv, int num);

// eFuse job: "set_flash_voltage", "3.3V", "--port", p.
void espefuseMain(const std::vector<std::string>& argv, std::optional<int> num = std::nullopt);

}  // namespace lumaret
