#include "firmware/sha256.h"

#include <nettle/sha2.h>

namespace lumaret {

Sha256Digest sha256Of(const std::uint8_t* data, std::size_t size) {
    sha256_ctx context;
    sha256_init(&context);
    sha256_update(&context, size, data);
    Sha256Digest digest;
    sha256_digest(&context, digest.size(), digest.data());
    return digest;
}

}  // namespace lumaret
