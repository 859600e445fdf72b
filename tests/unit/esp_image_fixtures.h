#pragma once
// Firmware files shaped like the ones ESP-IDF builds write for the classic ESP32, made
// here from their documented layout (nothing taken from any vendor's file): images with
// header, extended header, segments, checksum and appended SHA-256; an application
// description in the app's first segment; a partition table with nvs, phy and factory
// entries and its MD5 entry; and the merged file for 0x0 (0xFF up to 0x1000, the
// bootloader, the table at 0x8000, the app at 0x10000).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "firmware/sha256.h"
#include "flasher/md5.h"

namespace lumaret::fixtures {

using Bytes = std::vector<std::uint8_t>;

inline void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = std::uint8_t(v >> (8 * i));
}
inline void put16(Bytes& b, std::size_t at, std::uint16_t v) {
    b[at] = std::uint8_t(v);
    b[at + 1] = std::uint8_t(v >> 8);
}
inline void putText(Bytes& b, std::size_t at, const std::string& text, std::size_t field) {
    std::memcpy(b.data() + at, text.data(), std::min(text.size(), field - 1));
}

// Bytes that look like code: not all alike, the same for the same seed.
inline Bytes codeBytes(std::size_t size, std::uint32_t seed) {
    Bytes b(size);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& v : b) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        v = std::uint8_t(x);
    }
    return b;
}

struct ImageRecipe {
    std::uint16_t chipId = 0;  // 0 ESP32, 9 ESP32-S3
    std::uint16_t minRevision = 0;
    std::uint16_t maxRevision = 399;
    bool hashAppended = true;
    bool extendedHeader = true;  // false: zeros, as older builds left them
    std::uint8_t flashMode = 2;  // DIO
    std::uint8_t sizeFreq = 0x20;  // 4MB, 40MHz
    std::uint32_t entry = 0x40080000;
    std::vector<std::pair<std::uint32_t, Bytes>> segments;  // load address, data
};

// The image as the build writes it: header, segments, zero padding, checksum in the last
// byte of the 16-byte-aligned end, then the SHA-256 of all that when announced.
inline Bytes image(const ImageRecipe& recipe) {
    Bytes b(24, 0);
    b[0] = 0xE9;
    b[1] = std::uint8_t(recipe.segments.size());
    b[2] = recipe.flashMode;
    b[3] = recipe.sizeFreq;
    put32(b, 4, recipe.entry);
    if (recipe.extendedHeader) {
        b[8] = 0xEE;  // wp pin: not used
        put16(b, 12, recipe.chipId);
        b[14] = std::uint8_t(recipe.minRevision / 100);
        put16(b, 15, recipe.minRevision);
        put16(b, 17, recipe.maxRevision);
        b[23] = recipe.hashAppended ? 1 : 0;
    }
    std::uint8_t checksum = 0xEF;
    for (const auto& [load, data] : recipe.segments) {
        const std::size_t at = b.size();
        b.resize(at + 8 + data.size());
        put32(b, at, load);
        put32(b, at + 4, std::uint32_t(data.size()));
        std::copy(data.begin(), data.end(), b.begin() + at + 8);
        for (auto v : data) checksum ^= v;
    }
    while (b.size() % 16 != 15) b.push_back(0);
    b.push_back(checksum);
    if (recipe.extendedHeader && recipe.hashAppended) {
        const auto digest = sha256Of(b.data(), b.size());
        b.insert(b.end(), digest.begin(), digest.end());
    }
    return b;
}

struct AppInfo {
    std::string project = "Grbl_ESP32";
    std::string version = "1.3a";
    std::string date = "May  1 2026";
    std::string time = "10:20:30";
    std::string idf = "v4.4";
};

// esp_app_desc_t: magic, secure version, reserved, version, project, time, date, IDF
// version, the ELF's SHA-256, reserved; 256 bytes.
inline Bytes appDescription(const AppInfo& info) {
    Bytes d(256, 0);
    put32(d, 0, 0xABCD5432);
    putText(d, 16, info.version, 32);
    putText(d, 48, info.project, 32);
    putText(d, 80, info.time, 16);
    putText(d, 96, info.date, 16);
    putText(d, 112, info.idf, 32);
    const Bytes elf = codeBytes(32, 77);
    std::copy(elf.begin(), elf.end(), d.begin() + 144);
    return d;
}

// An app: the description opens its first (flash-mapped data) segment; code follows.
inline Bytes appImage(std::size_t codeSize = 40000, ImageRecipe recipe = {}, const AppInfo* info = nullptr,
                      bool withDescription = true) {
    const AppInfo fallback;
    Bytes rodata = withDescription ? appDescription(info ? *info : fallback) : Bytes{};
    const Bytes strings = codeBytes(3000, 1);
    rodata.insert(rodata.end(), strings.begin(), strings.end());
    recipe.entry = 0x400d1234;
    recipe.segments = {{0x3f400020, rodata}, {0x3ffb0000, codeBytes(1024, 2)}, {0x400d0020, codeBytes(codeSize, 3)}};
    return image(recipe);
}

inline Bytes bootloaderImage(ImageRecipe recipe = {}) {
    recipe.entry = 0x40080400;
    recipe.hashAppended = true;
    recipe.segments = {{0x3fff0000, codeBytes(0x1800, 4)}, {0x40078000, codeBytes(0x3000, 5)},
                     {0x40080400, codeBytes(0x800, 6)}};
    return image(recipe);
}

struct PartitionEntry {
    std::uint8_t type, subtype;
    std::uint32_t offset, size;
    std::string label;
};

inline std::vector<PartitionEntry> defaultPartitions() {
    return {{1, 0x02, 0x9000, 0x6000, "nvs"},
            {1, 0x01, 0xf000, 0x1000, "phy_init"},
            {0, 0x00, 0x10000, 0x100000, "factory"}};
}

// The table as the build writes it: entries, the MD5 entry, 0xFF to 0xC00 bytes.
inline Bytes partitionTable(const std::vector<PartitionEntry>& parts = defaultPartitions(), bool withMd5 = true) {
    Bytes t;
    for (const auto& p : parts) {
        Bytes e(32, 0);
        e[0] = 0xAA;
        e[1] = 0x50;
        e[2] = p.type;
        e[3] = p.subtype;
        put32(e, 4, p.offset);
        put32(e, 8, p.size);
        putText(e, 12, p.label, 17);
        t.insert(t.end(), e.begin(), e.end());
    }
    if (withMd5) {
        Md5 md5;
        md5.update(t.data(), t.size());
        const auto digest = md5.finish();
        Bytes e(16, 0xFF);
        e[0] = 0xEB;
        e[1] = 0xEB;
        e.insert(e.end(), digest.begin(), digest.end());
        t.insert(t.end(), e.begin(), e.end());
    }
    t.resize(0xC00, 0xFF);
    return t;
}

// Places `part` at `offset` of `file`, filling the gap with 0xFF.
inline void place(Bytes& file, std::size_t offset, const Bytes& part) {
    if (file.size() < offset) file.resize(offset, 0xFF);
    if (file.size() < offset + part.size()) file.resize(offset + part.size(), 0xFF);
    std::copy(part.begin(), part.end(), file.begin() + offset);
}

// The merged file for 0x0.
inline Bytes mergedImage(const Bytes& bootloader = bootloaderImage(), const Bytes& table = partitionTable(),
                         const Bytes& app = appImage()) {
    Bytes file;
    place(file, 0x1000, bootloader);
    place(file, 0x8000, table);
    place(file, 0x10000, app);
    return file;
}

// A merged file for the ESP32-S3, whose bootloader sits at 0x0.
inline Bytes mergedS3Image() {
    ImageRecipe s3;
    s3.chipId = 9;
    Bytes file;
    place(file, 0x0, bootloaderImage(s3));
    place(file, 0x8000, partitionTable());
    place(file, 0x10000, appImage(40000, s3));
    return file;
}

}  // namespace lumaret::fixtures
