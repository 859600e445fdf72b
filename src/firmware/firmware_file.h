#pragma once
// What a firmware file holds, read the way the board will read it, and whether it may be
// written to an ESP32 board. One reader for every path that writes or checks firmware:
// the flasher's write job, the download window, the factory line and `image-info`.
//
// The layouts real builds produce for the classic ESP32, whose ROM starts the
// second-stage bootloader at 0x1000:
//   merged        one file for 0x0: 0xFF up to 0x1000, the bootloader at 0x1000, the
//                 partition table at 0x8000, the app(s) at their partitions' offsets
//                 (several files at those addresses read the same way);
//   bootloader    an image at 0x1000 (with or without the partition table), no app;
//   app           an image at an app partition's offset (usually 0x10000);
//   image at 0x0  a file for 0x0 that begins with 0xE9, as older tools wrote it;
//   table         a partition table alone at 0x8000;
//   data          anything else at a non-zero address (written as it is).
// Refused, because it is certainly wrong: an image for another chip (chip id not 0), a
// corrupt image (cut short, bad checksum or digest, larger than its partition), a broken
// partition table (bad entry, MD5, misplaced partition), and a file for 0x0 with no image
// at 0x0 or 0x1000. What older builds lack (an application description, the extended
// header's fields, the table's MD5) is noted, never refused.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "firmware/esp_image.h"
#include "firmware/partition_table.h"
#include "flasher/firmware_images.h"

namespace lumaret {

enum class FirmwareLayout { Merged, Bootloader, App, ImageAtZero, PartitionTable, Data, Empty };

enum class FirmwareVerdict {
    Accepted,
    WrongChip,  // an image names another chip
    Corrupt,    // an image or the partition table is broken
    NoImage,    // written at 0x0, but no image at 0x0 or 0x1000
};

struct FirmwareFacts {
    FirmwareLayout layout = FirmwareLayout::Empty;
    std::uint32_t start = 0;  // the first flash address written
    std::uint64_t end = 0;    // just past the last
    std::optional<EspImage> bootloader;      // at 0x1000
    std::optional<PartitionTable> partitions;  // at 0x8000
    std::vector<EspImage> apps;  // in address order; the image at 0x0 for ImageAtZero
    std::vector<std::string> notes;  // what is missing or unusual; never a refusal
    FirmwareVerdict verdict = FirmwareVerdict::Accepted;
    std::string reason;  // why it is refused, with the flash address; empty when accepted

    bool ok() const { return verdict == FirmwareVerdict::Accepted; }
    // The application the board will start (the boot partition's, else the first app).
    const EspImage* bootImage() const;
    const AppDescription* app() const;
    // The flash the layout needs: past the last byte written and the table's last partition.
    std::uint64_t flashNeeded() const;
    // "merged", "bootloader", "app", "image at 0x0", "partition table", "data", "empty".
    const char* layoutName() const;
};

// Bytes that land in flash at `address`, held elsewhere.
struct FlashBytes {
    std::uint32_t address = 0;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::uint64_t end() const { return std::uint64_t(address) + size; }
};

// Inspects what the pieces (address and bytes, as the write job loads them) put in flash.
FirmwareFacts inspectFirmware(const std::vector<FlashBytes>& pieces);
FirmwareFacts inspectFirmware(const std::vector<FirmwareImage>& pieces);

// Reads the files as the write job does (binary at its address, Intel HEX at its own)
// and inspects them. Throws FatalError when a file cannot be read or is malformed.
FirmwareFacts inspectFirmwareFiles(const std::vector<std::pair<std::uint32_t, std::string>>& files);

// Empty when a chip of `revision` (major * 100 + minor) runs every image; else why not,
// with both numbers ("the app at 0x10000 needs chip revision v3.1 or later; this chip is v3.0").
std::string revisionRefusal(const FirmwareFacts& facts, unsigned revision);

// Whether an ESP32 whose flash holds `flash` from 0x0 would start its application: a
// sound ESP32 bootloader at 0x1000, a sound partition table at 0x8000, a sound ESP32 app
// in the boot partition.
struct BootReport {
    bool boots = false;
    std::string text;  // "would boot: ..." or "would not boot: ..."
};
BootReport bootReport(const std::vector<std::uint8_t>& flash);

}  // namespace lumaret
