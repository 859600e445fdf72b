#pragma once
// One ESP32-family firmware image as the ROM and the second-stage bootloader read it:
// the 8-byte header (magic 0xE9, segment count, flash mode, size and frequency, entry),
// the 16-byte extended header (chip id, chip revision range, whether a SHA-256 digest is
// appended), the segments (load address, length, data), the XOR checksum in the last byte
// of the 16-byte-aligned end and, when announced, the SHA-256 of everything before it.
// An application image opens its first segment with the application description
// (project, version, build date and time, IDF version).
//
// Pure: bytes in, facts out; nothing here reads files or prints.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumaret {

inline constexpr std::uint8_t kEspImageMagic = 0xE9;
inline constexpr std::uint16_t kEsp32ChipId = 0;

// "ESP32", "ESP32-S3", ... for an extended header's chip id; "chip id N" when unknown.
std::string espChipName(std::uint16_t chipId);

// A chip revision as the image header counts it (major * 100 + minor): "v3.1".
std::string revisionText(unsigned revision);

struct AppDescription {
    std::uint32_t secureVersion = 0;
    std::string version;      // "1.3a"
    std::string projectName;  // "Grbl_ESP32"
    std::string time;         // "12:34:56", as the compiler wrote it
    std::string date;         // "May  1 2026", as the compiler wrote it
    std::string idfVersion;   // "v4.4.1"
    std::string elfSha256;    // lowercase hex of the ELF file's SHA-256

    // The build date as YYYY-MM-DD when it has the compiler's "Mmm dd yyyy" form; else as is.
    std::string isoDate() const;
};

struct EspSegment {
    std::uint32_t loadAddress = 0;
    std::uint32_t length = 0;
    std::uint32_t offset = 0;  // of the segment's data, from the image's start
};

struct EspImage {
    std::uint32_t address = 0;  // where the image lies in flash
    std::uint8_t segmentCount = 0;
    std::uint8_t flashMode = 0;      // 0 QIO, 1 QOUT, 2 DIO, 3 DOUT
    std::uint8_t flashSizeCode = 0;  // high nibble of byte 3: 0 1MB ... 4 16MB
    std::uint8_t flashFreqCode = 0;  // low nibble of byte 3: 0 40MHz, 1 26MHz, 2 20MHz, 0xF 80MHz
    std::uint32_t entry = 0;
    std::uint16_t chipId = 0;
    std::uint8_t minRevisionLegacy = 0;  // major revision only (older builds)
    std::uint16_t minRevisionFull = 0;   // major * 100 + minor
    std::uint16_t maxRevisionFull = 0;   // 0 or 0xFFFF: no upper limit
    bool hashAppended = false;
    std::vector<EspSegment> segments;
    std::uint8_t checksum = 0;          // as stored
    std::uint8_t computedChecksum = 0;  // 0xEF XOR every segment byte
    bool digestMatches = false;         // when hashAppended and whole
    std::uint32_t length = 0;           // bytes up to the checksum, and the digest when appended
    std::optional<AppDescription> app;  // apps built with ESP-IDF
    // Empty when the image is sound; else what is wrong and where (flash addresses).
    std::string problem;

    bool sound() const { return problem.empty(); }
    std::uint32_t end() const { return address + length; }
    // The lowest chip revision the image runs on (major * 100 + minor); 0: any.
    unsigned minRevision() const;
    // The highest, when the image names one.
    std::optional<unsigned> maxRevision() const;
    std::string flashModeName() const;  // "DIO"
    std::string flashSizeName() const;  // "4MB"
    std::string flashFreqName() const;  // "40MHz"
};

// Reads the image at `data` (`size` bytes available, lying at flash `address`). Nullopt
// when the bytes do not begin like an image at all (no 0xE9, or a header no build writes:
// no segments, more than 16, an unknown flash mode, size or frequency, a digest flag
// other than 0 or 1): such bytes are data. Otherwise the image's facts, with `problem`
// set when it is cut short, a segment is implausible, or its checksum or digest fails.
// `application`: look for the application description in the first segment.
std::optional<EspImage> readEspImage(const std::uint8_t* data, std::size_t size, std::uint32_t address,
                                     bool application);

}  // namespace lumaret
