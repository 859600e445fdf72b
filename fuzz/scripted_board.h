#pragma once
// The bootloader client's side of a board that sends a given byte stream whatever it is
// asked, in modelled time: each read hands out the next piece of the stream at once,
// and once the stream is spent every read waits out its time limit on the clock.
// The job the client runs and the image it writes are fixed, so a stream recorded from
// the simulated ROM (make_seeds) replays as a whole successful run.

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "flasher/loader_link.h"

namespace lumaret::fuzz {

class ModelClock final : public Clock {
public:
    TimePoint now() override { return now_; }
    void sleep(std::chrono::milliseconds d) override { now_ += d; }

private:
    TimePoint now_{};
};

// Pieces of the stream as the input gives them: a length byte (1 + n % 64), then the bytes.
class ScriptedBoard final : public LoaderLink {
public:
    ScriptedBoard(ModelClock& clock, const std::uint8_t* data, std::size_t size)
        : clock_(clock), data_(data), size_(size) {}
    void open(const std::string&, int) override {}
    void write(const Bytes&) override {}
    Bytes readSome(std::chrono::milliseconds timeout) override {
        if (at_ >= size_) {
            clock_.sleep(timeout);
            return {};
        }
        const std::size_t n = std::min<std::size_t>(1 + data_[at_] % 64, size_ - at_ - 1);
        Bytes piece(data_ + at_ + 1, data_ + at_ + 1 + n);
        at_ += 1 + n;
        clock_.sleep(std::chrono::milliseconds(1));
        return piece;
    }
    void flushInput() override {}
    void setBaud(int) override {}
    void setDtrRts(bool, bool) override {}
    void setDtr(bool) override {}
    void setRts(bool) override {}
    bool modemLinesWork() const override { return false; }

private:
    ModelClock& clock_;
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// The jobs a stream is replayed against; the first input byte picks one.
enum class Job : std::uint8_t { Write, Erase, Efuse, Count };
inline const char* const kPort = "/dev/fuzz-esp32";

// The firmware the write job writes: a few blocks, the same in every run.
inline const std::string& firmwarePath() {
    static const std::string path = [] {
        std::string p = "/tmp/lumaret_fuzz_fw_" + std::to_string(::getpid()) + ".bin";
        std::vector<char> image(3000);
        for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>((i * 7) ^ (i >> 3));
        image[0] = static_cast<char>(0xE9);
        std::ofstream(p, std::ios::binary).write(image.data(), static_cast<std::streamsize>(image.size()));
        return p;
    }();
    return path;
}

inline std::vector<std::string> jobArgs(Job job) {
    switch (job) {
    case Job::Write:
        return {"--port", kPort, "--baud", "921600", "--after", "no_reset", "write_flash",
                "--flash_size", "detect", "--flash_mode", "dout", "0x00", firmwarePath()};
    case Job::Erase:
        return {"--port", kPort, "erase_flash"};
    default:
        return {"set_flash_voltage", "3.3V", "--port", kPort};
    }
}

}  // namespace lumaret::fuzz
