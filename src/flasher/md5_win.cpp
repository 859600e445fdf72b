#include "flasher/md5.h"

#include <cstdio>

#include <windows.h>
#include <bcrypt.h>

#include "flasher/fatal_error.h"

namespace lumaret {

std::string md5Hex(const std::vector<std::uint8_t>& data) {
    constexpr ULONG kSize = 16;
    unsigned char digest[kSize];
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_MD5_ALGORITHM, nullptr, 0)))
        throw FatalError("MD5 is not available");
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool ok = BCRYPT_SUCCESS(::BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0));
    // BCryptHashData takes a ULONG length: large inputs go in pieces.
    auto* bytes = const_cast<PUCHAR>(data.data());
    std::size_t left = data.size();
    while (ok && left > 0) {
        const ULONG piece = left > 0x40000000u ? 0x40000000u : static_cast<ULONG>(left);
        ok = BCRYPT_SUCCESS(::BCryptHashData(hash, bytes, piece, 0));
        bytes += piece;
        left -= piece;
    }
    ok = ok && BCRYPT_SUCCESS(::BCryptFinishHash(hash, digest, kSize, 0));
    if (hash) ::BCryptDestroyHash(hash);
    ::BCryptCloseAlgorithmProvider(algorithm, 0);
    if (!ok) throw FatalError("MD5 is not available");
    std::string text;
    char pair[3];
    for (unsigned char b : digest) {
        std::snprintf(pair, sizeof pair, "%02x", b);
        text += pair;
    }
    return text;
}

}  // namespace lumaret
