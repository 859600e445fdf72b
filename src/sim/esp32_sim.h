#pragma once
// A simulated classic ESP32 in its ROM serial download mode, on the master side of a
// pseudo-terminal. Host code opens portPath() like any serial port and talks the ROM
// loader protocol to it; tests then look at the flash array, the eFuse words and the
// commands the board saw.
//
// Modem lines cannot be observed on a pty, so a reset is inferred: the first SYNC, a
// SYNC after the loader was left (FLASH_END), or a SYNC after a quiet line starts a
// fresh boot (baud back to 115200, SPI detached, eFuse read registers reloaded).
//
// Espressif's flasher stub, uploaded into RAM, is recognised by the MD5 of its text; the
// board then answers as the stub does (two status bytes, blocks acknowledged before they
// are written, errors reported with the next command, erase just in time, chip erase,
// fast reads). With flash timing on, the board spends the flash chip's time: the ROM
// before it answers, the stub after it answered, overlapping the next block.
//
// Threads: the board runs on a thread of its own; every accessor may be called from any
// thread at any time and returns a consistent snapshot.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumaret::sim {

struct Esp32SimOptions {
    std::size_t flashSize = 4 * 1024 * 1024;  // 4, 8 or 16 MB
    std::array<std::uint8_t, 6> mac{0x24, 0x0a, 0xc4, 0x12, 0x34, 0x56};
    // When true, bytes take the time they would on a UART at the current baud
    // (10 bit times per byte, both directions independently).
    bool modelBaud = false;
    // Erase time of FLASH_BEGIN / FLASH_DEFL_BEGIN, in seconds per 1,000,000 bytes
    // (a real ROM needs several seconds per MB; 0 keeps tests quick).
    double eraseSecondsPerMB = 0.0;
    // The flash chip's and the loaders' own times (erase, page program, inflate, MD5) of
    // a typical 4 MB SPI NOR chip; replaces eraseSecondsPerMB.
    bool flashTiming = false;
    // Each reply reaches the host this much later (a USB-serial adapter's latency).
    int usbLatencyMs = 0;
    // What the flash holds from address 0 when the board is made (a board written
    // before); the rest is erased. Longer than the flash: cut at its end.
    std::vector<std::uint8_t> flashContents;

    enum class Fault {
        None,
        Silent,               // never answers anything
        BootNoise,            // boot ROM text before the first SYNC answer of every boot
        CorruptChecksum,      // every FLASH_DATA / FLASH_DEFL_DATA block fails its checksum (01 07)
        TruncatedFrame,       // replies to data blocks and MD5 stop half-way, no end marker
        HangUpMidWrite,       // the line is dropped after hangUpAfterBytes of flash data
        WrongChip,            // magic register reads as an ESP32-S3
        FusesAt33V,           // XPD_SDIO_FORCE/REG/TIEH already burned (fixed 3.3 V)
        FusesConflicting,     // XPD_SDIO_FORCE/REG burned, TIEH not (fixed 1.8 V)
        FusesWriteProtected,  // WR_DIS bit 5 burned: the XPD_SDIO bits can no longer change
        BurnDoesNotStick,     // the XPD_SDIO_TIEH bit refuses to program
        GarbleReplies,        // one reply in garbleEvery to a flash data block is damaged on the
                              // line (the block itself was written): by turns a broken frame and
                              // one the host cannot tell for a reply, so it waits in vain
        StubSilent,           // the uploaded stub never starts: no greeting, the chip is gone
                              // until the next reset
        LoseStubReply,        // under the stub, the reply to data block 2 is lost (the block
                              // is taken), the first loseReplies times
        StubWriteError,       // under the stub, writing data block 1 fails; the error comes
                              // with the reply to the next command
        WrongMd5,             // SPI_FLASH_MD5 answers a digest that is not the flash's
    };
    Fault fault = Fault::None;
    std::size_t hangUpAfterBytes = 64 * 1024;  // for HangUpMidWrite
    int garbleEvery = 8;                       // for GarbleReplies; 1 = every data block's reply
    int loseReplies = 1;                       // for LoseStubReply
    // What the ROM does with a data block that repeats the sequence number it just took
    // (a host that missed the answer sends it again): by default it answers without
    // writing it twice; true takes it as new data, which breaks a compressed stream.
    bool reapplyRepeatedBlock = false;
};

// Names used on the command line ("silent", "boot-noise", ...); nullopt when unknown.
std::optional<Esp32SimOptions::Fault> esp32FaultFromName(std::string_view name);
const char* esp32FaultName(Esp32SimOptions::Fault fault);
std::vector<std::string> esp32FaultNames();

struct Esp32SimStats {
    std::uint64_t bytesWritten = 0;  // flash bytes programmed (after inflating)
    std::uint64_t bytesErased = 0;   // flash bytes set to 0xFF by erases
    int erases = 0;                  // FLASH_BEGIN / FLASH_DEFL_BEGIN that erased something
    int boots = 0;                   // fresh boots into the loader
    int md5s = 0;                    // SPI_FLASH_MD5 commands answered
    int stubStarts = 0;              // flasher stubs recognised and started
    int chipErases = 0;              // ERASE_FLASH commands carried out
    int stubBegins = 0;              // FLASH_BEGIN / FLASH_DEFL_BEGIN under the stub
};

class Esp32Sim {
public:
    // Opens a pty pair and starts the board's thread. Throws std::system_error when no
    // pseudo-terminal can be had.
    explicit Esp32Sim(Esp32SimOptions options = {});
    ~Esp32Sim();  // stops the thread and closes the pty
    Esp32Sim(const Esp32Sim&) = delete;
    Esp32Sim& operator=(const Esp32Sim&) = delete;

    const std::string& portPath() const;  // slave path, e.g. /dev/pts/7
    const Esp32SimOptions& options() const;

    std::vector<std::uint8_t> flash() const;        // copy of the flash array (erased = 0xFF)
    std::array<std::uint32_t, 7> efuseBlock0() const;  // burned eFuse BLOCK0 words
    int burnCount() const;                          // eFuse program commands that ran
    std::vector<std::uint8_t> commandsSeen() const;  // request opcodes received, in order
    int currentBaud() const;                        // line rate the board runs at now
    Esp32SimStats stats() const;

    // Closes the master now, as if the board was unplugged; the host then sees the
    // device gone. Returns once the line is down.
    void hangUp();
    bool isHungUp() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace lumaret::sim
