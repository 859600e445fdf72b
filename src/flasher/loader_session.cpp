#include "flasher/loader_session.h"

#include <algorithm>
#include <cstdio>

#include "flasher/fatal_error.h"

namespace lumaret {

using std::chrono::milliseconds;

LoaderSession::LoaderSession(LoaderLink& link, Clock& clock, std::function<void(const std::string&)> say)
    : link_(link), clock_(clock), say_(std::move(say)) {}

void LoaderSession::send(const Bytes& packet) { link_.write(slip::encode(packet)); }

void LoaderSession::sendFrame(const Bytes& payload) { link_.write(slip::encode(payload)); }

std::optional<Bytes> LoaderSession::readFrame(Clock::TimePoint deadline) {
    for (;;) {
        if (auto frame = decoder_.next()) return frame;
        auto left = std::chrono::ceil<milliseconds>(deadline - clock_.now());
        if (left <= milliseconds(0)) return std::nullopt;
        Bytes bytes = link_.readSome(left);
        decoder_.feed(bytes);
    }
}

void LoaderSession::discardInput() {
    link_.flushInput();
    decoder_.reset();
}

std::optional<loader::Response> LoaderSession::awaitResponse(loader::Op op, Clock::TimePoint deadline,
                                                             std::size_t dataLength) {
    // Skip stale replies (the extra SYNC answers) and frames that are no reply at all.
    while (auto frame = readFrame(deadline)) {
        if (frame->size() < 2 || (*frame)[0] != 0x01 || (*frame)[1] != op) continue;
        if (auto r = loader::parseResponse(*frame, dataLength, statusBytes())) return r;
        // A failure reply carries no data before its status.
        if (auto r = loader::parseResponse(*frame, 0, statusBytes()); r && !r->ok()) return r;
    }
    return std::nullopt;
}

loader::Response LoaderSession::command(loader::Op op, const Bytes& data, std::uint32_t check, milliseconds timeout,
                                        const std::string& action, std::size_t dataLength) {
    send(loader::request(op, data, check));
    auto r = awaitResponse(op, clock_.now() + timeout, dataLength);
    if (!r) throw FatalError(withRateHint("Timed out waiting for the chip to " + action + " (" + noReplyWithin(timeout) + ")"));
    if (!r->ok()) throw FatalError(failureText(action, *r));
    return *r;
}

LoaderSession::BlockAnswer LoaderSession::awaitBlockReply(loader::Op op, Clock::TimePoint deadline) {
    const int badBefore = decoder_.badFrames();
    while (auto frame = readFrame(deadline)) {
        if (frame->size() < 2 || (*frame)[0] != 0x01 || (*frame)[1] != op) continue;
        if (auto r = loader::parseResponse(*frame, 0, statusBytes())) return {BlockReply::Answered, *r};
        return {BlockReply::Garbled, {}};  // ours, but its sizes do not add up
    }
    // A frame dropped for a broken escape in the meantime was most likely the answer.
    return {decoder_.badFrames() != badBefore ? BlockReply::Garbled : BlockReply::Lost, {}};
}

std::string LoaderSession::failureText(const std::string& action, const loader::Response& r) const {
    return "Failed to " + action + " (result was " + r.statusHex() + ": " +
           (stub_ ? loader::stubErrorText(r.error()) : loader::romErrorText(r.error())) + ")";
}

std::string LoaderSession::noReplyWithin(milliseconds timeout) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", timeout.count() / 1000.0);
    return std::string("no reply within ") + seconds + " s";
}

std::string LoaderSession::withRateHint(std::string text) const {
    if (baud_ != kRomBaud)
        text += "\nHint: the link may not carry " + std::to_string(baud_) + " baud reliably; try a lower baud rate.";
    return text;
}

milliseconds LoaderSession::perMegabyte(double secondsPerMb, std::uint64_t bytes) {
    auto ms = milliseconds(static_cast<long long>(secondsPerMb * 1000.0 * double(bytes) / 1e6));
    return std::max(kDefaultTimeout, ms);
}

milliseconds LoaderSession::lineTime(std::size_t bytes, int baud) {
    return milliseconds(static_cast<long long>(2.0 * double(bytes + 32) * 10.0 * 1000.0 / double(baud)) + 1);
}

}  // namespace lumaret
