#pragma once
// The partition table the second-stage bootloader reads at 0x8000: up to 0xC00 bytes of
// 32-byte entries {magic AA 50, type, subtype, offset, size, label[16], flags}, then an
// MD5 entry (EB EB, 14 bytes 0xFF, the MD5 of the entries before it), then 0xFF.
//
// Pure: bytes in, facts out.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumaret {

inline constexpr std::uint32_t kPartitionTableAddress = 0x8000;
inline constexpr std::size_t kPartitionTableMaxSize = 0xC00;

struct Partition {
    std::uint8_t type = 0;  // 0 app, 1 data
    std::uint8_t subtype = 0;
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    std::string label;
    std::uint32_t flags = 0;

    bool isApp() const { return type == 0; }
    std::uint64_t end() const { return std::uint64_t(offset) + size; }
    std::string typeName() const;     // "app", "data", or the number
    std::string subtypeName() const;  // "factory", "ota_0", "nvs", "phy", ... or the number
};

struct PartitionTable {
    std::uint32_t address = kPartitionTableAddress;
    std::vector<Partition> entries;
    bool hasMd5 = false;      // older builds write none
    bool md5Matches = false;  // when it has one
    // Empty when the table is sound; else what is wrong and where (flash addresses).
    std::string problem;

    bool sound() const { return problem.empty(); }
    // The partition the bootloader starts when no OTA data says otherwise: the factory
    // app, else the first app partition.
    const Partition* bootApp() const;
    // The flash the table needs: the end of its last partition.
    std::uint64_t end() const;
};

// Reads the table at `data` (`size` bytes available, at flash `address`). Nullopt when the
// bytes do not begin with an entry (AA 50). Otherwise the entries, with `problem` set when
// an entry is neither an entry, the MD5 entry nor the 0xFF end, the MD5 fails, the table is
// cut short, or a partition is misplaced (not on a 4 KB boundary, overlapping another).
std::optional<PartitionTable> readPartitionTable(const std::uint8_t* data, std::size_t size, std::uint32_t address);

}  // namespace lumaret
