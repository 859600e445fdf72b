// SerialPort over the Win32 comm API.
//
// The port is opened for overlapped I/O. Every read or write waits on its own event
// together with a manual-reset cancel event; close() sets that event, so a reader or
// writer on another thread cancels its request (CancelIoEx) and returns at once. The
// handle itself is closed only after the last such call has left.
//
// Reads use the "return at once with what is there" timeouts (ReadIntervalTimeout =
// MAXDWORD, the totals 0) and wait for more with WaitCommEvent(EV_RXCHAR): unlike the
// "wait for the first byte" timeouts this works the same on every driver and on Wine.

#include "serial/serial_port.h"

#include "platform/utf8_path.h"
#include "serial/port_list_system.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace lumaret {
namespace {

using Clock = std::chrono::steady_clock;

std::string systemText(DWORD code) {
    wchar_t* buffer = nullptr;
    DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (length > 0 && buffer) text = utf8FromWide(std::wstring_view(buffer, length));
    if (buffer) ::LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    if (text.empty()) text = "system error " + std::to_string(code);
    return text;
}

[[noreturn]] void throwCode(const std::string& what, DWORD code,
                            SerialError::Kind kind = SerialError::Kind::Failed) {
    std::string text = systemText(code);
    throw SerialError(kind, what + ": " + text, static_cast<int>(code), text);
}

// The device went away (unplugged, driver gone): callers tell it by the kind.
[[noreturn]] void throwLost(const std::string& name, DWORD code) {
    throwCode("device " + name + " disconnected", code, SerialError::Kind::Lost);
}

// "COM3" -> "\\.\COM3": the plain name only reaches COM1..COM9.
std::string deviceName(const std::string& name) {
    if (name.rfind("\\\\", 0) == 0) return name;
    return "\\\\.\\" + name;
}

// Errors a device without modem lines gives for EscapeCommFunction (virtual ports,
// Wine's pseudo-terminals); anything else means the port itself is in trouble.
bool noModemLines(DWORD code) {
    return code == ERROR_INVALID_PARAMETER || code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_FUNCTION ||
           code == ERROR_CALL_NOT_IMPLEMENTED || code == ERROR_GEN_FAILURE || code == ERROR_IO_DEVICE;
}

// Read or write failures that mean the device went away (USB unplugged, driver gone).
bool deviceGone(DWORD code) {
    return code == ERROR_ACCESS_DENIED || code == ERROR_BAD_COMMAND || code == ERROR_DEVICE_NOT_CONNECTED ||
           code == ERROR_DEVICE_REMOVED || code == ERROR_GEN_FAILURE || code == ERROR_INVALID_HANDLE ||
           code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF || code == ERROR_DEV_NOT_EXIST ||
           code == ERROR_FILE_NOT_FOUND;
}

class Event {
public:
    Event() : handle_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        if (!handle_) {
            const DWORD code = ::GetLastError();  // before the message is built
            throwCode("cannot create an event", code);
        }
    }
    ~Event() { ::CloseHandle(handle_); }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

}  // namespace

struct SerialPort::Impl {
    std::string name;
    HANDLE handle = INVALID_HANDLE_VALUE;
    HANDLE cancel = nullptr;  // manual-reset, set by close()

    std::mutex mutex;  // guards the fields above and `users`
    std::condition_variable idle;
    int users = 0;
    bool closing = false;
    bool modemLines = true;

    class Use {
    public:
        explicit Use(Impl& impl) : impl_(impl) {
            std::lock_guard lock(impl_.mutex);
            if (impl_.handle == INVALID_HANDLE_VALUE || impl_.closing)
                throwCode("port is not open", ERROR_INVALID_HANDLE, SerialError::Kind::Closed);
            ++impl_.users;
            handle = impl_.handle;
            cancel = impl_.cancel;
        }
        ~Use() {
            std::lock_guard lock(impl_.mutex);
            if (--impl_.users == 0) impl_.idle.notify_all();
        }
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;
        HANDLE handle = INVALID_HANDLE_VALUE;
        HANDLE cancel = nullptr;

    private:
        Impl& impl_;
    };

    enum class Outcome { done, timedOut };

    // Waits for an overlapped request started on `use.handle` until it completes, the
    // deadline passes (the request is then cancelled; bytes it moved still count) or the
    // port is closed (throws). `moved` receives the byte count.
    Outcome finish(const Use& use, OVERLAPPED& ov, std::optional<Clock::time_point> deadline, DWORD& moved,
                   const char* verb) {
        HANDLE waits[2] = {ov.hEvent, use.cancel};
        DWORD timeoutMs = INFINITE;
        if (deadline) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            timeoutMs = left <= 0 ? 0 : static_cast<DWORD>(std::min<long long>(left, INFINITE - 1));
        }
        DWORD which = ::WaitForMultipleObjects(2, waits, FALSE, timeoutMs);
        DWORD waitError = which == WAIT_FAILED ? ::GetLastError() : 0;
        if (which == WAIT_OBJECT_0) {
            if (::GetOverlappedResult(use.handle, &ov, &moved, FALSE)) return Outcome::done;
            DWORD code = ::GetLastError();
            if (deviceGone(code) || code == ERROR_OPERATION_ABORTED)
                throwLost(name, code);
            throwCode(std::string(verb) + " " + name + " failed", code);
        }
        // Timed out or closing: withdraw the request and wait until the driver let go of
        // the buffer, which lives on the caller's stack.
        ::CancelIoEx(use.handle, &ov);
        BOOL ok = ::GetOverlappedResult(use.handle, &ov, &moved, TRUE);
        if (!ok) moved = 0;
        if (which == WAIT_OBJECT_0 + 1)
            throwCode("port " + name + " was closed", ERROR_OPERATION_ABORTED, SerialError::Kind::Closed);
        if (which == WAIT_TIMEOUT) return Outcome::timedOut;
        throwCode("waiting on " + name + " failed", waitError);
    }

    // Waits until a byte arrives (EV_RXCHAR), the deadline passes (false) or the port is
    // closed (throws). Returns after at most kProbe even without an event, so the caller
    // reads again: a device that went away shows up as a read error there.
    bool waitForInput(const Use& use, std::optional<Clock::time_point> deadline) {
        constexpr auto kProbe = std::chrono::milliseconds(100);
        Event ready;
        OVERLAPPED ov{};
        ov.hEvent = ready.get();
        DWORD mask = 0;
        if (::WaitCommEvent(use.handle, &mask, &ov)) return true;
        DWORD code = ::GetLastError();
        if (code != ERROR_IO_PENDING) {
            if (deviceGone(code)) throwLost(name, code);
            // No event support (some virtual ports): fall back to a short pause.
            if (::WaitForSingleObject(use.cancel, 1) == WAIT_OBJECT_0)
                throwCode("port " + name + " was closed", ERROR_OPERATION_ABORTED, SerialError::Kind::Closed);
            return !deadline || Clock::now() < *deadline;
        }
        // A byte that came just before the wait started raises no event.
        DWORD errors = 0;
        COMSTAT status{};
        if (::ClearCommError(use.handle, &errors, &status) && status.cbInQue > 0) {
            ::CancelIoEx(use.handle, &ov);
            DWORD ignored = 0;
            ::GetOverlappedResult(use.handle, &ov, &ignored, TRUE);
            return true;
        }
        auto slice = Clock::now() + kProbe;
        if (deadline && *deadline < slice) slice = *deadline;
        DWORD moved = 0;
        finish(use, ov, slice, moved, "wait on");
        return !deadline || Clock::now() < *deadline;
    }

    void escape(DWORD function) {
        Use use(*this);
        if (::EscapeCommFunction(use.handle, function)) return;
        DWORD code = ::GetLastError();
        if (noModemLines(code)) {
            std::lock_guard lock(mutex);
            modemLines = false;
            return;
        }
        throwCode("cannot set modem lines of " + name, code);
    }
};

SerialPort::SerialPort() : impl_(std::make_unique<Impl>()) {}

SerialPort::~SerialPort() { close(); }

void SerialPort::open(const std::string& name, int baud) {
    close();
    if (baud <= 0) throwCode("unsupported baud rate " + std::to_string(baud) + " for " + name, ERROR_INVALID_PARAMETER,
                  SerialError::Kind::Unsupported);

    // Share mode 0: one job per port, a second opener fails with "access denied".
    HANDLE handle = ::CreateFileW(wideFromUtf8(deviceName(name)).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD code = ::GetLastError();
        if (code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION) {
            // Windows does not tell which program has the port; its friendly name helps
            // the user find the program that uses that adapter.
            PortOpenFailure failure{PortOpenFailure::Cause::Busy, name, {}, {}, {}};
            for (const PortInfo& port : systemSerialPorts())
                if (port.name == name) failure.description = port.description;
            std::string text = systemText(code);
            throw SerialError(SerialError::Kind::Busy, "could not open port " + name + ": port is busy",
                              static_cast<int>(code), text)
                .withOpenFailure(std::move(failure));
        }
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
            std::string text = systemText(code);
            throw SerialError("could not open port " + name + ": " + text, static_cast<int>(code), text)
                .withOpenFailure(PortOpenFailure{PortOpenFailure::Cause::Missing, name, {}, {}, {}});
        }
        throwCode("could not open port " + name, code);
    }
    auto fail = [&](const std::string& what) {
        DWORD code = ::GetLastError();
        ::CloseHandle(handle);
        throwCode(what, code);
    };

    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(handle, &dcb)) fail("could not configure port " + name);
    dcb.BaudRate = static_cast<DWORD>(baud);
    dcb.fBinary = TRUE;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.fParity = FALSE;
    dcb.StopBits = ONESTOPBIT;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    // Both lines asserted, as a POSIX open leaves them: the board's reset circuit is idle.
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    if (!::SetCommState(handle, &dcb)) fail("could not configure port " + name);

    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 0;
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = 0;  // our own wait bounds a stuck write
    if (!::SetCommTimeouts(handle, &timeouts)) fail("could not configure port " + name);
    if (!::SetCommMask(handle, EV_RXCHAR)) fail("could not configure port " + name);
    ::SetupComm(handle, 64 * 1024, 64 * 1024);
    ::PurgeComm(handle, PURGE_RXCLEAR | PURGE_TXCLEAR);

    HANDLE cancel = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!cancel) fail("could not open port " + name);

    std::lock_guard lock(impl_->mutex);
    impl_->name = name;
    impl_->handle = handle;
    impl_->cancel = cancel;
    impl_->closing = false;
    impl_->modemLines = true;
}

bool SerialPort::isOpen() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->handle != INVALID_HANDLE_VALUE && !impl_->closing;
}

const std::string& SerialPort::name() const { return impl_->name; }

void SerialPort::close() {
    std::unique_lock lock(impl_->mutex);
    if (impl_->handle == INVALID_HANDLE_VALUE || impl_->closing) {
        impl_->idle.wait(lock, [&] { return impl_->handle == INVALID_HANDLE_VALUE; });
        return;
    }
    impl_->closing = true;
    ::SetEvent(impl_->cancel);
    impl_->idle.wait(lock, [&] { return impl_->users == 0; });
    ::CloseHandle(impl_->handle);
    ::CloseHandle(impl_->cancel);
    impl_->handle = INVALID_HANDLE_VALUE;
    impl_->cancel = nullptr;
    impl_->closing = false;
    impl_->idle.notify_all();
}

void SerialPort::setBaud(int baud) {
    Impl::Use use(*impl_);
    if (baud <= 0)
        throwCode("unsupported baud rate " + std::to_string(baud) + " for " + impl_->name, ERROR_INVALID_PARAMETER,
                  SerialError::Kind::Unsupported);
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(use.handle, &dcb)) {
        const DWORD code = ::GetLastError();  // before the message is built
        throwCode("cannot read settings of " + impl_->name, code);
    }
    dcb.BaudRate = static_cast<DWORD>(baud);
    if (!::SetCommState(use.handle, &dcb)) {
        const DWORD code = ::GetLastError();  // before the message is built
        // The driver refuses the rate (ERROR_INVALID_PARAMETER on most adapters).
        throwCode("unsupported baud rate " + std::to_string(baud) + " for " + impl_->name, code,
                  SerialError::Kind::Unsupported);
    }
}

std::size_t SerialPort::bytesWaiting() {
    Impl::Use use(*impl_);
    DWORD errors = 0;
    COMSTAT status{};
    if (!::ClearCommError(use.handle, &errors, &status)) {
        DWORD code = ::GetLastError();
        if (deviceGone(code)) throwLost(impl_->name, code);
        throwCode("cannot query " + impl_->name, code);
    }
    return status.cbInQue;
}

std::vector<std::uint8_t> SerialPort::read(std::size_t n, std::optional<std::chrono::milliseconds> timeout) {
    Impl::Use use(*impl_);
    std::vector<std::uint8_t> data;
    data.reserve(n);
    std::optional<Clock::time_point> deadline;
    if (timeout) deadline = Clock::now() + *timeout;
    Event done;
    while (data.size() < n) {
        // Take what the driver holds (the timeouts make ReadFile return at once).
        std::uint8_t buffer[4096];
        DWORD want = static_cast<DWORD>(std::min(sizeof buffer, n - data.size()));
        OVERLAPPED ov{};
        ov.hEvent = done.get();
        ::ResetEvent(done.get());
        DWORD got = 0;
        if (!::ReadFile(use.handle, buffer, want, &got, &ov)) {
            DWORD code = ::GetLastError();
            if (code != ERROR_IO_PENDING) {
                if (deviceGone(code) || code == ERROR_OPERATION_ABORTED)
                    throwLost(impl_->name, code);
                throwCode("read from " + impl_->name + " failed", code);
            }
            // A driver may still queue it briefly; bound that by the caller's deadline.
            if (impl_->finish(use, ov, deadline, got, "read from") == Impl::Outcome::timedOut) {
                data.insert(data.end(), buffer, buffer + got);
                break;
            }
        } else if (!::GetOverlappedResult(use.handle, &ov, &got, FALSE)) {
            got = 0;
        }
        data.insert(data.end(), buffer, buffer + got);
        if (got > 0) continue;
        if (deadline && Clock::now() >= *deadline) break;
        if (!impl_->waitForInput(use, deadline)) break;
    }
    return data;
}

void SerialPort::write(const std::uint8_t* data, std::size_t size) {
    Impl::Use use(*impl_);
    // A driver that takes nothing for this long is stuck (flow control, gone device).
    constexpr auto kStall = std::chrono::seconds(10);
    Event done;
    std::size_t sent = 0;
    while (sent < size) {
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size - sent, 1 << 20));
        OVERLAPPED ov{};
        ov.hEvent = done.get();
        ::ResetEvent(done.get());
        DWORD put = 0;
        if (!::WriteFile(use.handle, data + sent, chunk, &put, &ov)) {
            DWORD code = ::GetLastError();
            if (code != ERROR_IO_PENDING) {
                if (deviceGone(code)) throwLost(impl_->name, code);
                throwCode("write to " + impl_->name + " failed", code);
            }
            if (impl_->finish(use, ov, Clock::now() + kStall, put, "write to") == Impl::Outcome::timedOut &&
                put == 0)
                throwCode("write to " + impl_->name + " timed out", ERROR_TIMEOUT);
        } else if (!::GetOverlappedResult(use.handle, &ov, &put, FALSE)) {
            put = chunk;
        }
        sent += put;
    }
}

void SerialPort::setDtr(bool asserted) { impl_->escape(asserted ? SETDTR : CLRDTR); }

void SerialPort::setRts(bool asserted) { impl_->escape(asserted ? SETRTS : CLRRTS); }

void SerialPort::setDtrRts(bool dtr, bool rts) {
    // Windows has no single call for both lines; one SetCommState carries both states.
    Impl::Use use(*impl_);
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    BOOL ok = ::GetCommState(use.handle, &dcb);
    if (ok) {
        dcb.fDtrControl = dtr ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
        dcb.fRtsControl = rts ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
        ok = ::SetCommState(use.handle, &dcb);
    }
    if (ok) return;
    DWORD code = ::GetLastError();
    if (noModemLines(code)) {
        std::lock_guard lock(impl_->mutex);
        impl_->modemLines = false;
        return;
    }
    throwCode("cannot set modem lines of " + impl_->name, code);
}

bool SerialPort::modemLinesWork() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->modemLines;
}

void SerialPort::flushInput() {
    Impl::Use use(*impl_);
    if (!::PurgeComm(use.handle, PURGE_RXCLEAR)) {
        const DWORD code = ::GetLastError();  // before the message is built
        throwCode("cannot flush " + impl_->name, code);
    }
}

}  // namespace lumaret
