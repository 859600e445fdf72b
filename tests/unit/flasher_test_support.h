#pragma once
// What the flasher tests share: test images, a firmware file on disk, the argument
// vector of a write job, and one run of an entry with its console lines and its error.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "flasher/fatal_error.h"
#include "output/output.h"
#include "serial/serial_error.h"

namespace lumaret::flasher_test {

using Bytes = std::vector<std::uint8_t>;

// A firmware-like image: header, code-ish repeats, tables, zero gaps and some noise.
inline Bytes firmwareLike(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    Bytes image(size);
    for (std::size_t i = 0; i < size; ++i) {
        std::size_t region = (i / 4096) % 4;
        if (region == 0) image[i] = static_cast<std::uint8_t>((i * 7) ^ (i >> 5));
        else if (region == 1) image[i] = static_cast<std::uint8_t>(random() % 16);
        else if (region == 2) image[i] = 0;
        else image[i] = static_cast<std::uint8_t>(random());
    }
    if (size > 0) image[0] = 0xE9;
    return image;
}

inline Bytes randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    Bytes b(size);
    for (auto& x : b) x = static_cast<std::uint8_t>(random());
    return b;
}

class TempFile {
public:
    explicit TempFile(const Bytes& content, const std::string& suffix = ".bin") {
        static int counter = 0;
        path_ = std::filesystem::temp_directory_path() /
                ("lumaret_fw_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + suffix);
        std::ofstream(path_, std::ios::binary).write(reinterpret_cast<const char*>(content.data()), content.size());
    }
    ~TempFile() { std::filesystem::remove(path_); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    std::string path() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

inline std::vector<std::string> writeArgs(const std::string& port, const std::string& file,
                                          const std::string& size = "4MB") {
    return {"--port", port, "--baud", "921600", "--after", "no_reset", "write_flash",
            "--flash_size", size, "--flash_mode", "dout", "0x00", file};
}

// The same job through the ROM loader alone (no flasher stub).
inline std::vector<std::string> romWriteArgs(const std::string& port, const std::string& file,
                                             const std::string& size = "4MB") {
    auto argv = writeArgs(port, file, size);
    argv.push_back("--no-stub");
    return argv;
}

enum class Kind { None, Serial, Fatal, Other };

struct Outcome {
    Kind kind = Kind::None;
    std::string error;
    std::vector<std::string> writes;
    double seconds = 0;  // wall time, for the runs against the pty board
    bool has(const std::string& text) const {
        for (auto& w : writes)
            if (w.find(text) != std::string::npos) return true;
        return false;
    }
};

template <typename Body>
Outcome capture(Body body) {
    auto sink = std::make_shared<CaptureSink>();
    auto previous = setOutput(sink);
    Outcome run;
    auto start = std::chrono::steady_clock::now();
    try {
        body();
    } catch (const SerialError& e) {
        run.kind = Kind::Serial;
        run.error = e.what();
    } catch (const FatalError& e) {
        run.kind = Kind::Fatal;
        run.error = e.what();
    } catch (...) {
        run.kind = Kind::Other;
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    setOutput(previous);
    run.writes = sink->writes();
    return run;
}

// Every write is one tagged line, and a progress line's first "(" opens its percentage.
inline void expectTaggedLines(const Outcome& run, const std::string& tag) {
    for (const auto& w : run.writes) {
        EXPECT_EQ(w.rfind(tag, 0), 0u) << w;
        EXPECT_EQ(w.back(), '\n') << w;
        EXPECT_EQ(std::count(w.begin(), w.end(), '\n'), 1) << w;
        if (w.find("Writing at") != std::string::npos) {
            auto open = w.find('(');
            auto close = w.find("%)");
            ASSERT_NE(open, std::string::npos);
            ASSERT_NE(close, std::string::npos);
            int percent = std::stoi(w.substr(open + 1, close - open - 1));
            EXPECT_GE(percent, 0);
            EXPECT_LE(percent, 100);
        }
    }
}

}  // namespace lumaret::flasher_test
