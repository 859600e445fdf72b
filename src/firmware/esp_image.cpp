#include "firmware/esp_image.h"

#include <algorithm>
#include <cstring>

#include "firmware/sha256.h"
#include "flasher/md5.h"
#include "text/printf_text.h"

namespace lumaret {
namespace {

constexpr std::size_t kHeaderSize = 24;      // 8 bytes, then the 16-byte extended header
constexpr std::size_t kSegmentHeader = 8;    // load address, length
constexpr unsigned kMaxSegments = 16;        // the bootloader's own limit
constexpr std::uint32_t kAppDescMagic = 0xABCD5432;
constexpr std::size_t kAppDescSize = 256;
// No image segment of a 16 MB flash's firmware is larger; a longer one is a broken length.
constexpr std::uint32_t kMaxSegmentLength = 16u << 20;

std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
std::uint16_t le16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }

// A fixed-size text field: up to its first NUL.
std::string field(const std::uint8_t* p, std::size_t size) {
    const auto* end = static_cast<const std::uint8_t*>(std::memchr(p, 0, size));
    return std::string(reinterpret_cast<const char*>(p), end ? static_cast<std::size_t>(end - p) : size);
}

bool knownFreq(std::uint8_t code) { return code <= 2 || code == 0xF; }

}  // namespace

std::string espChipName(std::uint16_t chipId) {
    switch (chipId) {
        case 0: return "ESP32";
        case 2: return "ESP32-S2";
        case 5: return "ESP32-C3";
        case 9: return "ESP32-S3";
        case 12: return "ESP32-C2";
        case 13: return "ESP32-C6";
        case 16: return "ESP32-H2";
        case 18: return "ESP32-P4";
        case 20: return "ESP32-C61";
        case 23: return "ESP32-C5";
    }
    return printfText("chip id %u", unsigned(chipId));
}

std::string revisionText(unsigned revision) { return printfText("v%u.%u", revision / 100, revision % 100); }

std::string AppDescription::isoDate() const {
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char month[4] = {};
    unsigned day = 0, year = 0;
    char tail = 0;
    if (std::sscanf(date.c_str(), "%3s %u %u%c", month, &day, &year, &tail) != 3 || day < 1 || day > 31 ||
        year < 1970 || year > 9999)
        return date;
    for (int m = 0; m < 12; ++m)
        if (std::strcmp(month, kMonths[m]) == 0) return printfText("%04u-%02d-%02u", year, m + 1, day);
    return date;
}

unsigned EspImage::minRevision() const {
    return minRevisionFull != 0 ? minRevisionFull : unsigned(minRevisionLegacy) * 100;
}

std::optional<unsigned> EspImage::maxRevision() const {
    if (maxRevisionFull == 0 || maxRevisionFull == 0xFFFF) return std::nullopt;
    return maxRevisionFull;
}

std::string EspImage::flashModeName() const {
    static const char* const kNames[] = {"QIO", "QOUT", "DIO", "DOUT", "FAST_READ", "SLOW_READ"};
    return flashMode < 6 ? kNames[flashMode] : printfText("mode %u", unsigned(flashMode));
}

std::string EspImage::flashSizeName() const {
    return flashSizeCode <= 7 ? std::to_string(1u << flashSizeCode) + "MB" : printfText("size %u", flashSizeCode);
}

std::string EspImage::flashFreqName() const {
    switch (flashFreqCode) {
        case 0: return "40MHz";
        case 1: return "26MHz";
        case 2: return "20MHz";
        case 0xF: return "80MHz";
    }
    return printfText("frequency %u", unsigned(flashFreqCode));
}

std::optional<EspImage> readEspImage(const std::uint8_t* data, std::size_t size, std::uint32_t address,
                                     bool application) {
    if (size < 8 || data[0] != kEspImageMagic) return std::nullopt;
    EspImage image;
    image.address = address;
    image.segmentCount = data[1];
    image.flashMode = data[2];
    image.flashSizeCode = data[3] >> 4;
    image.flashFreqCode = data[3] & 0xF;
    if (image.segmentCount == 0 || image.segmentCount > kMaxSegments || image.flashMode > 5 ||
        image.flashSizeCode > 7 || !knownFreq(image.flashFreqCode))
        return std::nullopt;
    image.entry = le32(data + 4);
    if (size < kHeaderSize) {
        image.problem = printfText("the image at 0x%x is cut short in its header (%zu of 24 bytes)", address, size);
        return image;
    }
    if (data[23] > 1) return std::nullopt;
    image.chipId = le16(data + 12);
    image.minRevisionLegacy = data[14];
    image.minRevisionFull = le16(data + 15);
    image.maxRevisionFull = le16(data + 17);
    image.hashAppended = data[23] == 1;

    std::size_t at = kHeaderSize;
    std::uint8_t checksum = 0xEF;
    for (unsigned n = 0; n < image.segmentCount; ++n) {
        if (size - at < kSegmentHeader) {
            image.problem = printfText("the image at 0x%x is cut short: segment %u's header at 0x%zx lies past the "
                                       "end of the file (0x%zx)",
                                       address, n, address + at, address + size);
            return image;
        }
        EspSegment segment{le32(data + at), le32(data + at + 4), std::uint32_t(at + kSegmentHeader)};
        if (segment.length > kMaxSegmentLength || size - at - kSegmentHeader < segment.length) {
            image.problem = printfText("the image at 0x%x is cut short or corrupt: segment %u at 0x%zx (%u bytes) runs "
                                       "past the end of the file (0x%zx)",
                                       address, n, address + at, segment.length, address + size);
            return image;
        }
        const std::uint8_t* bytes = data + segment.offset;
        // XOR a word at a time: the checksum of a megabyte app is on every check's path.
        std::uint64_t wide = 0;
        std::size_t i = 0;
        for (; i + 8 <= segment.length; i += 8) {
            std::uint64_t word;
            std::memcpy(&word, bytes + i, 8);
            wide ^= word;
        }
        for (int shift = 0; shift < 64; shift += 8) checksum ^= std::uint8_t(wide >> shift);
        for (; i < segment.length; ++i) checksum ^= bytes[i];
        image.segments.push_back(segment);
        at = segment.offset + segment.length;
    }
    // The checksum is the last byte of the 16-byte-aligned end.
    const std::size_t checksumAt = at | 0xF;
    image.computedChecksum = checksum;
    image.length = std::uint32_t(checksumAt + 1 + (image.hashAppended ? 32 : 0));
    if (checksumAt >= size) {
        image.problem = printfText("the image at 0x%x is cut short: its checksum at 0x%zx lies past the end of the "
                                   "file (0x%zx)",
                                   address, address + checksumAt, address + size);
        return image;
    }
    image.checksum = data[checksumAt];
    if (application && !image.segments.empty() && image.segments[0].length >= kAppDescSize &&
        le32(data + image.segments[0].offset) == kAppDescMagic) {
        const std::uint8_t* d = data + image.segments[0].offset;
        AppDescription app;
        app.secureVersion = le32(d + 4);
        app.version = field(d + 16, 32);
        app.projectName = field(d + 48, 32);
        app.time = field(d + 80, 16);
        app.date = field(d + 96, 16);
        app.idfVersion = field(d + 112, 32);
        app.elfSha256 = hexOf(d + 144, 32);
        image.app = std::move(app);
    }
    if (image.checksum != checksum) {
        image.problem = printfText("the image at 0x%x is corrupt: checksum 0x%02x at 0x%zx, its data gives 0x%02x",
                                   address, image.checksum, address + checksumAt, checksum);
        return image;
    }
    if (image.hashAppended) {
        const std::size_t digestAt = checksumAt + 1;
        if (size - digestAt < 32) {
            image.problem = printfText("the image at 0x%x is cut short: its SHA-256 digest at 0x%zx runs past the end "
                                       "of the file (0x%zx)",
                                       address, address + digestAt, address + size);
            return image;
        }
        const Sha256Digest digest = sha256Of(data, digestAt);
        image.digestMatches = std::equal(digest.begin(), digest.end(), data + digestAt);
        if (!image.digestMatches) {
            image.problem = printfText("the image at 0x%x is corrupt: its SHA-256 digest at 0x%zx does not match its "
                                       "contents",
                                       address, address + digestAt);
            return image;
        }
    }
    return image;
}

}  // namespace lumaret
