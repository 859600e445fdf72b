#pragma once
// The fast path: Espressif's flasher stub uploaded into the chip's RAM and the writes,
// erases and reads it does. Works over a connected BootloaderClient (chip checked),
// continuing its LoaderSession (link, decoder, clock, rate, timeouts).
//
// The stub acknowledges a data block before it writes it and reports an error of that
// work in the reply to the next command, and it does not check sequence numbers: a block
// sent twice would be written twice. So a block is never sent again on its own; when a
// reply is lost, garbled or tells of a damaged block, the whole image starts again from
// its BEGIN, once; the second time the write ends fatal.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "flasher/bootloader_client.h"
#include "flasher/stub_blocks.h"
#include "flasher/stub_image.h"

namespace lumaret {

// Uploads the stub (MEM_BEGIN / MEM_DATA / MEM_END) and waits up to `ohaiWait` for its
// greeting. Prints "Uploading stub...", "Running stub...", "Stub running..." on success.
// False when the greeting does not come: the chip may have been left in any state, so the
// caller reconnects before it goes on with the ROM loader.
bool startStub(BootloaderClient& client, const StubImage& stub,
               std::chrono::milliseconds ohaiWait = std::chrono::milliseconds(1000));

class StubFlasher {
public:
    static constexpr std::uint32_t kReadPacket = 0x1000;
    static constexpr std::uint32_t kReadInFlight = 64;

    // `client` must have a running stub (startStub).
    explicit StubFlasher(BootloaderClient& client);

    using Progress = std::function<void(std::uint32_t address, int percent)>;

    // Writes the compressed image at `address` (4 KB aligned) in the blocks StubBlockPlan
    // cuts; `progress` runs before each block. Ends with FLASH_DEFL_END, whose reply
    // carries the last block's outcome; the caller checks the MD5 after.
    BootloaderClient::WriteResult write(const CompressedImage& image, std::uint32_t address,
                                        const Progress& progress);
    // The same, uncompressed (FLASH_BEGIN / FLASH_DATA / FLASH_END); `prepared` is padded
    // to a multiple of 4 bytes.
    BootloaderClient::WriteResult writeUncompressed(const Bytes& prepared, std::uint32_t address,
                                                    const Progress& progress);

    // The whole chip; the stub takes seconds for it.
    void eraseChip();
    // `size` bytes from `address`, both multiples of 4 KB.
    void eraseRegion(std::uint32_t address, std::uint32_t size);

    // Reads `size` bytes from `address`; `progress(bytesDone, percent)` after each packet.
    // Checks what arrived against the stub's MD5 of what it read: FatalError on a mismatch.
    Bytes read(std::uint32_t address, std::uint32_t size,
               const std::function<void(std::uint32_t, int)>& progress);

    // Restarts of an image after a lost or garbled reply, since construction.
    int restarts() const { return restarts_; }

private:
    BootloaderClient::WriteResult writeWithRestart(const Bytes& payload, std::uint32_t unpackedSize,
                                                   std::uint32_t address, bool compress, const Progress& progress);
    // One pass over the image; false when a reply was lost, garbled or told of a damaged
    // block (`why` says which), so the image may start again.
    bool writeOnce(const Bytes& payload, const std::vector<StubBlock>& blocks, std::uint32_t unpackedSize,
                   std::uint32_t address, bool compress, const Progress& progress,
                   BootloaderClient::WriteResult& result, std::string& why);

    LoaderSession& session_;  // the client's: the stub continues its conversation
    int restarts_ = 0;
};

}  // namespace lumaret
