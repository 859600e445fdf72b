#pragma once
// A simulated ESP32 behind a fake link, in modelled time, for the flasher's run
// functions. Waiting out a timeout costs nothing, so the fault cases run in
// milliseconds, and the time a real run would have waited can still be asserted.
//
// FakeClock moves only when the flasher sleeps or waits on the link for bytes that are
// not there. FakeBoardLink decodes the SLIP frames the client writes, hands each request
// to the simulated ROM (sim::Esp32Rom) and queues its SLIP-encoded replies. Chip faults
// (wrong chip, bad checksum, hang-up, eFuse states, garbled replies) come from the ROM
// itself; the line faults of the pty board (silent, replies cut short) are done here.
// Boot noise is not modelled. refuseBaud() makes the adapter refuse a rate. Wire time is
// not modelled either; the chip's work is (with flashTiming: the ROM's before its reply,
// the stub's after it, which the next command waits for), and so is the adapter's latency.
// dropNextReply() loses the next reply on the line.
//
// Like the pty board, the link has no modem lines, so a reset is inferred: the first
// SYNC, a SYNC after the loader was left, or a SYNC after a quiet line starts a fresh
// boot. Bytes sent at a rate the other side is not running at are lost, unless the board
// may have been reset meanwhile (as above).

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <algorithm>
#include <deque>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "flasher/loader_link.h"
#include "flasher/slip.h"
#include "serial/serial_error.h"
#include "sim/esp32_rom.h"
#include "sim/esp32_sim.h"

namespace lumaret {

class FakeClock final : public Clock {
public:
    TimePoint now() override { return now_; }
    void sleep(std::chrono::milliseconds d) override { now_ += d; }

    void advanceTo(TimePoint t) {
        if (t > now_) now_ = t;
    }
    // Modelled time since construction.
    std::chrono::milliseconds elapsed() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(now_ - TimePoint{});
    }

private:
    TimePoint now_{};
};

class FakeBoardLink final : public LoaderLink {
public:
    using Fault = sim::Esp32SimOptions::Fault;

    FakeBoardLink(FakeClock& clock, sim::Esp32SimOptions options = {}, std::string portName = "/dev/fake-esp32")
        : clock_(clock), options_(options), rom_(options), portName_(std::move(portName)) {
        if (options.fault == Fault::BootNoise) throw std::invalid_argument("the fake board has no boot noise");
    }

    const std::string& portName() const { return portName_; }
    const sim::Esp32Rom& rom() const { return rom_; }
    // Request opcodes the board received, in order.
    const std::vector<std::uint8_t>& commandsSeen() const { return seen_; }

    void open(const std::string& name, int baud) override {
        if (name != portName_ || gone_)
            throw SerialError("could not open port " + name + ": No such file or directory", ENOENT,
                              "No such file or directory");
        open_ = true;
        hostBaud_ = baud;
        queue_.clear();  // what arrived before went with the last close
        decoder_.reset();
    }

    void write(const Bytes& bytes) override {
        usable();
        // As the pty board: bytes at the wrong rate are garbage to a running loader, but
        // after a quiet spell (or once the loader was left) the host may have reset the
        // board, whose ROM then finds the rate from the SYNC itself.
        const bool quiet = clock_.now() - lastActivity_ >= kQuietForReset;
        if (sameRate() || quiet || !running_) {
            decoder_.feed(bytes);
            while (auto frame = decoder_.next()) handleFrame(*frame);
        }
        lastActivity_ = clock_.now();
    }

    Bytes readSome(std::chrono::milliseconds timeout) override {
        usable();
        const Clock::TimePoint deadline = clock_.now() + timeout;
        if (queue_.empty() || queue_.front().ready > deadline) {
            clock_.advanceTo(deadline);
            return {};
        }
        clock_.advanceTo(queue_.front().ready);  // the chip was still busy: wait for its reply
        Bytes got;
        while (!queue_.empty() && queue_.front().ready <= clock_.now()) {
            got.insert(got.end(), queue_.front().bytes.begin(), queue_.front().bytes.end());
            queue_.pop_front();
        }
        return got;
    }

    void flushInput() override {
        usable();
        while (!queue_.empty() && queue_.front().ready <= clock_.now()) queue_.pop_front();
    }

    void setBaud(int baud) override {
        usable();
        if (refused_.count(baud))
            throw SerialError(SerialError::Kind::Unsupported,
                              "unsupported baud rate " + std::to_string(baud) + " for " + portName_, EINVAL,
                              "Invalid argument");
        hostBaud_ = baud;
    }
    // The adapter will not take `baud`: setBaud throws as a real driver's refusal does.
    void refuseBaud(int baud) { refused_.insert(baud); }
    // The next reply of a command with opcode `op` is lost on the line.
    void dropNextReply(std::uint8_t op) { dropOps_.insert(op); }
    void setDtrRts(bool, bool) override { usable(); }
    void setDtr(bool) override { usable(); }
    void setRts(bool) override { usable(); }
    bool modemLinesWork() const override { return false; }

private:
    struct Pending {
        Clock::TimePoint ready;
        Bytes bytes;
    };

    // As the pty board: a SYNC after this much quiet is taken as the host's reset.
    static constexpr auto kQuietForReset = std::chrono::milliseconds(250);

    void usable() const {
        if (gone_) throw SerialError("device " + portName_ + " disconnected", EIO, "Input/output error");
        if (!open_) throw SerialError("port " + portName_ + " is not open");
    }

    // A UART takes a few percent of rate difference; beyond that every byte is garbage.
    bool sameRate() const { return std::abs(hostBaud_ - rom_.baud()) * 50 <= rom_.baud(); }

    // The replies the pty board cuts short: a write's data phase and what follows it.
    static bool dataPhase(std::uint8_t op) {
        using namespace sim::esp32;
        return op == kFlashData || op == kFlashDeflData || op == kSpiFlashMd5 || op == kReadFlash;
    }

    void pumpRead() {
        while (auto packet = rom_.nextReadPacket())
            if (sameRate()) queue_.push_back({std::max(clock_.now(), busyUntil_), slip::encode(*packet)});
    }

    void handleFrame(const Bytes& frame) {
        if (rom_.reading() && frame.size() == 4) {  // the host's count of bytes received
            rom_.readAck(frame);
            pumpRead();
            return;
        }
        if (frame.size() < 8 || frame[0] != 0x00) return;
        const std::uint8_t op = frame[1];
        seen_.push_back(op);
        if (options_.fault == Fault::Silent) return;
        const bool quiet = clock_.now() - lastActivity_ >= kQuietForReset;
        if (op == sim::esp32::kSync && sim::Esp32Rom::isSync(frame) && (!running_ || quiet)) {
            rom_.powerOn();
            running_ = true;
            busyUntil_ = {};
        }
        if (!running_) return;
        const sim::RomResult result = rom_.handle(frame);
        if (result.hangUp) {
            gone_ = true;
            return;
        }
        // A command waits for the stub's work on the last block, then for its own.
        const Clock::TimePoint replyAt = std::max(clock_.now(), busyUntil_) +
                                         std::chrono::duration_cast<Clock::TimePoint::duration>(result.workTime);
        busyUntil_ = replyAt + std::chrono::duration_cast<Clock::TimePoint::duration>(result.afterWork);
        const Clock::TimePoint ready = replyAt + std::chrono::milliseconds(options_.usbLatencyMs);
        if (dropOps_.erase(op) > 0) return;
        for (const auto& reply : result.replies) {
            Bytes wire = slip::encode(reply);
            if (options_.fault == Fault::TruncatedFrame && dataPhase(op)) wire.resize(7);
            if (result.garble) sim::esp32::garble(wire, result.garble);
            if (sameRate()) queue_.push_back({ready, std::move(wire)});
        }
        if (result.newBaud > 0) rom_.setBaud(result.newBaud);
        if (result.leaveLoader) running_ = false;
        if (result.startsRead) pumpRead();
    }

    FakeClock& clock_;
    sim::Esp32SimOptions options_;
    sim::Esp32Rom rom_;
    std::string portName_;
    SlipDecoder decoder_{64 * 1024};  // requests carry whole data blocks
    std::deque<Pending> queue_;
    std::vector<std::uint8_t> seen_;
    std::set<int> refused_;
    std::set<std::uint8_t> dropOps_;
    Clock::TimePoint busyUntil_{};
    Clock::TimePoint lastActivity_{};
    int hostBaud_ = 0;
    bool open_ = false;
    bool running_ = false;
    bool gone_ = false;
};

}  // namespace lumaret
