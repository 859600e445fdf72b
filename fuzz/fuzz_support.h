#pragma once
// What the fuzz targets share: a sink that swallows the program's output (the targets
// run millions of times) and a reader that hands out the input piece by piece.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "output/output.h"

namespace lumaret::fuzz {

class NullSink final : public OutputSink {
public:
    void write(std::string_view) override {}
};

inline void silenceOutput() {
    static const bool once = [] {
        setOutput(std::make_shared<NullSink>());
        return true;
    }();
    (void)once;
}

// Splits the input into pieces whose sizes come from the input itself, so the fuzzer
// also explores where a stream is cut.
class Pieces {
public:
    Pieces(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    std::string_view next() {
        if (empty()) return {};
        const std::size_t want = 1 + data_[at_] % 64;
        ++at_;
        const std::size_t n = std::min(want, size_ - at_);
        std::string_view piece(reinterpret_cast<const char*>(data_ + at_), n);
        at_ += n;
        return piece;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

}  // namespace lumaret::fuzz
