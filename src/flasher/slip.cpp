#include "flasher/slip.h"

namespace lumaret {

Bytes slip::encode(const Bytes& payload) {
    Bytes out;
    out.reserve(payload.size() + payload.size() / 64 + 2);
    out.push_back(kEnd);
    for (std::uint8_t b : payload) {
        if (b == kEnd) {
            out.push_back(kEsc);
            out.push_back(kEscEnd);
        } else if (b == kEsc) {
            out.push_back(kEsc);
            out.push_back(kEscEsc);
        } else {
            out.push_back(b);
        }
    }
    out.push_back(kEnd);
    return out;
}

void SlipDecoder::feed(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kNoiseKept = 512;
    for (std::size_t i = 0; i < size; ++i) {
        std::uint8_t b = data[i];
        if (!inFrame_) {
            if (b == slip::kEnd) {
                inFrame_ = true;
                current_.clear();
                escaped_ = broken_ = tooLong_ = false;
            } else if (noise_.size() < kNoiseKept) {
                noise_.push_back(static_cast<char>(b));
            }
            continue;
        }
        if (b == slip::kEnd) {
            if (broken_) {
                ++badFrames_;
            } else if (!current_.empty() && !tooLong_) {
                ready_.push_back(std::move(current_));
                inFrame_ = false;  // the next C0 opens a new frame
                current_.clear();
                continue;
            }
            // An empty, broken or overlong frame: this C0 may just as well open the next one.
            current_.clear();
            escaped_ = broken_ = tooLong_ = false;
            continue;
        }
        if (tooLong_) continue;
        if (current_.size() >= maxFrame_) {
            // Counted now, not at its end marker, which may never come.
            ++badFrames_;
            tooLong_ = true;
            broken_ = false;
            current_.clear();
            continue;
        }
        if (escaped_) {
            escaped_ = false;
            if (b == slip::kEscEnd) current_.push_back(slip::kEnd);
            else if (b == slip::kEscEsc) current_.push_back(slip::kEsc);
            else broken_ = true;
        } else if (b == slip::kEsc) {
            escaped_ = true;
        } else {
            current_.push_back(b);
        }
    }
}

std::optional<Bytes> SlipDecoder::next() {
    if (ready_.empty()) return std::nullopt;
    Bytes frame = std::move(ready_.front());
    ready_.pop_front();
    return frame;
}

std::string SlipDecoder::takeNoise() {
    std::string n;
    n.swap(noise_);
    return n;
}

void SlipDecoder::reset() {
    ready_.clear();
    current_.clear();
    inFrame_ = escaped_ = broken_ = tooLong_ = false;
}

}  // namespace lumaret
