#pragma once
// Firmware files as the flasher writes them: binary files at their offsets and Intel
// HEX files at the addresses they carry, read and checked (sector alignment, overlap,
// size) before any board is touched. The flasher's write job and the factory line's
// check at start read files through this one reader.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "flasher/fatal_error.h"

namespace lumaret {

// One piece of flash to write: a binary file, or a HEX file's data in one stretch.
struct FirmwareImage {
    std::uint32_t address = 0;
    std::vector<std::uint8_t> data;
    std::string path;
    std::uint64_t end() const { return std::uint64_t(address) + data.size(); }
};

// The bytes of a file. Throws FatalError ("Could not read firmware file ...").
std::vector<std::uint8_t> readFirmwareFile(const std::string& path);

// Every file read and checked, in address order. A HEX file with no data gives one
// empty image at 0. Throws FatalError (unreadable, malformed HEX, misaligned, overlap).
std::vector<FirmwareImage> loadFirmwareImages(const std::vector<std::pair<std::uint32_t, std::string>>& files);

// Throws FatalError when a binary file's flash address is not on a 4 KB sector.
void checkSectorAligned(std::uint32_t address, const std::string& path);

// Throws FatalError when an image reaches beyond `flashSize` bytes.
void checkImagesFit(const std::vector<FirmwareImage>& images, std::uint32_t flashSize);

// The first byte of every application image the ROM boots.
inline constexpr std::uint8_t kImageMagic = 0xE9;

}  // namespace lumaret
