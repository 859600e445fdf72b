#pragma once
// Subcommands of lumaret-cli. Each takes the arguments after its own name and
// returns the process exit status.
#include <string>
#include <vector>

namespace lumaret::cli {

using Args = std::vector<std::string>;

// Exit statuses of every subcommand (also in the help text and the README).
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // the job failed: a fatal flasher error, an unreadable file
constexpr int kExitUsage = 2;   // the command line itself is wrong; nothing was done
constexpr int kExitSerial = 3;  // the port could not be opened or went away

int flash(const Args& args);          // cmd_flash.cpp: flasher write/erase vectors
int efuse(const Args& args);          // cmd_flash.cpp: eFuse vectors
int factory(const Args& args);        // cmd_factory.cpp: the factory line's sequence, up to four boards
int ports(const Args& args);          // cmd_ports.cpp: the serial port list of the windows
int ncBounds(const Args& args);       // cmd_nc_bounds.cpp
int ncPreview(const Args& args);      // cmd_nc_preview.cpp: a job's picture as PNG or SVG
int settings(const Args& args);       // cmd_settings.cpp: read or write a board's settings
int wifi(const Args& args);           // cmd_wifi.cpp: a board's Wi-Fi settings and address
int imageInfo(const Args& args);      // cmd_image_info.cpp: what a firmware file holds
int simulateEsp32(const Args& args);  // cmd_simulate_esp32.cpp
int simulateGrbl(const Args& args);   // cmd_simulate_grbl.cpp

}  // namespace lumaret::cli
