#include "flasher/intel_hex.h"

#include <algorithm>
#include <cstdio>

#include "flasher/fatal_error.h"

namespace lumaret {
namespace {

enum RecordType : std::uint8_t {
    kData = 0x00,
    kEndOfFile = 0x01,
    kSegmentAddress = 0x02,
    kStartSegment = 0x03,
    kLinearAddress = 0x04,
    kStartLinear = 0x05,
};

std::string hex8(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value & 0xFF);
    return text;
}

std::string hex32(std::uint64_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(value));
    return text;
}

int digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool blank(std::string_view line) {
    return std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t'; });
}

// One data record, kept with its line for the overlap message.
struct Chunk {
    std::uint64_t address;
    std::size_t line;
    std::vector<std::uint8_t> bytes;
};

class Reader {
public:
    explicit Reader(const std::string& name) : name_(name) {}

    [[noreturn]] void fail(std::size_t line, const std::string& what) const {
        throw FatalError(name_ + " line " + std::to_string(line) + ": " + what);
    }

    // The bytes of one record, its length and checksum checked.
    std::vector<std::uint8_t> decode(std::string_view line, std::size_t number) const {
        if (line.empty() || line.front() != ':') fail(number, "a record must start with ':'");
        line.remove_prefix(1);
        for (std::size_t i = 0; i < line.size(); ++i)
            if (digit(line[i]) < 0) {
                const unsigned char c = static_cast<unsigned char>(line[i]);
                fail(number, c >= 0x21 && c < 0x7F ? "'" + std::string(1, line[i]) + "' is not a hex digit"
                                                   : "character " + hex8(c) + " is not a hex digit");
            }
        if (line.size() % 2 != 0) fail(number, "odd number of hex digits");
        std::vector<std::uint8_t> bytes(line.size() / 2);
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>(digit(line[2 * i]) << 4 | digit(line[2 * i + 1]));
        if (bytes.size() < 5) fail(number, "record too short");
        const std::size_t count = bytes[0];
        if (bytes.size() != count + 5)
            fail(number, "byte count " + hex8(count) + " (" + std::to_string(count) + ") but the record holds " +
                             std::to_string(bytes.size() - 5) + " data bytes");
        unsigned sum = 0;
        for (std::size_t i = 0; i + 1 < bytes.size(); ++i) sum += bytes[i];
        const unsigned expected = (0x100 - (sum & 0xFF)) & 0xFF;
        if (bytes.back() != expected) fail(number, "checksum " + hex8(bytes.back()) + ", expected " + hex8(expected));
        return bytes;
    }

    void record(const std::vector<std::uint8_t>& r, std::size_t number) {
        const std::uint8_t type = r[3];
        const std::size_t count = r[0];
        const std::uint32_t offset = static_cast<std::uint32_t>(r[1]) << 8 | r[2];
        auto needCount = [&](std::size_t n) {
            if (count != n)
                fail(number, "record type " + hex8(type) + " needs " + std::to_string(n) + " data bytes, not " +
                                 std::to_string(count));
        };
        switch (type) {
        case kData:
            if (count == 0) return;
            // Where an address wraps inside its 64 KB window is read differently by
            // different tools: such a record is refused rather than guessed at.
            if (offset + count > 0x10000) fail(number, "data record runs past the end of its 64 KB window");
            chunks_.push_back({base_ + offset, number, {r.begin() + 4, r.end() - 1}});
            return;
        case kEndOfFile:
            needCount(0);
            ended_ = true;
            return;
        case kSegmentAddress:
            needCount(2);
            base_ = (static_cast<std::uint64_t>(r[4]) << 8 | r[5]) << 4;
            return;
        case kLinearAddress:
            needCount(2);
            base_ = (static_cast<std::uint64_t>(r[4]) << 8 | r[5]) << 16;
            return;
        case kStartSegment:
        case kStartLinear:
            needCount(4);  // an entry point: nothing for the flash
            return;
        default:
            fail(number, "unknown record type " + hex8(type));
        }
    }

    std::vector<HexRun> read(std::string_view text) {
        std::size_t number = 0;
        std::size_t lastRecord = 0;
        while (!text.empty()) {
            ++number;
            const std::size_t end = text.find('\n');
            std::string_view line = text.substr(0, end);
            text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (blank(line)) continue;
            if (ended_) fail(number, "data after the end-of-file record");
            record(decode(line, number), number);
            lastRecord = number;
        }
        if (!ended_) fail(std::max<std::size_t>(lastRecord, 1), "the file ends without an end-of-file record");
        return runs();
    }

private:
    std::vector<HexRun> runs() {
        std::stable_sort(chunks_.begin(), chunks_.end(),
                         [](const Chunk& a, const Chunk& b) { return a.address < b.address; });
        std::vector<HexRun> result;
        std::uint64_t end = 0;       // end of the data so far
        std::size_t endLine = 0;     // the line that reaches it
        for (const Chunk& c : chunks_) {
            if (!result.empty() && c.address < end)
                fail(std::max(c.line, endLine), "data at " + hex32(c.address) + ".." +
                                                    hex32(c.address + c.bytes.size() - 1) + " overlaps line " +
                                                    std::to_string(std::min(c.line, endLine)));
            if (result.empty() || c.address != end)
                result.push_back({static_cast<std::uint32_t>(c.address), {}});
            result.back().data.insert(result.back().data.end(), c.bytes.begin(), c.bytes.end());
            end = c.address + c.bytes.size();
            endLine = c.line;
        }
        return result;
    }

    const std::string& name_;
    std::vector<Chunk> chunks_;
    std::uint64_t base_ = 0;
    bool ended_ = false;
};

}  // namespace

std::vector<HexRun> parseIntelHex(std::string_view text, const std::string& name) {
    return Reader(name).read(text);
}

bool isIntelHexName(const std::string& path) {
    if (path.size() < 4) return false;
    std::string tail = path.substr(path.size() - 4);
    std::transform(tail.begin(), tail.end(), tail.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return tail == ".hex";
}

}  // namespace lumaret
