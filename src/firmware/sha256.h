#pragma once
// SHA-256 of firmware images (the digest a build appends to an image), from the same
// providers as MD5 (flasher/md5.h): GNU Nettle on POSIX, BCrypt on Windows.

#include <array>
#include <cstddef>
#include <cstdint>

namespace lumaret {

using Sha256Digest = std::array<std::uint8_t, 32>;

// The digest of `size` bytes at `data`. Throws FatalError when the provider fails.
Sha256Digest sha256Of(const std::uint8_t* data, std::size_t size);

}  // namespace lumaret
