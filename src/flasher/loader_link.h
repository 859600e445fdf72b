#pragma once
// The only doors through which the bootloader client meets hardware and time: a byte
// link with modem lines, and a clock. Tests and benchmarks put slow, silent or broken
// versions behind them; the toolkit uses SerialLink over a SerialPort.

#include <chrono>
#include <string>

#include "flasher/slip.h"
#include "serial/serial_port.h"

namespace lumaret {

class LoaderLink {
public:
    virtual ~LoaderLink() = default;
    // Opens the device by name at `baud`; a port that cannot be opened is a SerialError.
    virtual void open(const std::string& name, int baud) = 0;
    virtual void write(const Bytes& bytes) = 0;
    // The bytes that arrived, waiting up to `timeout` for the first; empty when none.
    virtual Bytes readSome(std::chrono::milliseconds timeout) = 0;
    virtual void flushInput() = 0;
    virtual void setBaud(int baud) = 0;
    // Both lines at once (asserted = true drives the line low on the board).
    virtual void setDtrRts(bool dtr, bool rts) = 0;
    virtual void setDtr(bool asserted) = 0;
    virtual void setRts(bool asserted) = 0;
    // False when the device has no modem lines, so the board cannot be reset.
    virtual bool modemLinesWork() const = 0;
};

class Clock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    virtual ~Clock() = default;
    virtual TimePoint now() = 0;
    virtual void sleep(std::chrono::milliseconds d) = 0;
};

class SteadyClock final : public Clock {
public:
    TimePoint now() override;
    void sleep(std::chrono::milliseconds d) override;
};

class SerialLink final : public LoaderLink {
public:
    explicit SerialLink(SerialPort& port) : port_(port) {}
    void open(const std::string& name, int baud) override { port_.open(name, baud); }
    void write(const Bytes& bytes) override { port_.write(bytes); }
    Bytes readSome(std::chrono::milliseconds timeout) override;
    void flushInput() override { port_.flushInput(); }
    void setBaud(int baud) override { port_.setBaud(baud); }
    void setDtrRts(bool dtr, bool rts) override { port_.setDtrRts(dtr, rts); }
    void setDtr(bool asserted) override { port_.setDtr(asserted); }
    void setRts(bool asserted) override { port_.setRts(asserted); }
    bool modemLinesWork() const override { return port_.modemLinesWork(); }

private:
    SerialPort& port_;
};

}  // namespace lumaret
