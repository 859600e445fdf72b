#include "flasher/md5.h"

#include <windows.h>
#include <bcrypt.h>

#include "flasher/fatal_error.h"

namespace lumaret {

struct Md5::State {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~State() {
        if (hash) ::BCryptDestroyHash(hash);
        if (algorithm) ::BCryptCloseAlgorithmProvider(algorithm, 0);
    }
};

Md5::Md5() : state_(std::make_unique<State>()) {
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&state_->algorithm, BCRYPT_MD5_ALGORITHM, nullptr, 0)) ||
        !BCRYPT_SUCCESS(::BCryptCreateHash(state_->algorithm, &state_->hash, nullptr, 0, nullptr, 0, 0)))
        throw FatalError("MD5 is not available");
}

Md5::~Md5() = default;

void Md5::update(const std::uint8_t* data, std::size_t size) {
    // BCryptHashData takes a ULONG length: large inputs go in pieces.
    auto* bytes = const_cast<PUCHAR>(data);
    while (size > 0) {
        const ULONG piece = size > 0x40000000u ? 0x40000000u : static_cast<ULONG>(size);
        if (!BCRYPT_SUCCESS(::BCryptHashData(state_->hash, bytes, piece, 0))) throw FatalError("MD5 is not available");
        bytes += piece;
        size -= piece;
    }
}

Md5::Digest Md5::finish() {
    Digest digest;
    if (!BCRYPT_SUCCESS(::BCryptFinishHash(state_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0)))
        throw FatalError("MD5 is not available");
    return digest;
}

}  // namespace lumaret
