#pragma once
// Runs one of the system's helper programs (netsh, nmcli, networksetup, security) and
// collects its standard output. The program is started with an argument list, never
// through a command interpreter, so nothing in an argument (a network name) is ever
// interpreted. Its standard input and error are the null device.

#include <chrono>
#include <string>
#include <vector>

namespace lumaret {

struct ProgramRun {
    bool started = false;  // false: the program could not be started (not installed)
    int exitCode = -1;     // -1 when it did not end normally (killed after the time limit)
    std::string output;    // UTF-8 (Windows: converted from the system's code page)
};

// argv[0] is looked up on PATH. A program still running after `timeout` is killed.
ProgramRun runProgram(const std::vector<std::string>& argv,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace lumaret
