#include "firmware/partition_table.h"

#include <algorithm>
#include <cstring>

#include "flasher/md5.h"
#include "text/printf_text.h"

namespace lumaret {
namespace {

constexpr std::size_t kEntrySize = 32;

std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

bool allFF(const std::uint8_t* p, std::size_t n) {
    return std::all_of(p, p + n, [](std::uint8_t b) { return b == 0xFF; });
}

}  // namespace

std::string Partition::typeName() const {
    if (type == 0) return "app";
    if (type == 1) return "data";
    return printfText("0x%02x", unsigned(type));
}

std::string Partition::subtypeName() const {
    if (type == 0) {
        if (subtype == 0x00) return "factory";
        if (subtype >= 0x10 && subtype < 0x20) return "ota_" + std::to_string(subtype - 0x10);
        if (subtype == 0x20) return "test";
    } else if (type == 1) {
        switch (subtype) {
            case 0x00: return "ota";
            case 0x01: return "phy";
            case 0x02: return "nvs";
            case 0x03: return "coredump";
            case 0x04: return "nvs_keys";
            case 0x05: return "efuse";
            case 0x80: return "esphttpd";
            case 0x81: return "fat";
            case 0x82: return "spiffs";
        }
    }
    return printfText("0x%02x", unsigned(subtype));
}

const Partition* PartitionTable::bootApp() const {
    for (const Partition& p : entries)
        if (p.isApp() && p.subtype == 0x00) return &p;
    for (const Partition& p : entries)
        if (p.isApp()) return &p;
    return nullptr;
}

std::uint64_t PartitionTable::end() const {
    std::uint64_t last = 0;
    for (const Partition& p : entries) last = std::max(last, p.end());
    return last;
}

std::optional<PartitionTable> readPartitionTable(const std::uint8_t* data, std::size_t size, std::uint32_t address) {
    if (size < 2 || data[0] != 0xAA || data[1] != 0x50) return std::nullopt;
    PartitionTable table;
    table.address = address;
    const std::size_t limit = std::min(size, kPartitionTableMaxSize);
    std::size_t at = 0;
    for (;; at += kEntrySize) {
        if (at + kEntrySize > limit) {
            // A table that fills its whole space ends there; one cut off by the file does not.
            if (at < kPartitionTableMaxSize)
                table.problem = printfText("the partition table at 0x%x is cut short at 0x%zx", address, address + at);
            break;
        }
        const std::uint8_t* e = data + at;
        if (e[0] == 0xAA && e[1] == 0x50) {
            Partition p;
            p.type = e[2];
            p.subtype = e[3];
            p.offset = le32(e + 4);
            p.size = le32(e + 8);
            const auto* nul = static_cast<const std::uint8_t*>(std::memchr(e + 12, 0, 16));
            p.label.assign(reinterpret_cast<const char*>(e + 12), nul ? std::size_t(nul - (e + 12)) : 16);
            p.flags = le32(e + 28);
            table.entries.push_back(std::move(p));
            continue;
        }
        if (e[0] == 0xEB && e[1] == 0xEB && allFF(e + 2, 14)) {
            table.hasMd5 = true;
            Md5 md5;
            md5.update(data, at);
            const Md5::Digest digest = md5.finish();
            table.md5Matches = std::equal(digest.begin(), digest.end(), e + 16);
            if (!table.md5Matches)
                table.problem = printfText("the partition table at 0x%x is corrupt: its MD5 at 0x%zx does not match "
                                           "its entries",
                                           address, address + at + 16);
            break;
        }
        if (allFF(e, kEntrySize)) break;
        table.problem = printfText("the partition table at 0x%x is corrupt: the entry at 0x%zx is not a partition",
                                   address, address + at);
        break;
    }
    if (!table.problem.empty()) return table;
    // Partitions must start on a flash sector and must not share bytes.
    std::vector<const Partition*> order;
    for (const Partition& p : table.entries) order.push_back(&p);
    std::sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->offset < b->offset; });
    for (std::size_t i = 0; i < order.size(); ++i) {
        const Partition& p = *order[i];
        if (p.offset % 0x1000 != 0 || p.offset < address + kPartitionTableMaxSize) {
            table.problem = printfText("the partition table at 0x%x places '%s' at 0x%x, which is %s", address,
                                       p.label.c_str(), p.offset,
                                       p.offset % 0x1000 != 0 ? "not on a 4 KB boundary" : "before the table's end");
            break;
        }
        if (i > 0 && order[i - 1]->end() > p.offset) {
            table.problem = printfText("the partition table at 0x%x lets '%s' and '%s' overlap at 0x%x", address,
                                       order[i - 1]->label.c_str(), p.label.c_str(), p.offset);
            break;
        }
    }
    return table;
}

}  // namespace lumaret
