#include "flasher/md5.h"

namespace lumaret {

std::string hexOf(const std::uint8_t* bytes, std::size_t size) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * size);
    for (std::size_t i = 0; i < size; ++i) {
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 15];
    }
    return text;
}

std::string md5Hex(const std::vector<std::uint8_t>& data) {
    Md5 md5;
    md5.update(data.data(), data.size());
    const Md5::Digest digest = md5.finish();
    return hexOf(digest.data(), digest.size());
}

}  // namespace lumaret
