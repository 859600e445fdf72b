#include "sim/pty_pair.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>

namespace lumaret::sim {

PtyPair::PtyPair() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0) throw std::system_error(errno, std::generic_category(), "posix_openpt");
    if (grantpt(master_) != 0 || unlockpt(master_) != 0) {
        const int err = errno;
        ::close(master_);
        throw std::system_error(err, std::generic_category(), "grantpt/unlockpt");
    }
    slavePath_ = ptsname(master_);
    slaveKeepAlive_ = ::open(slavePath_.c_str(), O_RDWR | O_NOCTTY);
    if (slaveKeepAlive_ >= 0) {
        termios tio{};
        if (tcgetattr(slaveKeepAlive_, &tio) == 0) {
            cfmakeraw(&tio);
            tcsetattr(slaveKeepAlive_, TCSANOW, &tio);
        }
    }
}

PtyPair::~PtyPair() {
    closeMaster();
    if (slaveKeepAlive_ >= 0) ::close(slaveKeepAlive_);
}

void PtyPair::closeMaster() {
    if (master_ >= 0) {
        ::close(master_);
        master_ = -1;
    }
}

}  // namespace lumaret::sim
