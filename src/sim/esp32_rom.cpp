#include "sim/esp32_rom.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <stdexcept>

#include "flasher/flash_chip_times.h"
#include "flasher/md5.h"

namespace lumaret::sim {

namespace esp32 {

std::uint8_t macCrc8(const std::array<std::uint8_t, 6>& mac) {
    std::uint8_t crc = 0;
    for (std::uint8_t byte : mac) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0x8C : crc >> 1;
    }
    return crc;
}

void garble(std::vector<std::uint8_t>& wire, int count) {
    // After the start marker come direction, opcode and the size's low byte, none of
    // them escaped in a data block's reply, so one flip keeps the framing.
    if (wire.size() < 4) return;
    if (count % 2 == 1) wire[3] ^= 0x10;
    else wire[1] ^= 0x04;
}

}  // namespace esp32

using namespace esp32;

namespace {

constexpr std::uint32_t kSector = chip::kSector;
constexpr std::uint32_t kMaxBlockSize = 0x10000;
// RTCCALICFG1 calibration value: with CK8M_FREQ 0x33 it puts the ROM's idea of its
// crystal at 40.003 MHz, the small drift the host is expected to compensate.
constexpr std::uint32_t kRtcCali = 2008;

std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

std::uint32_t word(const std::vector<std::uint8_t>& data, std::size_t index) {
    return le32(data.data() + 4 * index);
}

std::vector<std::uint8_t> makeReply(std::uint8_t op, std::uint32_t value,
                                    const std::vector<std::uint8_t>& body, std::uint8_t error,
                                    bool failed, bool stub = false) {
    const std::size_t size = body.size() + (stub ? 2 : 4);
    std::vector<std::uint8_t> reply(8 + size, 0);
    const std::uint8_t head[8] = {0x01, op, std::uint8_t(size), std::uint8_t(size >> 8),
                                  std::uint8_t(value), std::uint8_t(value >> 8),
                                  std::uint8_t(value >> 16), std::uint8_t(value >> 24)};
    std::copy(head, head + 8, reply.begin());
    std::copy(body.begin(), body.end(), reply.begin() + 8);
    // ESP32 ROM: four status bytes (status, error, two reserved, here 0); the stub: two.
    reply[8 + body.size()] = failed ? 1 : 0;
    reply[9 + body.size()] = error;
    return reply;
}

RomResult ok(std::uint8_t op, std::uint32_t value = 0, const std::vector<std::uint8_t>& body = {}) {
    RomResult result;
    result.replies.push_back(makeReply(op, value, body, 0, false));
    return result;
}

RomResult fail(std::uint8_t op, std::uint8_t error) {
    RomResult result;
    result.replies.push_back(makeReply(op, 0, {}, error, true));
    return result;
}

RomResult stubOk(std::uint8_t op, std::uint32_t value = 0, const std::vector<std::uint8_t>& body = {}) {
    RomResult result;
    result.replies.push_back(makeReply(op, value, body, 0, false, true));
    return result;
}

// The line drops: no reply at all.
RomResult hungUp() {
    RomResult result;
    result.hangUp = true;
    return result;
}

RomResult stubFail(std::uint8_t op, std::uint8_t error) {
    RomResult result;
    result.replies.push_back(makeReply(op, 0, {}, error, true, true));
    return result;
}

// Times of the loaders; the flash chip's own are in flash_chip_times.h.
using us = std::chrono::microseconds;
constexpr us kRomEraseSector{30'000};
constexpr us kRomBlockWork{1'500};
constexpr double kRomInflateUsPerByte = 0.4;
constexpr double kRomMd5UsPerByte = 0.35e6 / 1048576.0;
constexpr double kStubMd5UsPerByte = 0.15e6 / 1048576.0;
constexpr double kChipEraseUsPerByte = 10e6 / (4.0 * 1048576.0);

us programTime(std::size_t bytes) { return chip::kPageProgram * std::int64_t((bytes + 255) / 256); }
us perByte(double usPerByte, std::size_t bytes) { return us(std::int64_t(usPerByte * double(bytes))); }

double romCrystal(std::uint32_t ck8m) {
    return double(kRtcCali) * 15625.0 * double(ck8m) / 40.0;
}

}  // namespace

struct Esp32Rom::Inflater {
    z_stream stream{};
    bool finished = false;
    Inflater() {
        if (inflateInit(&stream) != Z_OK) throw std::runtime_error("inflateInit failed");
    }
    ~Inflater() { inflateEnd(&stream); }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
};

Esp32Rom::Esp32Rom(const Esp32SimOptions& options)
    : options_(options), flash_(options.flashSize, 0xFF) {
    const std::size_t size = options.flashSize;
    if (size == 0 || (size & (size - 1)) != 0 || size > 16u * 1024 * 1024)
        throw std::invalid_argument("flash size must be a power of two up to 16 MB");
    std::copy_n(options.flashContents.begin(), std::min(options.flashContents.size(), size), flash_.begin());

    std::copy(kDefaultBlock0.begin(), kDefaultBlock0.end(), fuses_[0].begin());
    const auto& mac = options.mac;
    fuses_[0][1] = std::uint32_t(mac[2]) << 24 | std::uint32_t(mac[3]) << 16 |
                   std::uint32_t(mac[4]) << 8 | mac[5];
    fuses_[0][2] = (fuses_[0][2] & 0xFF000000u) | std::uint32_t(macCrc8(mac)) << 16 |
                   std::uint32_t(mac[0]) << 8 | mac[1];
    using Fault = Esp32SimOptions::Fault;
    switch (options.fault) {
        case Fault::FusesAt33V: fuses_[0][4] |= kXpdSdioForce | kXpdSdioReg | kXpdSdioTieh; break;
        case Fault::FusesConflicting: fuses_[0][4] |= kXpdSdioForce | kXpdSdioReg; break;
        case Fault::FusesWriteProtected: fuses_[0][0] |= kWrDisXpdSdio; break;
        default: break;
    }
    rdata_ = fuses_;
}

Esp32Rom::~Esp32Rom() = default;

void Esp32Rom::powerOn() {
    baud_ = kRomBaud;
    attached_ = false;
    paramsFlashSize_ = 0;
    writing_ = Writing::None;
    inflater_.reset();
    dataBytesSeen_ = 0;
    rdata_ = fuses_;
    wdata_ = {};
    efuseClk_ = 0x4052;  // reset values: CLK_SEL0 0x52, CLK_SEL1 0x40
    efuseConf_ = 0;
    efuseCmd_ = 0;
    efuseDacConf_ = 40;
    spiRegs_.clear();
    otherRegs_.clear();
    segments_.clear();
    memNextSeq_ = 0;
    stub_ = false;
    pendingError_ = 0;
    read_ = {};
    ++stats_.boots;
}

bool Esp32Rom::isSync(const std::vector<std::uint8_t>& request) {
    if (request.size() != 8 + 36 || request[0] != 0x00 || request[1] != kSync) return false;
    if (request[2] != 36 || request[3] != 0) return false;
    static const std::uint8_t head[4] = {0x07, 0x07, 0x12, 0x20};
    if (!std::equal(head, head + 4, request.begin() + 8)) return false;
    return std::all_of(request.begin() + 12, request.end(), [](std::uint8_t b) { return b == 0x55; });
}

std::array<std::uint32_t, 7> Esp32Rom::block0() const {
    std::array<std::uint32_t, 7> words{};
    std::copy_n(fuses_[0].begin(), 7, words.begin());
    return words;
}

void Esp32Rom::setBaud(int requested) {
    // The ROM divides its clock by what it was sent; its clock runs off the nominal
    // crystal by the ratio the host can read from RTCCALICFG1 and CK8M_FREQ.
    const std::uint32_t ck8m = rdata_[0][4] & 0xFF;
    // The stub works its divider out from the rate it was told is current: exact.
    if (ck8m == 0 || stub_) {
        baud_ = requested;
        return;
    }
    const double xtal = romCrystal(ck8m);
    const double nominal = xtal > 33e6 ? 40e6 : 26e6;
    baud_ = int(std::lround(requested * nominal / xtal));
}

RomResult Esp32Rom::handle(const std::vector<std::uint8_t>& request) {
    if (request.size() < 8 || request[0] != 0x00) return {};
    const std::uint8_t op = request[1];
    const std::size_t size = std::size_t(request[2]) | std::size_t(request[3]) << 8;
    if (size != request.size() - 8) return fail(op, kErrFormat);
    const std::vector<std::uint8_t> data(request.begin() + 8, request.end());
    if (stub_) return handleStub(op, request, data);

    switch (op) {
        case kMemBegin: return memBegin(data);
        case kMemData: return memData(request, data);
        case kMemEnd: return memEnd(data);
        case kSync: {
            RomResult result;
            if (!isSync(request)) return result;  // autobaud would not lock on it
            for (int i = 0; i < 8; ++i) result.replies.push_back(makeReply(kSync, kSyncValue, {}, 0, false));
            return result;
        }
        case kReadReg:
            if (data.size() != 4) return fail(op, kErrFormat);
            return ok(op, readReg(word(data, 0)));
        case kWriteReg:
            return writeRegs(data);
        case kSpiAttach:
            if (data.size() != 8) return fail(op, kErrFormat);
            attached_ = true;
            return ok(op);
        case kSpiSetParams:
            if (data.size() != 24) return fail(op, kErrFormat);
            if (word(data, 1) == 0) return fail(op, kErrInvalidParam);
            paramsFlashSize_ = word(data, 1);
            return ok(op);
        case kChangeBaudrate: {
            if (data.size() != 8) return fail(op, kErrFormat);
            const std::uint32_t rate = word(data, 0);
            if (rate < 300 || rate > 5'000'000) return fail(op, kErrInvalidParam);
            RomResult result = ok(op);
            result.newBaud = int(rate);
            return result;
        }
        case kFlashBegin: return flashBegin(data, false);
        case kFlashDeflBegin: return flashBegin(data, true);
        case kFlashData:
        case kFlashDeflData: {
            RomResult result = flashData(request, data, op == kFlashDeflData);
            if (options_.fault == Esp32SimOptions::Fault::GarbleReplies && !result.replies.empty() &&
                ++dataReplies_ % std::max(options_.garbleEvery, 1) == 0)
                result.garble = ++garbled_;
            return result;
        }
        case kFlashEnd:
        case kFlashDeflEnd: return flashEnd(op, data);
        case kSpiFlashMd5: return md5(data);
        case kReadFlash: return readFlash(data);
        default:
            // GET_SECURITY_INFO and the stub-only commands are unknown to the classic ESP32 ROM.
            return fail(op, kErrFormat);
    }
}

RomResult Esp32Rom::writeRegs(const std::vector<std::uint8_t>& data) {
    if (data.empty() || data.size() % 16 != 0) return fail(kWriteReg, kErrFormat);
    RomResult result = ok(kWriteReg);
    for (std::size_t group = 0; group < data.size() / 16; ++group) {
        writeReg(word(data, 4 * group), word(data, 4 * group + 1), word(data, 4 * group + 2));
        const std::uint32_t delayUs = std::min<std::uint32_t>(word(data, 4 * group + 3), 1'000'000);
        result.workTime += std::chrono::microseconds(delayUs);
    }
    return result;
}

std::uint32_t Esp32Rom::readReg(std::uint32_t address) const {
    if (address == kMagicReg)
        return options_.fault == Esp32SimOptions::Fault::WrongChip ? kEsp32S3Magic : kEsp32Magic;
    if (address >= kEfuseBase && address <= kEfuseDecStatus && address % 4 == 0) {
        const std::uint32_t off = address - kEfuseBase;
        if (off < 0x1C) return rdata_[0][off / 4];
        if (off < 0x38) return wdata_[0][(off - 0x1C) / 4];
        if (off < 0x98) return rdata_[1 + (off - 0x38) / 0x20][(off - 0x38) % 0x20 / 4];
        if (off < 0xF8) return wdata_[1 + (off - 0x98) / 0x20][(off - 0x98) % 0x20 / 4];
        switch (address) {
            case kEfuseClk: return efuseClk_;
            case kEfuseConf: return efuseConf_;
            case kEfuseCmd: return efuseCmd_;
            case kEfuseDacConf: return efuseDacConf_;
            default: return 0;  // STATUS, DEC_STATUS and the rest: idle, no warnings
        }
    }
    switch (address) {
        case kApbCtlDate: return 0x80000000u | 0x16042000u;  // bit 31: chip revision 3
        case kUartClkdiv: return std::uint32_t(40'000'000 / std::max(baud_, 1)) & 0xFFFFF;
        case kRtcCaliCfg1: return kRtcCali << 7;
        case kGpioStrap: return 0x03;  // GPIO0 low: download boot
        default: break;
    }
    if (address >= kSpiBase && address < kSpiBase + 0x100) {
        auto it = spiRegs_.find(address);
        return it == spiRegs_.end() ? 0 : it->second;
    }
    auto it = otherRegs_.find(address);
    return it == otherRegs_.end() ? 0 : it->second;
}

void Esp32Rom::writeReg(std::uint32_t address, std::uint32_t value, std::uint32_t mask) {
    const std::uint32_t merged = (readReg(address) & ~mask) | (value & mask);
    if (address >= kEfuseBase && address <= kEfuseDecStatus) {
        if (address % 4 != 0) return;
        const std::uint32_t off = address - kEfuseBase;
        if (off < 0x1C) return;  // read registers are read-only
        if (off < 0x38) {
            wdata_[0][(off - 0x1C) / 4] = merged;
            return;
        }
        if (off < 0x98) return;
        if (off < 0xF8) {
            wdata_[1 + (off - 0x98) / 0x20][(off - 0x98) % 0x20 / 4] = merged;
            return;
        }
        switch (address) {
            case kEfuseClk: efuseClk_ = merged; break;
            case kEfuseConf: efuseConf_ = merged; break;
            case kEfuseDacConf: efuseDacConf_ = merged; break;
            case kEfuseCmd:
                efuseCmd_ = merged;
                efuseCommand();
                break;
            default: break;
        }
        return;
    }
    if (address == kMagicReg || address == kApbCtlDate || address == kUartClkdiv ||
        address == kRtcCaliCfg1 || address == kGpioStrap)
        return;
    if (address >= 0x40000000 && address < 0x40070000) return;  // mask ROM
    if (address >= kSpiBase && address < kSpiBase + 0x100) {
        spiRegs_[address] = merged;
        if (address == kSpiBase && (merged & (1u << 18))) spiCommand();
        return;
    }
    otherRegs_[address] = merged;
}

void Esp32Rom::efuseCommand() {
    if ((efuseCmd_ & kEfuseCmdPgm) && efuseConf_ == kEfuseOpWrite) {
        // One program command burns every block's write registers; bits only go 0 -> 1.
        for (std::size_t block = 0; block < 4; ++block) {
            const std::size_t words = block == 0 ? 7 : 8;
            for (std::size_t w = 0; w < words; ++w) {
                std::uint32_t bits = wdata_[block][w];
                if (block == 0 && w == 0 && (fuses_[0][0] & kWrDisWrDis)) bits &= ~0xFFFFu;
                if (block == 0 && w == 4) {
                    if (fuses_[0][0] & kWrDisXpdSdio)
                        bits &= ~(kXpdSdioForce | kXpdSdioReg | kXpdSdioTieh);
                    if (options_.fault == Esp32SimOptions::Fault::BurnDoesNotStick) bits &= ~kXpdSdioTieh;
                }
                fuses_[block][w] |= bits;
            }
        }
        ++burnCount_;
    }
    if ((efuseCmd_ & kEfuseCmdRead) && efuseConf_ == kEfuseOpRead) {
        rdata_ = fuses_;
        wdata_ = {};
    }
    // The controller finishes within microseconds; a command with the wrong op code in
    // EFUSE_CONF does nothing.
    efuseCmd_ = 0;
}

void Esp32Rom::spiCommand() {
    const std::uint32_t command = spiRegs_[kSpiBase + 0x24] & 0xFFFF;
    std::uint32_t result = 0;
    if (command == 0x9F) {  // RDID: manufacturer, memory type, capacity (log2 of bytes)
        std::uint32_t capacity = 0;
        while ((std::size_t(1) << capacity) < flash_.size()) ++capacity;
        result = capacity << 16 | 0x40 << 8 | 0xEF;
    }
    spiRegs_[kSpiBase + 0x80] = result;
    spiRegs_[kSpiBase] &= ~(1u << 18);
}

std::size_t Esp32Rom::physical(std::uint64_t address) const {
    // 24-bit addressing; a smaller chip ignores the address bits it does not have.
    return std::size_t(address & 0xFFFFFF) & (flash_.size() - 1);
}

std::uint64_t Esp32Rom::erase(std::uint32_t offset, std::uint32_t size, bool counted) {
    if (size == 0) return 0;
    const std::uint64_t first = offset / kSector;
    const std::uint64_t last = (std::uint64_t(offset) + size + kSector - 1) / kSector;
    for (std::uint64_t sector = first; sector < last; ++sector)
        std::fill_n(flash_.begin() + physical(sector * kSector), kSector, 0xFF);
    const std::uint64_t bytes = (last - first) * kSector;
    if (counted) ++stats_.erases;
    stats_.bytesErased += bytes;
    return bytes;
}

bool Esp32Rom::program(std::uint32_t address, const std::uint8_t* data, std::size_t size) {
    // NOR flash: programming only clears bits. The ROM reads back what it wrote.
    bool same = true;
    for (std::size_t i = 0; i < size; ++i) {
        std::uint8_t& cell = flash_[physical(std::uint64_t(address) + i)];
        cell &= data[i];
        same = same && cell == data[i];
    }
    stats_.bytesWritten += size;
    return same;
}

RomResult Esp32Rom::flashBegin(const std::vector<std::uint8_t>& data, bool deflate) {
    const std::uint8_t op = deflate ? kFlashDeflBegin : kFlashBegin;
    // The ESP32 ROM takes exactly four words; a fifth ("encrypted") word is refused.
    if (data.size() != 16) return fail(op, kErrFormat);
    if (!attached_) return fail(op, kErrResultWrong);
    const std::uint32_t size = word(data, 0), blocks = word(data, 1), blockSize = word(data, 2),
                        offset = word(data, 3);
    if (offset % kSector != 0) return fail(op, kErrInvalidParam);
    if (blocks > 0 && (blockSize == 0 || blockSize > kMaxBlockSize)) return fail(op, kErrInvalidParam);

    const std::uint64_t erased = erase(offset, size);
    RomResult result = ok(op);
    // The ROM erases the whole range, sector by sector, before it answers.
    result.workTime = options_.flashTiming
                          ? kRomEraseSector * std::int64_t(erased / kSector)
                          : std::chrono::microseconds(std::int64_t(options_.eraseSecondsPerMB * double(erased)));

    writing_ = deflate ? Writing::Deflate : Writing::Plain;
    writeOffset_ = offset;
    blockSize_ = blockSize;
    numBlocks_ = blocks;
    nextSeq_ = 0;
    writeLimit_ = size;
    inflated_ = 0;
    inflater_.reset();
    if (deflate) inflater_ = std::make_unique<Inflater>();
    return result;
}

bool Esp32Rom::hangUpNow(std::uint32_t len) {
    if (options_.fault != Esp32SimOptions::Fault::HangUpMidWrite) return false;
    dataBytesSeen_ += len;
    return dataBytesSeen_ >= options_.hangUpAfterBytes;
}

bool Esp32Rom::checksumOk(const std::vector<std::uint8_t>& request, const std::uint8_t* payload,
                          std::uint32_t len) const {
    std::uint8_t sum = 0xEF;
    for (std::uint32_t i = 0; i < len; ++i) sum ^= payload[i];
    return options_.fault != Esp32SimOptions::Fault::CorruptChecksum && le32(request.data() + 4) == sum;
}

RomResult Esp32Rom::flashData(const std::vector<std::uint8_t>& request,
                              const std::vector<std::uint8_t>& data, bool deflate) {
    const std::uint8_t op = deflate ? kFlashDeflData : kFlashData;
    if (data.size() < 16) return fail(op, kErrFormat);
    const std::uint32_t len = word(data, 0), seq = word(data, 1);
    if (data.size() != 16 + std::size_t(len)) return fail(op, kErrFormat);

    if (hangUpNow(len)) return hungUp();
    const std::uint8_t* payload = data.data() + 16;
    if (!checksumOk(request, payload, len)) return fail(op, kErrChecksum);

    if (writing_ != (deflate ? Writing::Deflate : Writing::Plain)) return fail(op, kErrResultWrong);
    if (seq >= numBlocks_) return fail(op, kErrInvalidParam);
    // A host retries a block whose answer it missed; accept the last block again.
    const bool repeat = nextSeq_ > 0 && seq == nextSeq_ - 1;
    if (seq != nextSeq_ && !repeat) return fail(op, kErrInvalidParam);

    if (!deflate) {
        if (len != blockSize_) return fail(op, kErrInvalidParam);
        if (!program(writeOffset_ + seq * blockSize_, payload, len)) return fail(op, kErrFlashWrite);
        if (!repeat) ++nextSeq_;
        RomResult result = ok(op);
        if (options_.flashTiming) result.workTime = kRomBlockWork + programTime(len);
        return result;
    }

    if (len == 0 || len > blockSize_) return fail(op, kErrInvalidParam);
    // Already inflated; feeding it twice would break the stream (unless told to).
    if (repeat && !options_.reapplyRepeatedBlock) return ok(op);
    if (inflater_->finished) return fail(op, kErrDeflate);
    const std::uint32_t inflatedBefore = inflated_;
    z_stream& zs = inflater_->stream;
    zs.next_in = const_cast<std::uint8_t*>(payload);
    zs.avail_in = len;
    std::vector<std::uint8_t> out(64 * 1024);
    while (true) {
        zs.next_out = out.data();
        zs.avail_out = static_cast<uInt>(out.size());
        const int rc = inflate(&zs, Z_NO_FLUSH);
        const std::size_t produced = out.size() - zs.avail_out;
        if (rc == Z_DATA_ERROR) {
            const bool adler = zs.msg != nullptr && std::strstr(zs.msg, "incorrect data check") != nullptr;
            return fail(op, adler ? kErrDeflateAdler : kErrDeflate);
        }
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return fail(op, kErrDeflate);
        if (produced > 0) {
            if (std::uint64_t(inflated_) + produced > writeLimit_) return fail(op, kErrDeflate);
            if (!program(writeOffset_ + inflated_, out.data(), produced)) return fail(op, kErrFlashWrite);
            inflated_ += std::uint32_t(produced);
        }
        if (rc == Z_STREAM_END) {
            inflater_->finished = true;
            if (zs.avail_in > 0) return fail(op, kErrDeflate);  // bytes after the stream's end
            break;
        }
        if (zs.avail_in == 0 && zs.avail_out > 0) break;
        if (rc == Z_BUF_ERROR) break;
    }
    if (!repeat) ++nextSeq_;
    RomResult result = ok(op);
    // The ROM inflates and writes the block before it answers.
    if (options_.flashTiming) {
        const std::size_t produced = inflated_ - inflatedBefore;
        result.workTime = kRomBlockWork + perByte(kRomInflateUsPerByte, produced) + programTime(produced);
    }
    return result;
}

RomResult Esp32Rom::flashEnd(std::uint8_t op, const std::vector<std::uint8_t>& data) {
    if (data.size() != 4) return fail(op, kErrFormat);
    writing_ = Writing::None;
    inflater_.reset();
    // Both "reboot" and "run user code" leave the loader; the board then stays quiet.
    RomResult result = ok(op);
    result.leaveLoader = true;
    return result;
}

std::vector<std::uint8_t> Esp32Rom::md5Digest(std::uint32_t address, std::uint32_t size) const {
    Md5 hash;
    std::uint32_t done = 0;
    while (done < size) {  // in runs that do not wrap around the end of the chip
        const std::size_t start = physical(std::uint64_t(address) + done);
        const std::size_t run = std::min<std::size_t>(size - done, flash_.size() - start);
        hash.update(flash_.data() + start, run);
        done += std::uint32_t(run);
    }
    const Md5::Digest digest = hash.finish();
    std::vector<std::uint8_t> out(digest.begin(), digest.end());
    if (options_.fault == Esp32SimOptions::Fault::WrongMd5 && !out.empty()) out[0] ^= 0x5A;
    return out;
}

RomResult Esp32Rom::md5(const std::vector<std::uint8_t>& data) {
    if (data.size() != 16) return fail(kSpiFlashMd5, kErrFormat);
    if (!attached_) return fail(kSpiFlashMd5, kErrResultWrong);
    const std::uint32_t address = word(data, 0), size = word(data, 1);
    if (size > 0x1000000) return fail(kSpiFlashMd5, kErrInvalidParam);

    const std::vector<std::uint8_t> digest = md5Digest(address, size);
    const std::string text = hexOf(digest.data(), digest.size());
    const std::vector<std::uint8_t> hex(text.begin(), text.end());
    ++stats_.md5s;
    RomResult result = ok(kSpiFlashMd5, 0, hex);
    if (options_.flashTiming) result.workTime = perByte(kRomMd5UsPerByte, size);
    return result;
}

RomResult Esp32Rom::readFlash(const std::vector<std::uint8_t>& data) {
    if (data.size() != 8) return fail(kReadFlash, kErrFormat);
    if (!attached_) return fail(kReadFlash, kErrResultWrong);
    const std::uint32_t address = word(data, 0), size = word(data, 1);
    if (size > 64) return fail(kReadFlash, kErrInvalidParam);
    std::vector<std::uint8_t> body(64, 0);
    for (std::uint32_t i = 0; i < size; ++i) body[i] = flash_[physical(std::uint64_t(address) + i)];
    return ok(kReadFlash, 0, body);
}

RomResult Esp32Rom::memBegin(const std::vector<std::uint8_t>& data) {
    if (data.size() != 16) return fail(kMemBegin, kErrFormat);
    const std::uint32_t size = word(data, 0), blockSize = word(data, 2), address = word(data, 3);
    if (size > 0x80000 || blockSize == 0 || blockSize > 0x4000) return fail(kMemBegin, kErrInvalidParam);
    segments_.push_back({address, size, {}});
    memBlockSize_ = blockSize;
    memNextSeq_ = 0;
    return ok(kMemBegin);
}

RomResult Esp32Rom::memData(const std::vector<std::uint8_t>& request, const std::vector<std::uint8_t>& data) {
    if (data.size() < 16) return fail(kMemData, kErrFormat);
    const std::uint32_t len = word(data, 0), seq = word(data, 1);
    if (data.size() != 16 + std::size_t(len)) return fail(kMemData, kErrFormat);
    const std::uint8_t* payload = data.data() + 16;
    std::uint8_t sum = 0xEF;
    for (std::uint32_t i = 0; i < len; ++i) sum ^= payload[i];
    if (le32(request.data() + 4) != sum) return fail(kMemData, kErrChecksum);
    if (segments_.empty() || seq != memNextSeq_ || len > memBlockSize_) return fail(kMemData, kErrInvalidParam);
    Segment& segment = segments_.back();
    if (segment.bytes.size() + len > segment.size) return fail(kMemData, kErrInvalidParam);
    segment.bytes.insert(segment.bytes.end(), payload, payload + len);
    ++memNextSeq_;
    return ok(kMemData);
}

RomResult Esp32Rom::memEnd(const std::vector<std::uint8_t>& data) {
    if (data.size() != 8) return fail(kMemEnd, kErrFormat);
    RomResult result = ok(kMemEnd);
    bool isStub = false;
    for (const Segment& segment : segments_) {
        const std::string hex = md5Hex(segment.bytes);
        if (segment.bytes.size() == segment.size && hex == kStubTextMd5) isStub = true;
    }
    segments_.clear();
    // Unknown code, or a stub that does not come up: the chip has left the loader.
    if (!isStub || options_.fault == Esp32SimOptions::Fault::StubSilent) {
        result.leaveLoader = true;
        return result;
    }
    // The ROM answers, jumps, and the stub greets the host.
    result.replies.push_back({'O', 'H', 'A', 'I'});
    stub_ = true;
    writing_ = Writing::None;
    ++stats_.stubStarts;
    return result;
}

std::optional<std::vector<std::uint8_t>> Esp32Rom::nextReadPacket() {
    if (!read_.active) return std::nullopt;
    if (read_.sent < read_.size) {
        if (read_.sent - std::min(read_.acked, read_.sent) >= std::uint64_t(read_.window) * read_.packet)
            return std::nullopt;
        const std::uint32_t n = std::min(read_.packet, read_.size - read_.sent);
        std::vector<std::uint8_t> packet(n);
        for (std::uint32_t i = 0; i < n; ++i) packet[i] = flash_[physical(std::uint64_t(read_.address) + read_.sent + i)];
        read_.sent += n;
        return packet;
    }
    if (read_.acked < read_.size) return std::nullopt;
    // Everything acknowledged: the MD5 of what was read closes the transfer.
    read_.active = false;
    return read_.md5;
}

void Esp32Rom::readAck(const std::vector<std::uint8_t>& frame) {
    if (!read_.active || frame.size() != 4) return;
    read_.acked = std::max(read_.acked, le32(frame.data()));
}

RomResult Esp32Rom::handleStub(std::uint8_t op, const std::vector<std::uint8_t>& request,
                               const std::vector<std::uint8_t>& data) {
    if (op == kSync) {
        RomResult result;
        if (!isSync(request)) return result;
        // A running stub answers with value 0: the host can tell it from the ROM.
        for (int i = 0; i < 8; ++i) result.replies.push_back(makeReply(kSync, 0, {}, 0, false, true));
        return result;
    }
    // The error of the last block's work answers this command, which is not carried out.
    if (pendingError_ != 0) {
        const std::uint8_t error = pendingError_;
        pendingError_ = 0;
        return stubFail(op, error);
    }
    switch (op) {
        case kReadReg:
            if (data.size() != 4) return stubFail(op, kStubBadLength);
            return stubOk(op, readReg(word(data, 0)));
        case kWriteReg: {
            if (data.empty() || data.size() % 16 != 0) return stubFail(op, kStubBadLength);
            RomResult result = stubOk(op);
            for (std::size_t group = 0; group < data.size() / 16; ++group) {
                writeReg(word(data, 4 * group), word(data, 4 * group + 1), word(data, 4 * group + 2));
                result.workTime += us(std::min<std::uint32_t>(word(data, 4 * group + 3), 1'000'000));
            }
            return result;
        }
        case kSpiAttach:
            if (data.size() != 4) return stubFail(op, kStubBadLength);
            attached_ = true;
            return stubOk(op);
        case kSpiSetParams:
            if (data.size() != 24) return stubFail(op, kStubBadLength);
            paramsFlashSize_ = word(data, 1);
            return stubOk(op);
        case kChangeBaudrate: {
            if (data.size() != 8) return stubFail(op, kStubBadLength);
            const std::uint32_t rate = word(data, 0);
            if (rate < 300 || rate > 5'000'000) return stubFail(op, kStubBadLength);
            RomResult result = stubOk(op);
            result.newBaud = int(rate);
            return result;
        }
        case kFlashBegin:
        case kFlashDeflBegin: return stubBegin(op, data);
        case kFlashData:
        case kFlashDeflData: {
            RomResult result = stubData(op, request, data);
            if (options_.fault == Esp32SimOptions::Fault::GarbleReplies && !result.replies.empty() &&
                ++dataReplies_ % std::max(options_.garbleEvery, 1) == 0)
                result.garble = ++garbled_;
            return result;
        }
        case kFlashEnd:
        case kFlashDeflEnd: return stubEnd(op, data);
        case kSpiFlashMd5: {
            if (data.size() != 16) return stubFail(op, kStubBadLength);
            const std::uint32_t address = word(data, 0), size = word(data, 1);
            if (size > 0x1000000) return stubFail(op, kStubBadLength);
            ++stats_.md5s;
            RomResult result = stubOk(op, 0, md5Digest(address, size));
            if (options_.flashTiming) result.workTime = perByte(kStubMd5UsPerByte, size);
            return result;
        }
        case kEraseFlash: {
            std::fill(flash_.begin(), flash_.end(), 0xFF);
            stats_.bytesErased += flash_.size();
            ++stats_.chipErases;
            RomResult result = stubOk(op);
            if (options_.flashTiming) result.workTime = perByte(kChipEraseUsPerByte, flash_.size());
            return result;
        }
        case kEraseRegion: return stubEraseRegion(data);
        case kStubReadFlash: return stubRead(data);
        default: return stubFail(op, kStubInvalidCommand);
    }
}

RomResult Esp32Rom::stubBegin(std::uint8_t op, const std::vector<std::uint8_t>& data) {
    if (data.size() != 16) return stubFail(op, kStubBadLength);
    const std::uint32_t size = word(data, 0), offset = word(data, 3);
    if (offset % kSector != 0 || std::uint64_t(offset) + size > flash_.size()) return stubFail(op, kStubBadLength);
    // Nothing is erased here: the stub erases just ahead of the data.
    writing_ = op == kFlashDeflBegin ? Writing::Deflate : Writing::Plain;
    writeOffset_ = offset;
    stubTotal_ = size;
    stubWritten_ = 0;
    eraseEnd_ = offset;
    eraseLimit_ = (std::uint64_t(offset) + size + kSector - 1) / kSector * kSector;
    inflater_.reset();
    if (writing_ == Writing::Deflate) inflater_ = std::make_unique<Inflater>();
    ++stats_.stubBegins;
    return stubOk(op);
}

std::chrono::microseconds Esp32Rom::eraseAhead(std::uint64_t upTo) {
    us time{0};
    while (eraseEnd_ < upTo) {
        const chip::EraseStep step = chip::stubEraseAt(eraseEnd_, eraseLimit_);
        erase(std::uint32_t(eraseEnd_), step.size, false);
        eraseEnd_ += step.size;
        time += step.time;
    }
    return time;
}

std::chrono::microseconds Esp32Rom::stubProgram(std::uint32_t address, const std::uint8_t* data, std::size_t size) {
    us time = eraseAhead(std::uint64_t(address) + size);
    if (!program(address, data, size)) pendingError_ = kStubSpiFailed;
    return time + programTime(size);
}

RomResult Esp32Rom::stubData(std::uint8_t op, const std::vector<std::uint8_t>& request,
                             const std::vector<std::uint8_t>& data) {
    if (data.size() < 16) return stubFail(op, kStubBadLength);
    const std::uint32_t len = word(data, 0), seq = word(data, 1);
    if (data.size() != 16 + std::size_t(len) || len > 0x10000) return stubFail(op, kStubBadLength);

    if (hangUpNow(len)) return hungUp();
    const std::uint8_t* payload = data.data() + 16;
    if (!checksumOk(request, payload, len)) return stubFail(op, kStubBadChecksum);
    const bool deflate = op == kFlashDeflData;
    if (writing_ != (deflate ? Writing::Deflate : Writing::Plain)) return stubFail(op, kStubNotInFlashMode);

    // Acknowledged now; the work follows, and its error waits for the next command. The
    // stub does not look at the sequence number: a block sent twice is taken twice.
    RomResult result = stubOk(op);
    if (options_.fault == Esp32SimOptions::Fault::LoseStubReply && seq == 2 &&
        lostReplies_ < options_.loseReplies) {
        ++lostReplies_;
        result.replies.clear();
    }
    if (options_.fault == Esp32SimOptions::Fault::StubWriteError && seq == 1) {
        pendingError_ = kStubSpiFailed;
        return result;
    }
    us work{0};
    if (!deflate) {
        if (std::uint64_t(stubWritten_) + len > stubTotal_) {
            pendingError_ = kStubTooMuchData;
            return result;
        }
        work += stubProgram(writeOffset_ + stubWritten_, payload, len);
        stubWritten_ += len;
    } else {
        z_stream& zs = inflater_->stream;
        if (inflater_->finished) {
            pendingError_ = kStubTooMuchData;
            return result;
        }
        zs.next_in = const_cast<std::uint8_t*>(payload);
        zs.avail_in = len;
        std::vector<std::uint8_t> out(64 * 1024);
        while (pendingError_ == 0) {
            zs.next_out = out.data();
            zs.avail_out = static_cast<uInt>(out.size());
            const int rc = inflate(&zs, Z_NO_FLUSH);
            const std::size_t produced = out.size() - zs.avail_out;
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
                pendingError_ = kStubInflateError;
                break;
            }
            if (produced > 0) {
                if (std::uint64_t(stubWritten_) + produced > stubTotal_) {
                    pendingError_ = kStubTooMuchData;
                    break;
                }
                work += perByte(chip::kStubInflateUsPerByte, produced);
                work += stubProgram(writeOffset_ + stubWritten_, out.data(), produced);
                stubWritten_ += std::uint32_t(produced);
            }
            if (rc == Z_STREAM_END) {
                inflater_->finished = true;
                break;
            }
            if ((zs.avail_in == 0 && zs.avail_out > 0) || rc == Z_BUF_ERROR) break;
        }
    }
    if (options_.flashTiming) result.afterWork = work;
    return result;
}

RomResult Esp32Rom::stubEnd(std::uint8_t op, const std::vector<std::uint8_t>& data) {
    if (data.size() != 4) return stubFail(op, kStubBadLength);
    const bool wasWriting = writing_ != Writing::None;
    writing_ = Writing::None;
    inflater_.reset();
    if (wasWriting && stubWritten_ < stubTotal_) return stubFail(op, kStubBadLength);
    RomResult result = stubOk(op);
    if (word(data, 0) == 0) result.leaveLoader = true;  // 0 = reboot into the application
    return result;
}

RomResult Esp32Rom::stubEraseRegion(const std::vector<std::uint8_t>& data) {
    if (data.size() != 8) return stubFail(kEraseRegion, kStubBadLength);
    const std::uint32_t offset = word(data, 0), size = word(data, 1);
    if (offset % kSector != 0 || size % kSector != 0 || std::uint64_t(offset) + size > flash_.size())
        return stubFail(kEraseRegion, kStubBadLength);
    eraseEnd_ = offset;
    eraseLimit_ = std::uint64_t(offset) + size;
    const us time = eraseAhead(eraseLimit_);
    ++stats_.erases;
    RomResult result = stubOk(kEraseRegion);
    if (options_.flashTiming) result.workTime = time;
    return result;
}

RomResult Esp32Rom::stubRead(const std::vector<std::uint8_t>& data) {
    if (data.size() != 16) return stubFail(kStubReadFlash, kStubBadLength);
    const std::uint32_t address = word(data, 0), size = word(data, 1), packet = word(data, 2),
                        window = word(data, 3);
    if (packet == 0 || packet > 0x4000 || window == 0 || std::uint64_t(address) + size > flash_.size())
        return stubFail(kStubReadFlash, kStubBadLength);
    read_ = {true, address, size, packet, window, 0, 0, md5Digest(address, size)};
    RomResult result = stubOk(kStubReadFlash);
    result.startsRead = true;
    return result;
}

}  // namespace lumaret::sim
