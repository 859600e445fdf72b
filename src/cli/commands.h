#pragma once
// Subcommands of lumaret-cli. Each takes the arguments after its own name and
// returns the process exit status.
#include <string>
#include <vector>

namespace lumaret::cli {

using Args = std::vector<std::string>;

int flash(const Args& args);          // cmd_flash.cpp: flasher write/erase vectors
int efuse(const Args& args);          // cmd_flash.cpp: eFuse vectors
int ncBounds(const Args& args);       // cmd_nc_bounds.cpp
int simulateEsp32(const Args& args);  // cmd_simulate_esp32.cpp
int simulateGrbl(const Args& args);   // cmd_simulate_grbl.cpp

}  // namespace lumaret::cli
