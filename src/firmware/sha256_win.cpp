#include "firmware/sha256.h"

#include <windows.h>
#include <bcrypt.h>

#include "flasher/fatal_error.h"

namespace lumaret {

Sha256Digest sha256Of(const std::uint8_t* data, std::size_t size) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    auto release = [&] {
        if (hash) ::BCryptDestroyHash(hash);
        if (algorithm) ::BCryptCloseAlgorithmProvider(algorithm, 0);
    };
    Sha256Digest digest{};
    bool ok = BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) &&
              BCRYPT_SUCCESS(::BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0));
    // BCryptHashData takes a ULONG length: large inputs go in pieces.
    auto* bytes = const_cast<PUCHAR>(data);
    while (ok && size > 0) {
        const ULONG piece = size > 0x40000000u ? 0x40000000u : static_cast<ULONG>(size);
        ok = BCRYPT_SUCCESS(::BCryptHashData(hash, bytes, piece, 0));
        bytes += piece;
        size -= piece;
    }
    ok = ok && BCRYPT_SUCCESS(::BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0));
    release();
    if (!ok) throw FatalError("SHA-256 is not available");
    return digest;
}

}  // namespace lumaret
