#pragma once
// A serial port opened by name: 8 data bits, no parity, 1 stop bit, no flow control.
// The platform code lives in serial_port_posix.cpp (termios) and serial_port_win.cpp;
// nothing else in the toolkit touches the OS serial API.
//
// Threads: one thread may read while another writes; close() may be called from any
// thread and releases a reader blocked in read() at once (the read then throws
// SerialError or returns what it had, see read()).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "serial/serial_error.h"

namespace lumaret {

class SerialPort {
public:
    SerialPort();
    ~SerialPort();  // closes
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens `name` (e.g. "/dev/ttyUSB0", "COM3", a pseudo-terminal) at `baud`.
    // Throws SerialError when the port cannot be opened or configured.
    void open(const std::string& name, int baud);
    bool isOpen() const;
    const std::string& name() const;

    // Closes the port; safe to call twice and from another thread than the reader's.
    void close();

    // Changes the line speed of an open port.
    void setBaud(int baud);

    // Number of received bytes waiting to be read. Throws SerialError when the device is gone.
    std::size_t bytesWaiting();

    // Reads up to `n` bytes. With a timeout: returns as soon as `n` bytes arrived or the
    // time is up (possibly fewer, possibly none). Without one (nullopt): waits until all
    // `n` bytes arrived. Throws SerialError on an I/O error, a hang-up of the device, or
    // when the port is closed while waiting.
    std::vector<std::uint8_t> read(std::size_t n,
                                   std::optional<std::chrono::milliseconds> timeout);

    // Writes all bytes (blocking until handed to the driver). Throws SerialError.
    void write(const std::uint8_t* data, std::size_t size);
    void write(const std::vector<std::uint8_t>& bytes) { write(bytes.data(), bytes.size()); }
    void write(const std::string& text) {
        write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    }

    // Modem lines; ignored where the device has none (pseudo-terminals).
    void setDtr(bool asserted);
    void setRts(bool asserted);
    // Sets both lines in one step where the OS allows it (POSIX: TIOCMGET + TIOCMSET),
    // so the chip never sees an intermediate state; ignored where there are no lines.
    void setDtrRts(bool dtrAsserted, bool rtsAsserted);
    // False once the device refused a modem-line call (a pseudo-terminal, a TCP bridge):
    // the lines then do nothing and the board cannot be reset through them.
    bool modemLinesWork() const;

    // Drops received bytes not yet read.
    void flushInput();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace lumaret
