#pragma once
// MD5 as the ROM loader reports it, from the system's own provider: OpenSSL's EVP on
// POSIX (md5_posix.cpp), BCrypt on Windows (md5_win.cpp), so the Windows programs need
// no OpenSSL DLLs.

#include <cstdint>
#include <string>
#include <vector>

namespace lumaret {

// Lowercase hex MD5 of the bytes. Throws FatalError when the provider fails.
std::string md5Hex(const std::vector<std::uint8_t>& data);

}  // namespace lumaret
