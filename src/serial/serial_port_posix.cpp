// SerialPort over POSIX termios.
//
// Every blocking call polls the port's fd together with the read end of a wake-up pipe;
// close() writes to the pipe, so a reader or writer on another thread returns at once.
// The fd itself is closed only after the last such call has left, so a number that the
// OS may hand out again is never polled or read by mistake.

#include "serial/serial_port.h"

#include <algorithm>
#include <cstdlib>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#if defined(__APPLE__)
#include <IOKit/serial/ioss.h>
#endif

#include "serial/port_access.h"
#include "serial/termios_rate.h"

namespace lumaret {
namespace {

using Clock = std::chrono::steady_clock;

std::string errnoText(int code) { return std::strerror(code); }

[[noreturn]] void throwErrno(const std::string& what, int code) {
    throw SerialError(what + ": " + errnoText(code), code, errnoText(code));
}

// The termios speed constant for a rate, or B0 when the platform has none.
speed_t speedConstant(int baud) {
    switch (baud) {
        case 1200: return B1200;
        case 2400: return B2400;
        case 4800: return B4800;
        case 9600: return B9600;
        case 19200: return B19200;
        case 38400: return B38400;
        case 57600: return B57600;
        case 115200: return B115200;
        case 230400: return B230400;
#ifdef B460800
        case 460800: return B460800;
#endif
#ifdef B500000
        case 500000: return B500000;
#endif
#ifdef B921600
        case 921600: return B921600;
#endif
#ifdef B1000000
        case 1000000: return B1000000;
#endif
#ifdef B1500000
        case 1500000: return B1500000;
#endif
#ifdef B2000000
        case 2000000: return B2000000;
#endif
        default: return B0;
    }
}

[[noreturn]] void throwUnsupported(int baud, const std::string& name, int code) {
    throw SerialError(SerialError::Kind::Unsupported,
                      "unsupported baud rate " + std::to_string(baud) + " for " + name, code, errnoText(code));
}

// A failed open or exclusive lock, with its cause where the user can act on it.
[[noreturn]] void throwOpenFailure(const std::string& name, int code, bool lockRefused) {
    const auto failure = diagnoseOpenError(name, code, lockRefused);
    const bool busy = failure && failure->cause == PortOpenFailure::Cause::Busy;
    SerialError error(busy ? SerialError::Kind::Busy : SerialError::Kind::Failed,
                      "could not open port " + name + ": " + (busy ? std::string("port is busy") : errnoText(code)),
                      code, errnoText(code));
    if (failure) error.withOpenFailure(*failure);
    throw error;
}

// The device went away (unplugged, hung up): callers tell it by the kind.
[[noreturn]] void throwLost(const std::string& name, int code) {
    throw SerialError(SerialError::Kind::Lost, "device " + name + " disconnected", code, errnoText(code));
}

// Puts `fd` (already configured raw) at `baud`. The standard constants go through
// termios; other rates through termios2 on Linux and the speed ioctl on macOS. A driver
// that rounds a custom rate to something a UART on the other side would not read (more
// than 2 % off) did not take it.
void applyRate(int fd, const std::string& name, int baud) {
    if (baud <= 0) throwUnsupported(baud, name, EINVAL);
    const speed_t speed = speedConstant(baud);
    if (speed != B0) {
        termios tio{};
        if (::tcgetattr(fd, &tio) < 0) {
            const int code = errno;
            throwErrno("cannot read settings of " + name, code);
        }
        ::cfsetispeed(&tio, speed);
        ::cfsetospeed(&tio, speed);
        if (::tcsetattr(fd, TCSANOW, &tio) < 0) {
            const int code = errno;
            throwErrno("cannot change baud rate of " + name, code);
        }
        return;
    }
#if defined(__APPLE__)
    speed_t custom = static_cast<speed_t>(baud);
    if (::ioctl(fd, IOSSIOSPEED, &custom) < 0) throwUnsupported(baud, name, errno);
#else
    if (!termios_rate::available()) throwUnsupported(baud, name, EINVAL);
    if (const int code = termios_rate::setAny(fd, baud); code != 0) throwUnsupported(baud, name, code);
    const int held = termios_rate::readBack(fd);
    if (held <= 0 || std::abs(held - baud) * 50 > baud) throwUnsupported(baud, name, EINVAL);
#endif
}

// Modem-line ioctls that a pseudo-terminal (or another device without lines) refuses.
bool noModemLines(int code) { return code == ENOTTY || code == EINVAL || code == ENOTSUP; }

}  // namespace

struct SerialPort::Impl {
    std::string name;
    int fd = -1;
    int wakeRead = -1;
    int wakeWrite = -1;

    std::mutex mutex;             // guards the fields above and `users`
    std::condition_variable idle;
    int users = 0;                // calls currently using fd
    bool closing = false;
    bool modemLines = true;       // false once the device refused a modem-line call

    // Holds the fd for one call; throws when the port is closed or closing.
    class Use {
    public:
        explicit Use(Impl& impl) : impl_(impl) {
            std::lock_guard lock(impl_.mutex);
            if (impl_.fd < 0 || impl_.closing)
                throw SerialError(SerialError::Kind::Closed, "port is not open", EBADF, errnoText(EBADF));
            ++impl_.users;
            fd = impl_.fd;
            wake = impl_.wakeRead;
        }
        ~Use() {
            std::lock_guard lock(impl_.mutex);
            if (--impl_.users == 0) impl_.idle.notify_all();
        }
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;
        int fd = -1;
        int wake = -1;

    private:
        Impl& impl_;
    };

    // Waits for `events` on fd, or until the deadline; returns revents (0 on timeout).
    // Throws when the port is being closed.
    short waitFor(const Use& use, short events, std::optional<Clock::time_point> deadline) {
        for (;;) {
            int timeoutMs = -1;
            if (deadline) {
                auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
                timeoutMs = left.count() < 0 ? 0 : static_cast<int>(left.count());
            }
            pollfd fds[2] = {{use.fd, events, 0}, {use.wake, POLLIN, 0}};
            int n = ::poll(fds, 2, timeoutMs);
            if (n < 0) {
                const int code = errno;  // before the message is built: that may change errno
                if (code == EINTR) continue;
                throwErrno("poll on " + name + " failed", code);
            }
            if (fds[1].revents != 0)
                throw SerialError(SerialError::Kind::Closed, "port " + name + " was closed", EBADF, errnoText(EBADF));
            if (n == 0) return 0;
            return fds[0].revents;
        }
    }

    void applyModemLine(int bit, bool asserted) {
        Use use(*this);
        int rc = ::ioctl(use.fd, asserted ? TIOCMBIS : TIOCMBIC, &bit);
        if (rc < 0) {
            int code = errno;
            if (noModemLines(code)) {
                std::lock_guard lock(mutex);
                modemLines = false;
                return;
            }
            throwErrno("cannot set modem lines of " + name, code);
        }
    }
};

SerialPort::SerialPort() : impl_(std::make_unique<Impl>()) {}

SerialPort::~SerialPort() { close(); }

void SerialPort::open(const std::string& name, int baud) {
    close();
    if (baud <= 0) throwUnsupported(baud, name, EINVAL);

    int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throwOpenFailure(name, errno, false);
    // One job per port: a second opener (another panel's job, another program using
    // the same advisory lock) fails here instead of mixing its bytes into ours.
    if (::flock(fd, LOCK_EX | LOCK_NB) < 0) {
        int code = errno;
        ::close(fd);  // before the holders are looked for, so this one is not among them
        throwOpenFailure(name, code, true);
    }
    // Programs of the UUCP tradition lock with a file naming their PID instead.
    if (auto locker = lockFileHolder(name); locker && locker->pid != ::getpid()) {
        ::close(fd);
        PortOpenFailure failure{PortOpenFailure::Cause::Busy, name, {}, {*locker}, {}};
        throw SerialError(SerialError::Kind::Busy, "could not open port " + name + ": port is locked by " +
                                                       locker->program + " (PID " + std::to_string(locker->pid) + ")",
                          EWOULDBLOCK, errnoText(EWOULDBLOCK))
            .withOpenFailure(std::move(failure));
    }
    termios tio{};
    if (::tcgetattr(fd, &tio) < 0) {
        int code = errno;
        ::close(fd);
        throwErrno("could not configure port " + name, code);
    }
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS);
    tio.c_cflag = (tio.c_cflag & ~CSIZE) | CS8;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    // A standard rate first; applyRate then sets the one asked for.
    ::cfsetispeed(&tio, B115200);
    ::cfsetospeed(&tio, B115200);
    if (::tcsetattr(fd, TCSANOW, &tio) < 0) {
        int code = errno;
        ::close(fd);
        throwErrno("could not configure port " + name, code);
    }
    try {
        applyRate(fd, name, baud);
    } catch (...) {
        ::close(fd);
        throw;
    }
    int pipeFds[2];
    if (::pipe(pipeFds) < 0) {  // pipe2() would be shorter but macOS lacks it
        int code = errno;
        ::close(fd);
        throwErrno("could not open port " + name, code);
    }
    for (int end : pipeFds) {
        ::fcntl(end, F_SETFD, FD_CLOEXEC);
        ::fcntl(end, F_SETFL, O_NONBLOCK);
    }
    std::lock_guard lock(impl_->mutex);
    impl_->name = name;
    impl_->fd = fd;
    impl_->wakeRead = pipeFds[0];
    impl_->wakeWrite = pipeFds[1];
    impl_->closing = false;
    impl_->modemLines = true;
}

bool SerialPort::isOpen() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->fd >= 0 && !impl_->closing;
}

const std::string& SerialPort::name() const { return impl_->name; }

void SerialPort::close() {
    std::unique_lock lock(impl_->mutex);
    if (impl_->fd < 0 || impl_->closing) {
        // A second close waits for the first to finish.
        impl_->idle.wait(lock, [&] { return impl_->fd < 0; });
        return;
    }
    impl_->closing = true;
    char byte = 1;
    [[maybe_unused]] auto ignored = ::write(impl_->wakeWrite, &byte, 1);
    impl_->idle.wait(lock, [&] { return impl_->users == 0; });
    ::close(impl_->fd);
    ::close(impl_->wakeRead);
    ::close(impl_->wakeWrite);
    impl_->fd = impl_->wakeRead = impl_->wakeWrite = -1;
    impl_->closing = false;
    impl_->idle.notify_all();
}

void SerialPort::setBaud(int baud) {
    Impl::Use use(*impl_);
    applyRate(use.fd, impl_->name, baud);
}

std::size_t SerialPort::bytesWaiting() {
    Impl::Use use(*impl_);
    int count = 0;
    if (::ioctl(use.fd, FIONREAD, &count) < 0) {
        const int code = errno;
        // A hung-up terminal answers EIO here too: the device is gone.
        if (code == EIO) throwLost(impl_->name, code);
        throwErrno("cannot query " + impl_->name, code);
    }
    if (count > 0) return static_cast<std::size_t>(count);
    pollfd p{use.fd, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)))
        throwLost(impl_->name, EIO);
    return 0;
}

std::vector<std::uint8_t> SerialPort::read(std::size_t n, std::optional<std::chrono::milliseconds> timeout) {
    Impl::Use use(*impl_);
    std::vector<std::uint8_t> data;
    data.reserve(n);
    std::optional<Clock::time_point> deadline;
    if (timeout) deadline = Clock::now() + *timeout;
    while (data.size() < n) {
        short revents = impl_->waitFor(use, POLLIN, deadline);
        if (revents == 0) break;  // time is up
        std::uint8_t buffer[4096];
        std::size_t want = std::min(sizeof buffer, n - data.size());
        ssize_t got = ::read(use.fd, buffer, want);
        if (got > 0) {
            data.insert(data.end(), buffer, buffer + got);
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (revents & (POLLHUP | POLLERR | POLLNVAL))
                throwLost(impl_->name, EIO);
            continue;
        }
        // read() == 0 after readiness, or EIO: the other end hung up (USB unplugged, pty master closed).
        int code = got == 0 ? EIO : errno;
        if (code == EIO) throwLost(impl_->name, code);
        throwErrno("read from " + impl_->name + " failed", code);
    }
    return data;
}

void SerialPort::write(const std::uint8_t* data, std::size_t size) {
    Impl::Use use(*impl_);
    // A driver that takes nothing for this long is stuck (flow control, gone device).
    constexpr auto kStall = std::chrono::seconds(10);
    std::size_t done = 0;
    while (done < size) {
        ssize_t put = ::write(use.fd, data + done, size - done);
        if (put > 0) {
            done += static_cast<std::size_t>(put);
            continue;
        }
        if (put < 0 && errno == EINTR) continue;
        if (put < 0 && errno != EAGAIN) {
            int code = errno;
            if (code == EIO) throwLost(impl_->name, code);
            throwErrno("write to " + impl_->name + " failed", code);
        }
        short revents = impl_->waitFor(use, POLLOUT, Clock::now() + kStall);
        if (revents == 0)
            throw SerialError("write to " + impl_->name + " timed out", ETIMEDOUT, errnoText(ETIMEDOUT));
        if ((revents & (POLLHUP | POLLERR | POLLNVAL)) && !(revents & POLLOUT))
            throwLost(impl_->name, EIO);
    }
}

void SerialPort::setDtr(bool asserted) { impl_->applyModemLine(TIOCM_DTR, asserted); }

void SerialPort::setRts(bool asserted) { impl_->applyModemLine(TIOCM_RTS, asserted); }

void SerialPort::setDtrRts(bool dtr, bool rts) {
    Impl::Use use(*impl_);
    int bits = 0;
    int rc = ::ioctl(use.fd, TIOCMGET, &bits);
    if (rc == 0) {
        bits = dtr ? (bits | TIOCM_DTR) : (bits & ~TIOCM_DTR);
        bits = rts ? (bits | TIOCM_RTS) : (bits & ~TIOCM_RTS);
        rc = ::ioctl(use.fd, TIOCMSET, &bits);
    }
    if (rc < 0) {
        int code = errno;
        if (noModemLines(code)) {
            std::lock_guard lock(impl_->mutex);
            impl_->modemLines = false;
            return;
        }
        throwErrno("cannot set modem lines of " + impl_->name, code);
    }
}

bool SerialPort::modemLinesWork() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->modemLines;
}

void SerialPort::flushInput() {
    Impl::Use use(*impl_);
    if (::tcflush(use.fd, TCIFLUSH) < 0) {
        const int code = errno;
        throwErrno("cannot flush " + impl_->name, code);
    }
}

}  // namespace lumaret
