#pragma once
// The device side of the simulated ESP32: what the ROM loader does with one decoded
// request packet. No I/O and no threads here; Esp32Sim feeds it frames from the pty and
// sends back the replies it returns. Not thread-safe: the owner locks.

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "sim/esp32_sim.h"

namespace lumaret::sim {

namespace esp32 {
// Request opcodes the simulated ROM knows.
enum Op : std::uint8_t {
    kFlashBegin = 0x02,
    kFlashData = 0x03,
    kFlashEnd = 0x04,
    kMemBegin = 0x05,
    kMemEnd = 0x06,
    kMemData = 0x07,
    kSync = 0x08,
    kWriteReg = 0x09,
    kReadReg = 0x0A,
    kSpiSetParams = 0x0B,
    kSpiAttach = 0x0D,
    kReadFlash = 0x0E,
    kChangeBaudrate = 0x0F,
    kFlashDeflBegin = 0x10,
    kFlashDeflData = 0x11,
    kFlashDeflEnd = 0x12,
    kSpiFlashMd5 = 0x13,
    // The flasher stub's own commands.
    kEraseFlash = 0xD0,
    kEraseRegion = 0xD1,
    kStubReadFlash = 0xD2,
    kRunUserCode = 0xD3,
};

// Error codes of the flasher stub (second of its two status bytes).
enum StubError : std::uint8_t {
    kStubBadLength = 0xC0,
    kStubBadChecksum = 0xC1,
    kStubBadBlockSize = 0xC2,
    kStubInvalidCommand = 0xC3,
    kStubSpiFailed = 0xC4,
    kStubNotInFlashMode = 0xC6,
    kStubInflateError = 0xC7,
    kStubTooMuchData = 0xC9,
};

// MD5 of the flasher stub's text as uploaded into RAM: how the board knows it.
constexpr const char* kStubTextMd5 = "d495f63a306a3f0e012700cc1c031cb6";

// Second status byte of a failed reply.
enum Error : std::uint8_t {
    kErrInvalidParam = 0x01,
    kErrFormat = 0x05,  // malformed message, also "unsupported command"
    kErrResultWrong = 0x06,
    kErrChecksum = 0x07,
    kErrFlashWrite = 0x08,
    kErrDeflate = 0x0B,
    kErrDeflateAdler = 0x0C,
};

constexpr std::uint32_t kMagicReg = 0x40001000;
constexpr std::uint32_t kEsp32Magic = 0x00F01D83;
constexpr std::uint32_t kEsp32S3Magic = 0x00000009;
constexpr std::uint32_t kSyncValue = 0x20120707;
constexpr int kRomBaud = 115200;

constexpr std::uint32_t kEfuseBase = 0x3FF5A000;
constexpr std::uint32_t kEfuseBlk0Wdata0 = kEfuseBase + 0x01C;
constexpr std::uint32_t kEfuseClk = kEfuseBase + 0x0F8;
constexpr std::uint32_t kEfuseConf = kEfuseBase + 0x0FC;
constexpr std::uint32_t kEfuseStatus = kEfuseBase + 0x100;
constexpr std::uint32_t kEfuseCmd = kEfuseBase + 0x104;
constexpr std::uint32_t kEfuseDacConf = kEfuseBase + 0x118;
constexpr std::uint32_t kEfuseDecStatus = kEfuseBase + 0x11C;
constexpr std::uint32_t kEfuseOpWrite = 0x5A5A;
constexpr std::uint32_t kEfuseOpRead = 0x5AA5;
constexpr std::uint32_t kEfuseCmdRead = 0x1;
constexpr std::uint32_t kEfuseCmdPgm = 0x2;

constexpr std::uint32_t kXpdSdioReg = 1u << 14;    // BLOCK0 word 4
constexpr std::uint32_t kXpdSdioTieh = 1u << 15;
constexpr std::uint32_t kXpdSdioForce = 1u << 16;
constexpr std::uint32_t kWrDisXpdSdio = 1u << 5;  // BLOCK0 word 0
constexpr std::uint32_t kWrDisWrDis = 1u << 1;

constexpr std::uint32_t kApbCtlDate = 0x3FF6607C;
constexpr std::uint32_t kUartClkdiv = 0x3FF40014;
constexpr std::uint32_t kRtcCaliCfg1 = 0x3FF5F06C;
constexpr std::uint32_t kGpioStrap = 0x3FF44038;
constexpr std::uint32_t kSpiBase = 0x3FF42000;

// BLOCK0 of a real ESP32-D0WD-V3 (MAC words replaced by the options' MAC).
constexpr std::array<std::uint32_t, 7> kDefaultBlock0{
    0x00000000, 0x7e5a6e58, 0x00e294b9, 0x0000a200, 0x00000333, 0x00100000, 0x00000004};

// Damages the SLIP-encoded reply `wire` as line noise would, for the GarbleReplies fault.
// Odd `count`: a bit flips in the size field, so the frame arrives but does not add up;
// even: the direction byte flips, so nothing on the line looks like the answer.
void garble(std::vector<std::uint8_t>& wire, int count);

// CRC-8 (reflected polynomial 0x8C, init 0) the eFuse MAC_CRC field holds.
std::uint8_t macCrc8(const std::array<std::uint8_t, 6>& mac);
}  // namespace esp32

struct RomResult {
    std::vector<std::vector<std::uint8_t>> replies;  // unescaped packets, in order
    std::chrono::microseconds workTime{0};           // time the chip is busy before replying
    // Time the chip is busy after replying (the stub's erase and write of a block); the
    // next command is taken only once it is over.
    std::chrono::microseconds afterWork{0};
    bool startsRead = false;   // a fast read begins: send nextReadPacket()s after the replies
    int newBaud = 0;           // switch to this line rate after the replies went out
    bool leaveLoader = false;  // stop answering after the replies (FLASH_END)
    bool hangUp = false;       // drop the line now, no reply
    int garble = 0;            // > 0: damage the reply on the line (esp32::garble), nth time
};

class Esp32Rom {
public:
    explicit Esp32Rom(const Esp32SimOptions& options);
    ~Esp32Rom();

    // A reset into download mode: volatile state back to power-on values.
    void powerOn();

    // One decoded request (direction 0x00). Unknown or malformed requests get the ROM's
    // failure reply; requests with another direction byte get none.
    RomResult handle(const std::vector<std::uint8_t>& request);

    void setBaud(int requested);  // after a CHANGE_BAUDRATE reply
    int baud() const { return baud_; }

    const std::vector<std::uint8_t>& flash() const { return flash_; }
    std::array<std::uint32_t, 7> block0() const;
    int burnCount() const { return burnCount_; }
    const Esp32SimStats& stats() const { return stats_; }

    static bool isSync(const std::vector<std::uint8_t>& request);

    bool stubRunning() const { return stub_; }
    // Fast read under the stub: the next frame to send (a data packet while the host's
    // acknowledgements leave room, then the MD5), nullopt when nothing may go now.
    std::optional<std::vector<std::uint8_t>> nextReadPacket();
    bool reading() const { return read_.active; }
    // A frame from the host while reading: the count of bytes it has received so far.
    void readAck(const std::vector<std::uint8_t>& frame);

private:
    struct Inflater;
    enum class Writing { None, Plain, Deflate };
    struct Segment {
        std::uint32_t address = 0;
        std::uint32_t size = 0;
        std::vector<std::uint8_t> bytes;
    };
    struct Read {
        bool active = false;
        std::uint32_t address = 0, size = 0, packet = 0, window = 0, sent = 0, acked = 0;
        std::vector<std::uint8_t> md5;
    };

    RomResult memBegin(const std::vector<std::uint8_t>& data);
    RomResult memData(const std::vector<std::uint8_t>& request, const std::vector<std::uint8_t>& data);
    RomResult memEnd(const std::vector<std::uint8_t>& data);
    RomResult handleStub(std::uint8_t op, const std::vector<std::uint8_t>& request,
                         const std::vector<std::uint8_t>& data);
    RomResult stubBegin(std::uint8_t op, const std::vector<std::uint8_t>& data);
    RomResult stubData(std::uint8_t op, const std::vector<std::uint8_t>& request,
                       const std::vector<std::uint8_t>& data);
    RomResult stubEnd(std::uint8_t op, const std::vector<std::uint8_t>& data);
    RomResult stubEraseRegion(const std::vector<std::uint8_t>& data);
    RomResult stubRead(const std::vector<std::uint8_t>& data);
    // Erases ahead of the stub's write up to `upTo` (64 KB blocks where they fit in the
    // write, else sectors); returns the time it takes.
    std::chrono::microseconds eraseAhead(std::uint64_t upTo);
    // Programs under the stub: erase ahead, then write; returns the time it takes.
    std::chrono::microseconds stubProgram(std::uint32_t address, const std::uint8_t* data, std::size_t size);
    std::vector<std::uint8_t> md5Digest(std::uint32_t address, std::uint32_t size) const;
    RomResult flashBegin(const std::vector<std::uint8_t>& data, bool deflate);
    // The HangUpMidWrite fault: true once the data blocks since boot reach its byte count.
    bool hangUpNow(std::uint32_t len);
    // A data block's checksum (header word 1) against its payload; false under CorruptChecksum.
    bool checksumOk(const std::vector<std::uint8_t>& request, const std::uint8_t* payload, std::uint32_t len) const;
    RomResult flashData(const std::vector<std::uint8_t>& request, const std::vector<std::uint8_t>& data,
                        bool deflate);
    RomResult flashEnd(std::uint8_t op, const std::vector<std::uint8_t>& data);
    RomResult md5(const std::vector<std::uint8_t>& data);
    RomResult readFlash(const std::vector<std::uint8_t>& data);
    RomResult writeRegs(const std::vector<std::uint8_t>& data);

    std::uint32_t readReg(std::uint32_t address) const;
    void writeReg(std::uint32_t address, std::uint32_t value, std::uint32_t mask);
    void efuseCommand();
    void spiCommand();

    std::size_t physical(std::uint64_t address) const;
    // Sets the covered sectors to 0xFF; `counted` adds one to stats().erases.
    std::uint64_t erase(std::uint32_t offset, std::uint32_t size, bool counted = true);
    bool program(std::uint32_t address, const std::uint8_t* data, std::size_t size);

    Esp32SimOptions options_;
    std::vector<std::uint8_t> flash_;

    // eFuse: burned bits, the read registers (loaded at boot and by the READ command)
    // and the write registers; index 0 = BLOCK0 (7 words), 1..3 = BLOCK1..3 (8 words).
    std::array<std::array<std::uint32_t, 8>, 4> fuses_{};
    std::array<std::array<std::uint32_t, 8>, 4> rdata_{};
    std::array<std::array<std::uint32_t, 8>, 4> wdata_{};
    std::uint32_t efuseClk_ = 0, efuseConf_ = 0, efuseCmd_ = 0, efuseDacConf_ = 0;
    int burnCount_ = 0;

    std::map<std::uint32_t, std::uint32_t> spiRegs_;
    std::map<std::uint32_t, std::uint32_t> otherRegs_;

    int baud_ = esp32::kRomBaud;
    bool attached_ = false;
    std::uint32_t paramsFlashSize_ = 0;

    Writing writing_ = Writing::None;
    std::uint32_t writeOffset_ = 0;
    std::uint32_t blockSize_ = 0;
    std::uint32_t numBlocks_ = 0;
    std::uint32_t nextSeq_ = 0;
    std::uint32_t writeLimit_ = 0;   // deflate: bytes the stream may produce
    std::uint32_t inflated_ = 0;     // deflate: bytes produced so far
    std::unique_ptr<Inflater> inflater_;
    std::uint64_t dataBytesSeen_ = 0;  // flash data payload since boot (hang-up fault)
    int dataReplies_ = 0;              // data block replies since construction (garble fault)
    int garbled_ = 0;                  // replies garbled so far

    // RAM download (the stub upload).
    std::vector<Segment> segments_;
    std::uint32_t memBlockSize_ = 0;
    std::uint32_t memNextSeq_ = 0;

    // The running stub.
    bool stub_ = false;
    std::uint8_t pendingError_ = 0;   // from the last block's work, told with the next command
    std::uint32_t stubTotal_ = 0;     // bytes BEGIN announced
    std::uint32_t stubWritten_ = 0;   // bytes written of them
    std::uint64_t eraseEnd_ = 0;      // erased ahead up to here
    std::uint64_t eraseLimit_ = 0;    // the write's end, rounded up to a sector
    int lostReplies_ = 0;             // LoseStubReply: replies dropped so far
    Read read_;

    Esp32SimStats stats_;
};

}  // namespace lumaret::sim
