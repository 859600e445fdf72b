// termios2 calls for termios_rate.h. Deliberately free of <termios.h>: <asm/termbits.h>
// defines the same names differently.
#include "serial/termios_rate.h"

#include <cerrno>

#if defined(__linux__)
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>
#endif

namespace lumaret::termios_rate {

#if defined(__linux__)

bool available() { return true; }

int setAny(int fd, int baud) {
    struct termios2 tio {};
    if (::ioctl(fd, TCGETS2, &tio) < 0) return errno;
    tio.c_cflag &= ~CBAUD;
    tio.c_cflag |= BOTHER;
    // No input rate of its own: input follows output, also after a later switch back
    // to a standard constant through plain termios.
    tio.c_cflag &= ~(CBAUD << IBSHIFT);
    tio.c_ispeed = static_cast<speed_t>(baud);
    tio.c_ospeed = static_cast<speed_t>(baud);
    if (::ioctl(fd, TCSETS2, &tio) < 0) return errno;
    return 0;
}

int readBack(int fd) {
    struct termios2 tio {};
    if (::ioctl(fd, TCGETS2, &tio) < 0) return -1;
    return static_cast<int>(tio.c_ospeed);
}

#else

bool available() { return false; }
int setAny(int, int) { return ENOTSUP; }
int readBack(int) {
    errno = ENOTSUP;
    return -1;
}

#endif

}  // namespace lumaret::termios_rate
