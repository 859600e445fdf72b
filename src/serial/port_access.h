#pragma once
// What a POSIX system tells about a device that could not be opened: the group that
// owns its node, the processes that have it open (Linux: /proc/<pid>/fd), and a UUCP
// lock file (/var/lock/LCK..ttyUSB0 holding the locker's PID). The roots are
// parameters so tests read fake trees; serial_port_posix.cpp uses the real ones.

#include <optional>
#include <string>
#include <vector>

#include "serial/port_open_failure.h"

namespace lumaret {

// The name of the group that owns `device`'s node; empty when it cannot be read.
std::string deviceGroup(const std::string& device);

// The processes whose open files include `device` (compared after resolving links such
// as /dev/serial/by-id/...), in PID order. Only processes this user may inspect are
// seen; the others are skipped without a word.
std::vector<PortHolder> portHolders(const std::string& device, const std::string& procRoot = "/proc");

// The live process named in `device`'s UUCP lock file in `lockDir`, if there is one.
// A lock whose process is gone (left by a crash) holds nothing.
std::optional<PortHolder> lockFileHolder(const std::string& device, const std::string& lockDir = "/var/lock",
                                         const std::string& procRoot = "/proc");

// The cause of a failed open (errno `code` from open(), or from the exclusive lock
// when `lockRefused`), with what the system tells about it; nothing for errors the
// user cannot act on.
std::optional<PortOpenFailure> diagnoseOpenError(const std::string& device, int code, bool lockRefused,
                                                 const std::string& procRoot = "/proc",
                                                 const std::string& lockDir = "/var/lock");

}  // namespace lumaret
