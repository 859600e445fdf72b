#pragma once
// Client of the classic ESP32 ROM serial loader: reset into the loader, sync, chip
// check, identity, baud change, SPI setup, compressed writes with MD5 check, full erase,
// register access for the eFuse controller.
//
// Errors: the link's SerialError passes through untouched; everything the client
// detects itself (no answer, timeouts, failure status, wrong chip, bad data) is a
// FatalError. Every wait ends at a deadline taken from the clock.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "flasher/esp32_chip.h"
#include "flasher/fatal_error.h"
#include "flasher/loader_link.h"
#include "flasher/loader_protocol.h"
#include "flasher/loader_session.h"
#include "flasher/md5.h"
#include "flasher/slip.h"

namespace lumaret {

// Text added to the fatal errors users meet most: no answer, wrong boot mode.
extern const char* const kConnectHint;

// Write plan of one image in compressed form, as the ROM wants it.
struct CompressedImage {
    Bytes prepared;              // the image padded to a multiple of 4 with 0xFF (what lands in flash)
    Bytes compressed;            // zlib stream of `prepared`
    std::uint32_t writeSize = 0; // `prepared` rounded up to whole 1 KB blocks (ROM)
    std::uint32_t blocks = 0;    // compressed chunks of 1 KB, the last one short
};
CompressedImage compressImage(const Bytes& image);

// Bytes of output that feeding each chunk of a zlib stream into a running inflater
// yields: the loader's work for each compressed block, without a second copy of the image.
class InflateCounter {
public:
    InflateCounter();
    ~InflateCounter();
    InflateCounter(const InflateCounter&) = delete;
    InflateCounter& operator=(const InflateCounter&) = delete;
    // Throws FatalError when the stream is corrupt.
    std::size_t feed(const std::uint8_t* data, std::size_t size);

private:
    struct State;
    std::unique_ptr<State> state_;
};

class BootloaderClient {
public:
    static constexpr std::uint32_t kBlockSize = 0x400;  // ROM flash block
    static constexpr int kRomBaud = LoaderSession::kRomBaud;
    // Tries per data block before a write gives up (lost, garbled or damaged blocks).
    static constexpr int kBlockAttempts = 3;

    // `say` prints one console line (without line end).
    BootloaderClient(LoaderLink& link, Clock& clock, std::function<void(const std::string&)> say);

    // Resets the chip into the loader and syncs; attempts cycle through the reset
    // sequences. Throws FatalError (with kConnectHint) when the chip never answers.
    void connect(int attempts = 7);

    // Reads the magic register; throws FatalError unless the chip is a classic ESP32.
    void checkChip();
    esp32::Identity readIdentity();
    int crystalMhz();

    std::uint32_t readReg(std::uint32_t address);
    void writeReg(std::uint32_t address, std::uint32_t value, std::uint32_t mask = 0xFFFFFFFF,
                  std::uint32_t delayUs = 0);

    // Asks the loader for a new baud rate, then follows. The ROM gets the rate scaled for
    // its clock estimate; the stub gets the new and the current rate and sets it exactly.
    void changeBaud(int baud);
    int baud() const { return session_.baud(); }

    void spiAttach(std::uint32_t config);
    void spiSetParams(std::uint32_t flashSize);
    // The flash size from the chip's JEDEC id; nullopt when the flash does not say.
    std::optional<std::uint32_t> detectFlashSize();
    // The flash chip's JEDEC id (manufacturer, type, capacity: 0xEF4016 reads 0x1640EF);
    // nullopt when the SPI command does not finish. SPI must be attached.
    std::optional<std::uint32_t> readFlashId();

    struct WriteResult {
        std::uint32_t bytes = 0;        // prepared (uncompressed) bytes written
        std::uint32_t compressed = 0;   // compressed bytes sent
        double seconds = 0;             // from the BEGIN reply to the last block's reply
        double eraseSeconds = 0;        // the BEGIN (erase) itself
    };
    // Writes a compressed image at `address` (4 KB aligned); `progress(address, percent)`
    // runs before each block is sent.
    WriteResult writeCompressed(const CompressedImage& image, std::uint32_t address,
                                const std::function<void(std::uint32_t, int)>& progress);

    // MD5 of a flash region as the ROM computes it (lowercase hex).
    std::string flashMd5(std::uint32_t address, std::uint32_t size);

    // Erases `size` bytes from address 0 (the ROM has no chip-erase command).
    void eraseRegion(std::uint32_t address, std::uint32_t size);

    // Pulses EN through RTS so the chip starts its application.
    void hardReset();

    // Whether the flasher stub answers (set by startStub, or found running at connect).
    bool stubRunning() const { return session_.stubRunning(); }

    // Sends one command and waits for its reply; throws FatalError on timeout or on a
    // failure status (naming `action`).
    loader::Response command(loader::Op op, const Bytes& data, std::uint32_t check,
                             std::chrono::milliseconds timeout, const std::string& action,
                             std::size_t dataLength = 0) {
        return session_.command(op, data, check, timeout, action, dataLength);
    }

    // The conversation the stub path continues (stub_flasher.h).
    LoaderSession& session() { return session_; }

private:
    // One data block, sent again (same sequence number) while its answer is lost,
    // garbled or a checksum failure; FatalError once the attempts are used up.
    loader::Response dataBlock(loader::Op op, const Bytes& data, std::uint32_t check,
                               std::chrono::milliseconds timeout, const std::string& action);
    bool syncOnce(std::string& noise);
    void resetIntoLoader(int attempt);

    LoaderSession session_;
    LoaderLink& link_;  // the session's, for the reset lines
    Clock& clock_;
    bool warnedNoReset_ = false;
};

}  // namespace lumaret
