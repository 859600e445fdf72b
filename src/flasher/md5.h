#pragma once
// MD5 as the ROM loader reports it, from a provider of the system: GNU Nettle on POSIX
// (md5_posix.cpp; small, so a program that never verifies a flash pays almost nothing
// to load it), BCrypt on Windows (md5_win.cpp), so the Windows programs need no DLLs of
// their own for it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lumaret {

// A digest fed in pieces. Throws FatalError when the provider fails.
class Md5 {
public:
    using Digest = std::array<std::uint8_t, 16>;
    Md5();
    ~Md5();
    Md5(const Md5&) = delete;
    Md5& operator=(const Md5&) = delete;

    void update(const std::uint8_t* data, std::size_t size);
    // The digest of everything fed so far; the object is then spent.
    Digest finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Lowercase hex of bytes, two digits each, as the loader spells a digest.
std::string hexOf(const std::uint8_t* bytes, std::size_t size);

// Lowercase hex MD5 of the bytes. Throws FatalError when the provider fails.
std::string md5Hex(const std::vector<std::uint8_t>& data);

}  // namespace lumaret
