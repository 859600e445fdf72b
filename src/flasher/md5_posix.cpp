#include "flasher/md5.h"

#include <nettle/md5.h>

namespace lumaret {

struct Md5::State {
    md5_ctx context;
};

Md5::Md5() : state_(std::make_unique<State>()) { md5_init(&state_->context); }

Md5::~Md5() = default;

void Md5::update(const std::uint8_t* data, std::size_t size) { md5_update(&state_->context, size, data); }

Md5::Digest Md5::finish() {
    Digest digest;
    md5_digest(&state_->context, digest.size(), digest.data());
    return digest;
}

}  // namespace lumaret
