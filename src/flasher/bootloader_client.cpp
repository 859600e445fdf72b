#include "flasher/bootloader_client.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include <zlib.h>

#include "flasher/md5.h"

namespace lumaret {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

const char* const kConnectHint =
    "Hint: hold the BOOT button while pressing EN/RESET to enter download mode; check the USB cable and the "
    "USB-serial driver; try a lower baud rate.";

namespace {

constexpr milliseconds kDefaultTimeout = LoaderSession::kDefaultTimeout;
constexpr milliseconds kSyncTimeout = 100ms;
// Second status byte of a ROM reply to a data block that arrived damaged.
constexpr std::uint8_t kRomChecksumError = 0x07;

milliseconds perMegabyte(double secondsPerMb, std::uint64_t bytes) { return LoaderSession::perMegabyte(secondsPerMb, bytes); }

}  // namespace

struct InflateCounter::State {
    z_stream stream{};
    bool ended = false;
};

InflateCounter::InflateCounter() : state_(std::make_unique<State>()) {
    if (inflateInit(&state_->stream) != Z_OK) throw FatalError("zlib could not start an inflater");
}

InflateCounter::~InflateCounter() { inflateEnd(&state_->stream); }

std::size_t InflateCounter::feed(const std::uint8_t* data, std::size_t size) {
    z_stream& stream = state_->stream;
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = static_cast<uInt>(size);
    std::size_t produced = 0;
    std::uint8_t buffer[16384];
    while (!state_->ended) {
        stream.next_out = buffer;
        stream.avail_out = sizeof buffer;
        int rc = inflate(&stream, Z_NO_FLUSH);
        produced += sizeof buffer - stream.avail_out;
        if (rc == Z_STREAM_END) state_->ended = true;
        else if (rc == Z_BUF_ERROR) break;  // needs more input
        else if (rc != Z_OK) throw FatalError("compressed image is corrupt");
        if (stream.avail_in == 0 && stream.avail_out != 0) break;
    }
    return produced;
}

CompressedImage compressImage(const Bytes& image) {
    CompressedImage plan;
    plan.prepared = image;
    while (plan.prepared.size() % 4 != 0) plan.prepared.push_back(0xFF);
    uLongf bound = compressBound(static_cast<uLong>(plan.prepared.size()));
    plan.compressed.resize(bound);
    int rc = compress2(plan.compressed.data(), &bound, plan.prepared.data(),
                       static_cast<uLong>(plan.prepared.size()), 9);
    if (rc != Z_OK) throw FatalError("could not compress the image (zlib error " + std::to_string(rc) + ")");
    plan.compressed.resize(bound);
    constexpr std::uint32_t block = BootloaderClient::kBlockSize;
    plan.writeSize = static_cast<std::uint32_t>((plan.prepared.size() + block - 1) / block * block);
    plan.blocks = static_cast<std::uint32_t>((plan.compressed.size() + block - 1) / block);
    return plan;
}

BootloaderClient::BootloaderClient(LoaderLink& link, Clock& clock, std::function<void(const std::string&)> say)
    : session_(link, clock, std::move(say)), link_(link), clock_(clock) {}

loader::Response BootloaderClient::dataBlock(loader::Op op, const Bytes& data, std::uint32_t check,
                                             milliseconds timeout, const std::string& action) {
    // A block whose answer is lost, garbled, or a checksum failure (the block itself was
    // damaged on the way) goes again with the same sequence number. The ROM may already
    // have written a block whose answer got lost; taking it again must not shift the
    // data, and the MD5 check after the write catches a ROM that did.
    std::string last;
    for (int attempt = 1; attempt <= kBlockAttempts; ++attempt) {
        // A late answer to the last try must not pass for the answer to this one.
        if (attempt > 1) session_.discardInput();
        session_.send(loader::request(op, data, check));
        const auto answer = session_.awaitBlockReply(op, clock_.now() + timeout);
        if (answer.kind == LoaderSession::BlockReply::Answered) {
            if (answer.response.ok()) return answer.response;
            last = session_.failureText(action, answer.response);
            // Any other failure is the ROM's verdict on the write, not on the line.
            if (answer.response.error() != kRomChecksumError) throw FatalError(last);
        } else if (answer.kind == LoaderSession::BlockReply::Garbled) {
            last = "Failed to " + action + ": the chip's reply arrived garbled";
        } else {
            last = "Timed out waiting for the chip to " + action + " (" + LoaderSession::noReplyWithin(timeout) + ")";
        }
    }
    throw FatalError(session_.withRateHint(last + " after " + std::to_string(kBlockAttempts) + " attempts"));
}

void BootloaderClient::resetIntoLoader(int attempt) {
    // DTR drives GPIO0 and RTS drives EN on the usual two-transistor circuit
    // (asserted = low). Hold EN low, then release it while GPIO0 is low.
    const milliseconds delay = (attempt % 2 == 0) ? 50ms : 550ms;
#ifdef _WIN32
    const bool tight = false;
#else
    const bool tight = (attempt % 4) < 2;
#endif
    if (tight) {
        link_.setDtrRts(false, false);
        if (!link_.modemLinesWork()) return;
        link_.setDtrRts(true, true);
        link_.setDtrRts(false, true);  // EN low
        clock_.sleep(100ms);
        link_.setDtrRts(true, false);  // EN high, GPIO0 low: the ROM waits for download
        clock_.sleep(delay);
        link_.setDtrRts(false, false);
        link_.setDtr(false);
    } else {
        link_.setDtr(false);
        if (!link_.modemLinesWork()) return;
        link_.setRts(true);
        link_.setDtr(false);  // some drivers send an RTS change only with the next DTR write
        clock_.sleep(100ms);
        link_.setDtr(true);
        link_.setRts(false);
        link_.setDtr(true);
        clock_.sleep(delay);
        link_.setDtr(false);
    }
}

bool BootloaderClient::syncOnce(std::string& noise) {
    session_.discardInput();
    session_.send(loader::request(loader::SYNC, loader::syncPayload()));
    // The ROM's replies carry four status bytes and a non-zero value; a flasher stub still
    // running from an earlier job (a port that cannot reset the chip) answers with two
    // status bytes and value 0, and is then used as it is.
    auto awaitSync = [&](Clock::TimePoint deadline) -> std::optional<bool> {
        while (auto frame = session_.readFrame(deadline)) {
            if (frame->size() < 2 || (*frame)[0] != 0x01 || (*frame)[1] != loader::SYNC) continue;
            if (auto r = loader::parseResponse(*frame, 0, loader::kRomStatusBytes); r && r->ok()) return false;
            if (auto r = loader::parseResponse(*frame, 0, loader::kStubStatusBytes); r && r->ok() && r->value == 0)
                return true;
        }
        return std::nullopt;
    };
    auto first = awaitSync(clock_.now() + kSyncTimeout);
    noise += session_.decoder().takeNoise();
    if (!first) return false;
    session_.setStubRunning(*first);
    // One SYNC gets eight replies; take the rest now so that they cannot pass for the
    // answer to the next command.
    for (int i = 0; i < 7; ++i)
        if (!awaitSync(clock_.now() + kSyncTimeout)) break;
    return true;
}

void BootloaderClient::connect(int attempts) {
    // A reset brings the chip back to its ROM loader at the ROM's rate.
    session_.setStubRunning(false);
    if (session_.baud() != kRomBaud) {
        link_.setBaud(kRomBaud);
        session_.setBaud(kRomBaud);
    }
    std::string dots;
    std::string bootLog;
    std::string noise;
    link_.setDtrRts(false, false);
    if (!link_.modemLinesWork()) {
        if (!warnedNoReset_)
            session_.say()("Chip was NOT reset: this port has no DTR/RTS lines, so the chip must already be in download mode.");
        warnedNoReset_ = true;
        // Without a reset, further attempts only repeat the sync.
        attempts = std::min(attempts, 3);
    }
    for (int attempt = 0; attempt < attempts; ++attempt) {
        session_.discardInput();
        resetIntoLoader(attempt);
        // What the ROM printed after the reset tells the boot mode.
        for (int i = 0; i < 20; ++i) {
            Bytes b = link_.readSome(5ms);
            if (b.empty()) break;
            bootLog.append(b.begin(), b.end());
        }
        for (int tries = 0; tries < 5; ++tries) {
            if (syncOnce(noise)) {
                session_.say()("Connecting...." + dots);
                if (session_.stubRunning()) session_.say()("Stub is already running. No upload is necessary.");
                return;
            }
            dots += '.';
            clock_.sleep(50ms);
        }
    }
    session_.say()("Connecting...." + dots);

    std::string reason = "No serial data received.";
    const std::string seen = bootLog + noise;
    auto boot = seen.find("boot:0x");
    if (boot != std::string::npos && seen.find("waiting for download") == std::string::npos) {
        std::string mode;
        for (std::size_t i = boot + 7; i < seen.size() && std::isxdigit(static_cast<unsigned char>(seen[i])); ++i)
            mode += seen[i];
        reason = "Wrong boot mode detected (0x" + mode + ")! The chip needs to be in download mode.";
    } else if (seen.find("waiting for download") != std::string::npos) {
        reason = "Download mode successfully detected, but getting no sync reply: The serial TX path seems to be down.";
    } else if (!seen.empty()) {
        char text[96];
        std::snprintf(text, sizeof text, "Invalid head of packet (0x%02X): Possible serial noise or corruption.",
                      static_cast<unsigned char>(seen[0]));
        reason = text;
    }
    throw FatalError("Failed to connect to ESP32: " + reason + "\n" + kConnectHint, FatalCause::NoAnswer);
}

std::uint32_t BootloaderClient::readReg(std::uint32_t address) {
    Bytes data;
    loader::putU32(data, address);
    return command(loader::READ_REG, data, 0, kDefaultTimeout, "read register " + loader::wordText(address)).value;
}

void BootloaderClient::writeReg(std::uint32_t address, std::uint32_t value, std::uint32_t mask,
                                std::uint32_t delayUs) {
    Bytes data;
    loader::putU32(data, address);
    loader::putU32(data, value);
    loader::putU32(data, mask);
    loader::putU32(data, delayUs);
    command(loader::WRITE_REG, data, 0, kDefaultTimeout, "write register " + loader::wordText(address));
}

void BootloaderClient::checkChip() {
    std::uint32_t magic = readReg(esp32::kMagicRegister);
    if (magic == esp32::kEsp32Magic) return;
    if (auto family = esp32::chipFamily(magic))
        throw FatalError("This chip is " + *family + ", not ESP32. Wrong chip argument?");
    throw FatalError("Unexpected chip magic value " + loader::wordText(magic) + ": this is not a classic ESP32.");
}

esp32::Identity BootloaderClient::readIdentity() {
    esp32::Identity id;
    for (std::uint32_t i = 0; i < id.words.size(); ++i) id.words[i] = readReg(esp32::kEfuseBlk0Rdata + 4 * i);
    id.apbCtlDate = readReg(esp32::kApbCtlDate);
    return id;
}

int BootloaderClient::crystalMhz() { return esp32::crystalMhz(readReg(esp32::kUartClkDiv), session_.baud()); }

void BootloaderClient::changeBaud(int baud) {
    // The stub sets its rate from the one it is told is current, which corrects the ROM's
    // clock error: it is asked even when the host already runs at `baud`.
    const int current = session_.baud();
    if (baud == current && !session_.stubRunning()) return;
    // Try the new rate on the adapter first: a rate it refuses ends here as its
    // SerialError, while the chip still listens at the old one.
    link_.setBaud(baud);
    link_.setBaud(current);
    Bytes data;
    if (session_.stubRunning()) {
        loader::putU32(data, static_cast<std::uint32_t>(baud));
        loader::putU32(data, static_cast<std::uint32_t>(current));
    } else {
        const std::uint32_t word4 = readReg(esp32::kEfuseBlk0Rdata + 16);
        loader::putU32(data, esp32::compensatedBaud(baud, readReg(esp32::kRtcCaliCfg1), word4));
        loader::putU32(data, 0);  // the ROM takes 0 here
    }
    command(loader::CHANGE_BAUDRATE, data, 0, kDefaultTimeout, "change baud rate");
    // The reply came at the old rate; follow now, let the line settle, drop any garbage.
    link_.setBaud(baud);
    session_.setBaud(baud);
    clock_.sleep(50ms);
    session_.discardInput();
}

void BootloaderClient::spiAttach(std::uint32_t config) {
    Bytes data;
    loader::putU32(data, config);
    if (!session_.stubRunning()) loader::putU32(data, 0);  // the ROM wants a second word, the stub does not
    command(loader::SPI_ATTACH, data, 0, kDefaultTimeout, "attach the SPI flash");
}

void BootloaderClient::spiSetParams(std::uint32_t flashSize) {
    Bytes data;
    for (std::uint32_t v : {0u, flashSize, 0x10000u, 0x1000u, 0x100u, 0xFFFFu}) loader::putU32(data, v);
    command(loader::SPI_SET_PARAMS, data, 0, kDefaultTimeout, "set SPI flash parameters");
}

std::optional<std::uint32_t> BootloaderClient::detectFlashSize() {
    const auto id = readFlashId();
    if (!id) return std::nullopt;
    return esp32::flashSizeFromJedec(*id);
}

std::optional<std::uint32_t> BootloaderClient::readFlashId() {
    const std::uint32_t usr = readReg(esp32::kSpiUsr);
    const std::uint32_t usr2 = readReg(esp32::kSpiUsr2);
    writeReg(esp32::kSpiMisoDlen, 23);                     // 24 bits in
    writeReg(esp32::kSpiUsr, (1u << 31) | (1u << 28));     // command phase + MISO phase
    writeReg(esp32::kSpiUsr2, (7u << 28) | 0x9F);          // 8-bit command RDID
    writeReg(esp32::kSpiW0, 0);
    writeReg(esp32::kSpiCmd, 1u << 18);                    // start the user command
    bool done = false;
    for (int i = 0; i < 10 && !done; ++i) done = (readReg(esp32::kSpiCmd) & (1u << 18)) == 0;
    const std::uint32_t id = readReg(esp32::kSpiW0) & 0xFFFFFF;
    writeReg(esp32::kSpiUsr, usr);
    writeReg(esp32::kSpiUsr2, usr2);
    if (!done) return std::nullopt;
    return id;
}

BootloaderClient::WriteResult BootloaderClient::writeCompressed(
    const CompressedImage& image, std::uint32_t address, const std::function<void(std::uint32_t, int)>& progress) {
    WriteResult result;
    result.bytes = static_cast<std::uint32_t>(image.prepared.size());
    result.compressed = static_cast<std::uint32_t>(image.compressed.size());

    Bytes begin;
    for (std::uint32_t v : {image.writeSize, image.blocks, kBlockSize, address}) loader::putU32(begin, v);
    auto started = clock_.now();
    command(loader::FLASH_DEFL_BEGIN, begin, 0, perMegabyte(40.0, image.writeSize), "enter compressed flash mode");
    auto written = clock_.now();
    result.eraseSeconds = std::chrono::duration<double>(written - started).count();

    InflateCounter counter;
    std::uint32_t done = 0;
    for (std::uint32_t seq = 0; seq < image.blocks; ++seq) {
        const std::size_t from = std::size_t(seq) * kBlockSize;
        const std::size_t to = std::min(image.compressed.size(), from + kBlockSize);
        Bytes chunk(image.compressed.begin() + from, image.compressed.begin() + to);
        if (progress) progress(address + done, static_cast<int>(100ull * (seq + 1) / image.blocks));
        const std::size_t unpacked = counter.feed(chunk.data(), chunk.size());
        dataBlock(loader::FLASH_DEFL_DATA, loader::dataPayload(chunk, seq),
                  loader::checksum(chunk.data(), chunk.size()), perMegabyte(40.0, unpacked),
                  "write compressed data to flash after seq " + std::to_string(seq));
        done += static_cast<std::uint32_t>(unpacked);
    }
    result.seconds = std::chrono::duration<double>(clock_.now() - written).count();
    return result;
}

std::string BootloaderClient::flashMd5(std::uint32_t address, std::uint32_t size) {
    Bytes data;
    for (std::uint32_t v : {address, size, 0u, 0u}) loader::putU32(data, v);
    if (session_.stubRunning()) {
        // The stub answers with the 16 raw bytes of the digest.
        auto r = command(loader::SPI_FLASH_MD5, data, 0, perMegabyte(8.0, size), "calculate md5sum", 16);
        return hexOf(r.data.data(), r.data.size());
    }
    auto r = command(loader::SPI_FLASH_MD5, data, 0, perMegabyte(8.0, size), "calculate md5sum", 32);
    std::string text(r.data.begin(), r.data.end());
    for (char& c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) throw FatalError("The chip sent a malformed MD5 reply.");
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

void BootloaderClient::eraseRegion(std::uint32_t address, std::uint32_t size) {
    Bytes data;
    for (std::uint32_t v : {size, (size + kBlockSize - 1) / kBlockSize, kBlockSize, address}) loader::putU32(data, v);
    command(loader::FLASH_BEGIN, data, 0, perMegabyte(40.0, size), "erase flash");
}

void BootloaderClient::hardReset() {
    link_.setRts(true);  // EN low
    if (!link_.modemLinesWork()) return;
    clock_.sleep(100ms);
    link_.setRts(false);
}

}  // namespace lumaret
