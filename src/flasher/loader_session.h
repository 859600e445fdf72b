#pragma once
// The conversation with the chip's loader, one object for both paths that speak it: the
// ROM loader (BootloaderClient) and the flasher stub (StubFlasher). It holds the link and
// its SLIP decoder, the clock, the console, the rate both ends run at and who answers
// (the ROM or the stub: how many status bytes a reply carries), and writes once what every
// command shares: its timeouts, the "no reply within ... s" text, the hint that a fast
// rate may be the cause, and the input dropped before a new try.
//
// Errors: the link's SerialError passes through; a timeout or failure reply of command()
// is a FatalError. Every wait ends at a deadline taken from the clock.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "flasher/loader_link.h"
#include "flasher/loader_protocol.h"
#include "flasher/slip.h"

namespace lumaret {

class LoaderSession {
public:
    static constexpr int kRomBaud = 115200;
    static constexpr std::chrono::milliseconds kDefaultTimeout{3000};

    // `say` prints one console line (without line end).
    LoaderSession(LoaderLink& link, Clock& clock, std::function<void(const std::string&)> say);

    LoaderLink& link() { return link_; }
    Clock& clock() { return clock_; }
    const std::function<void(const std::string&)>& say() const { return say_; }

    // The rate both ends run at; the owner changes the link and records it here.
    int baud() const { return baud_; }
    void setBaud(int baud) { baud_ = baud; }

    // Replies come from the flasher stub (two status bytes, its error codes) or the ROM.
    bool stubRunning() const { return stub_; }
    void setStubRunning(bool running) { stub_ = running; }
    std::size_t statusBytes() const { return stub_ ? loader::kStubStatusBytes : loader::kRomStatusBytes; }

    // A request packet, SLIP-framed, onto the link.
    void send(const Bytes& packet);
    // Any bytes as one SLIP frame (the stub's read acknowledgements are bare words).
    void sendFrame(const Bytes& payload);
    // The next decoded frame of any kind; nullopt at the deadline.
    std::optional<Bytes> readFrame(Clock::TimePoint deadline);
    // Drops whatever came in and is still queued: a late reply must not pass for the next.
    void discardInput();
    // The decoder's count of dropped frames and the bytes between frames (boot text).
    SlipDecoder& decoder() { return decoder_; }

    // The reply to `op` (stale replies and other frames skipped); nullopt at the deadline.
    std::optional<loader::Response> awaitResponse(loader::Op op, Clock::TimePoint deadline, std::size_t dataLength);
    // Sends one command and waits for its reply; throws FatalError on timeout or on a
    // failure status (naming `action`).
    loader::Response command(loader::Op op, const Bytes& data, std::uint32_t check,
                             std::chrono::milliseconds timeout, const std::string& action,
                             std::size_t dataLength = 0);

    enum class BlockReply { Answered, Garbled, Lost };
    struct BlockAnswer {
        BlockReply kind;
        loader::Response response;
    };
    // The reply to a data block: answered, garbled (ours, but damaged) or lost.
    BlockAnswer awaitBlockReply(loader::Op op, Clock::TimePoint deadline);

    // "Failed to <action> (result was <status>: <text>)" for a failure reply.
    std::string failureText(const std::string& action, const loader::Response& r) const;
    // "no reply within 3.0 s"
    static std::string noReplyWithin(std::chrono::milliseconds timeout);
    // `text`, and when the link runs faster than the ROM's rate the hint that it may not
    // carry that rate reliably.
    std::string withRateHint(std::string text) const;

    // Waits that grow with the bytes involved (decimal megabytes, never below the default).
    static std::chrono::milliseconds perMegabyte(double secondsPerMb, std::uint64_t bytes);
    // Time a packet takes on the line at `baud`, were every byte escaped (the worst case).
    static std::chrono::milliseconds lineTime(std::size_t bytes, int baud);

private:
    LoaderLink& link_;
    Clock& clock_;
    std::function<void(const std::string&)> say_;
    // Room for the stub's read packets (4 KB of data) besides the short replies.
    SlipDecoder decoder_{2 * SlipDecoder::kReplyLimit};
    int baud_ = kRomBaud;
    bool stub_ = false;
};

}  // namespace lumaret
