#pragma once
// Line rates that have no termios speed constant. Linux takes any rate through the
// termios2 interface (BOTHER); its header clashes with <termios.h>, so the calls live
// in termios_rate_posix.cpp and only plain types cross this header.

namespace lumaret::termios_rate {

// True where setAny/readBack do something (Linux).
bool available();

// Sets input and output rate of the terminal `fd` to `baud`. Returns 0, or the errno of
// the failing call.
int setAny(int fd, int baud);

// The output rate the driver holds for `fd` (after any rounding of its own); -1 on
// failure, with errno set.
int readBack(int fd);

}  // namespace lumaret::termios_rate
