#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "flasher/md5.h"

namespace lumaret {
namespace {

std::vector<std::uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

// The published test suite of the MD5 definition.
TEST(Md5, KnownDigests) {
    const struct {
        std::string_view text;
        std::string_view hex;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) EXPECT_EQ(md5Hex(bytesOf(c.text)), c.hex) << '"' << c.text << '"';
}

// Fed in pieces of any size (across the 64-byte blocks, empty ones too), the digest is
// that of the whole.
TEST(Md5, PiecesGiveTheDigestOfTheWhole) {
    std::vector<std::uint8_t> data(100000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 131 + (i >> 7));
    const std::string whole = md5Hex(data);
    for (const std::size_t piece : {std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{65}, std::size_t{4097}}) {
        Md5 md5;
        md5.update(data.data(), 0);
        for (std::size_t at = 0; at < data.size(); at += piece)
            md5.update(data.data() + at, std::min(piece, data.size() - at));
        const Md5::Digest digest = md5.finish();
        EXPECT_EQ(hexOf(digest.data(), digest.size()), whole) << "pieces of " << piece;
    }
}

}  // namespace
}  // namespace lumaret
