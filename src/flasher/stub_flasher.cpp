#include "flasher/stub_flasher.h"

#include <algorithm>
#include <cstdio>

#include "flasher/md5.h"
#include "flasher/stub_blocks.h"

namespace lumaret {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

namespace {

constexpr milliseconds kDefaultTimeout = LoaderSession::kDefaultTimeout;
constexpr std::uint32_t kRamBlock = 0x1800;  // MEM_DATA blocks
constexpr std::uint8_t kStubBadChecksum = 0xC1;

milliseconds perMegabyte(double secondsPerMb, std::uint64_t bytes) { return LoaderSession::perMegabyte(secondsPerMb, bytes); }
// A 16 KB block is most of a second on the line at 115200 and many seconds at 9600.
milliseconds lineTime(std::size_t bytes, int baud) { return LoaderSession::lineTime(bytes, baud); }

Bytes words(std::initializer_list<std::uint32_t> values) {
    Bytes out;
    for (std::uint32_t v : values) loader::putU32(out, v);
    return out;
}

void uploadSegment(LoaderSession& session, const Bytes& segment, std::uint32_t address) {
    const std::uint32_t size = static_cast<std::uint32_t>(segment.size());
    const std::uint32_t blocks = (size + kRamBlock - 1) / kRamBlock;
    session.command(loader::MEM_BEGIN, words({size, blocks, kRamBlock, address}), 0, kDefaultTimeout,
                    "enter RAM download mode");
    for (std::uint32_t seq = 0; seq < blocks; ++seq) {
        const std::size_t from = std::size_t(seq) * kRamBlock;
        const std::size_t to = std::min<std::size_t>(segment.size(), from + kRamBlock);
        Bytes block(segment.begin() + from, segment.begin() + to);
        session.command(loader::MEM_DATA, loader::dataPayload(block, seq), loader::checksum(block.data(), block.size()),
                        kDefaultTimeout, "write to target RAM");
    }
}

}  // namespace

bool startStub(BootloaderClient& client, const StubImage& stub, milliseconds ohaiWait) {
    LoaderSession& session = client.session();
    const auto& say = session.say();
    say("Uploading stub...");
    uploadSegment(session, stub.text, stub.textStart);
    if (!stub.data.empty()) uploadSegment(session, stub.data, stub.dataStart);
    say("Running stub...");
    session.send(loader::request(loader::MEM_END, words({0, stub.entry})));
    // The ROM may answer MEM_END before it jumps, or not; then the stub says hello.
    const auto deadline = session.clock().now() + ohaiWait;
    while (auto frame = session.readFrame(deadline)) {
        if (*frame == Bytes{'O', 'H', 'A', 'I'}) {
            session.setStubRunning(true);
            say("Stub running...");
            return true;
        }
    }
    return false;
}

StubFlasher::StubFlasher(BootloaderClient& client) : session_(client.session()) {}

BootloaderClient::WriteResult StubFlasher::write(const CompressedImage& image, std::uint32_t address,
                                                 const Progress& progress) {
    return writeWithRestart(image.compressed, static_cast<std::uint32_t>(image.prepared.size()), address, true,
                            progress);
}

BootloaderClient::WriteResult StubFlasher::writeUncompressed(const Bytes& prepared, std::uint32_t address,
                                                             const Progress& progress) {
    return writeWithRestart(prepared, static_cast<std::uint32_t>(prepared.size()), address, false, progress);
}

BootloaderClient::WriteResult StubFlasher::writeWithRestart(const Bytes& payload, std::uint32_t size,
                                                            std::uint32_t address, bool compress,
                                                            const Progress& progress) {
    const std::vector<StubBlock> blocks = StubBlockPlan::plan(payload, compress, address, session_.baud());
    BootloaderClient::WriteResult result;
    std::string why;
    if (writeOnce(payload, blocks, size, address, compress, progress, result, why)) return result;
    // One more time from BEGIN: the stub takes BEGIN at any point and starts over.
    ++restarts_;
    session_.say()(why + "; writing the image again from its start...");
    // Let whatever is still on its way arrive, then drop it.
    const auto settle = session_.clock().now() + 200ms;
    while (session_.readFrame(settle)) {}
    session_.discardInput();
    if (writeOnce(payload, blocks, size, address, compress, progress, result, why)) return result;
    throw FatalError(session_.withRateHint(why + " again after the image was started over; giving up"));
}

bool StubFlasher::writeOnce(const Bytes& payload, const std::vector<StubBlock>& blocks, std::uint32_t unpackedSize,
                            std::uint32_t address, bool compress, const Progress& progress,
                            BootloaderClient::WriteResult& result, std::string& why) {
    const loader::Op beginOp = compress ? loader::FLASH_DEFL_BEGIN : loader::FLASH_BEGIN;
    const loader::Op dataOp = compress ? loader::FLASH_DEFL_DATA : loader::FLASH_DATA;
    const loader::Op endOp = compress ? loader::FLASH_DEFL_END : loader::FLASH_END;
    const auto count = static_cast<std::uint32_t>(blocks.size());
    result = {};
    result.bytes = unpackedSize;
    result.compressed = static_cast<std::uint32_t>(payload.size());

    // The stub wants the exact byte count and erases as the data comes, not here.
    auto started = session_.clock().now();
    session_.command(beginOp, words({unpackedSize, count, StubBlockPlan::kMaxBlock, address}), 0, kDefaultTimeout,
                    compress ? "enter compressed flash mode" : "enter Flash download mode");
    const auto begun = session_.clock().now();
    result.eraseSeconds = std::chrono::duration<double>(begun - started).count();

    std::uint32_t done = 0;
    std::size_t previousWork = 0;  // bytes of flash work the stub may still do for the last block
    const std::string verb = compress ? "write compressed data to flash after seq " : "write to target Flash after seq ";
    // One reply: the block's own acknowledgement, or the verdict on the block before.
    auto awaitAnswer = [&](loader::Op op, const std::string& action, milliseconds timeout) {
        const auto answer = session_.awaitBlockReply(op, session_.clock().now() + timeout);
        switch (answer.kind) {
            case LoaderSession::BlockReply::Answered:
                if (answer.response.ok()) return true;
                if (answer.response.error() == kStubBadChecksum) {
                    why = "The chip found a checksum error in a block (" + action + ")";
                    return false;
                }
                throw FatalError(session_.failureText(action, answer.response));
            case LoaderSession::BlockReply::Garbled:
                why = "The chip's reply arrived garbled (" + action + ")";
                return false;
            case LoaderSession::BlockReply::Lost:
                break;
        }
        // Capitalised: it opens the sentence the restart line builds on.
        why = LoaderSession::noReplyWithin(timeout) + " (" + action + ")";
        why[0] = 'N';
        return false;
    };

    for (std::uint32_t seq = 0; seq < count; ++seq) {
        const StubBlock& planned = blocks[seq];
        const Bytes block(payload.begin() + static_cast<std::ptrdiff_t>(planned.from),
                          payload.begin() + static_cast<std::ptrdiff_t>(planned.to));
        // By bytes, since the planned blocks differ in size.
        if (progress) progress(address + done, static_cast<int>(100ull * planned.to / payload.size()));
        session_.send(loader::request(dataOp, loader::dataPayload(block, seq), loader::checksum(block.data(), block.size())));
        // The reply waits for the block to cross the line and for the stub to finish the
        // previous block's erase and write.
        const milliseconds timeout = perMegabyte(40.0, previousWork) + lineTime(block.size(), session_.baud());
        if (!awaitAnswer(dataOp, verb + std::to_string(seq), timeout)) return false;
        done += planned.output;
        previousWork = planned.output;
    }
    // The END reply tells how the last block's work went (and that nothing is missing);
    // 1 = stay in the loader.
    session_.send(loader::request(endOp, words({1})));
    if (!awaitAnswer(endOp, compress ? "leave compressed flash mode" : "leave Flash mode",
                     perMegabyte(40.0, previousWork)))
        return false;
    result.seconds = std::chrono::duration<double>(session_.clock().now() - begun).count();
    return true;
}

void StubFlasher::eraseChip() {
    session_.command(loader::ERASE_FLASH, {}, 0, 120000ms, "erase flash");
}

void StubFlasher::eraseRegion(std::uint32_t address, std::uint32_t size) {
    if (address % 0x1000 != 0 || size % 0x1000 != 0)
        throw FatalError("An erase region must start and end on 4 KB sector boundaries (" + loader::wordText(address) + ", " +
                         std::to_string(size) + " bytes).");
    session_.command(loader::ERASE_REGION, words({address, size}), 0, perMegabyte(40.0, size), "erase region");
}

Bytes StubFlasher::read(std::uint32_t address, std::uint32_t size,
                        const std::function<void(std::uint32_t, int)>& progress) {
    session_.command(loader::READ_FLASH, words({address, size, kReadPacket, kReadInFlight}), 0, kDefaultTimeout,
                    "read flash");
    Bytes data;
    data.reserve(size);
    while (data.size() < size) {
        auto frame = session_.readFrame(session_.clock().now() + kDefaultTimeout + lineTime(kReadPacket, session_.baud()));
        if (!frame)
            throw FatalError("Timed out reading flash at " + loader::wordText(address + static_cast<std::uint32_t>(data.size())) +
                             " (no data in time)");
        const std::size_t expected = std::min<std::size_t>(kReadPacket, size - data.size());
        if (frame->size() != expected)
            throw FatalError("The chip sent a read packet of " + std::to_string(frame->size()) + " bytes at " +
                             loader::wordText(address + static_cast<std::uint32_t>(data.size())) + " where " +
                             std::to_string(expected) + " were due.");
        data.insert(data.end(), frame->begin(), frame->end());
        // The acknowledgement is the count received so far; it lets the stub send on.
        session_.sendFrame(words({static_cast<std::uint32_t>(data.size())}));
        if (progress) progress(static_cast<std::uint32_t>(data.size()), static_cast<int>(100ull * data.size() / size));
    }
    auto digest = session_.readFrame(session_.clock().now() + kDefaultTimeout);
    if (!digest || digest->size() != 16) throw FatalError("The chip sent no MD5 of the flash it read.");
    const std::string theirs = hexOf(digest->data(), digest->size());
    const std::string ours = md5Hex(data);
    if (theirs != ours)
        throw FatalError("The data read from flash does not match the chip's MD5 of it (read " + ours + ", chip " +
                         theirs + ").");
    return data;
}

}  // namespace lumaret
