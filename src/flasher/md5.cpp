#include "flasher/md5.h"

namespace lumaret {

std::string hexOf(const Md5::Digest& digest) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * digest.size());
    for (const std::uint8_t b : digest) {
        text += kHex[b >> 4];
        text += kHex[b & 15];
    }
    return text;
}

std::string md5Hex(const std::vector<std::uint8_t>& data) {
    Md5 md5;
    md5.update(data.data(), data.size());
    return hexOf(md5.finish());
}

}  // namespace lumaret
