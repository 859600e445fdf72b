// The flasher entries on Windows against the simulated ESP32 ROM loader, reached as a
// COM port, and the BCrypt-backed MD5 they verify with.
#include "flasher/flasher_tools.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

#include <windows.h>

#include "output/output.h"
#include "flasher/bootloader_client.h"
#include "serial/serial_error.h"
#include "windows/com_ports.h"

namespace lumaret {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Md5Win, KnownDigests) {
    struct Case {
        std::string input;
        std::string digest;
    };
    const std::vector<Case> cases = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
        {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(md5Hex(Bytes(c.input.begin(), c.input.end())), c.digest) << c.input.size() << " bytes";
}

// A firmware-like image: header byte, repeats, zero runs and noise.
Bytes image(std::size_t size) {
    std::mt19937 random(7);
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i) {
        switch ((i / 4096) % 3) {
            case 0: b[i] = static_cast<std::uint8_t>(i * 13); break;
            case 1: b[i] = 0; break;
            default: b[i] = static_cast<std::uint8_t>(random());
        }
    }
    b[0] = 0xE9;
    return b;
}

class TempImage {
public:
    explicit TempImage(const Bytes& content) {
        path_ = std::filesystem::temp_directory_path() /
                ("lumaret_win_fw_" + std::to_string(::GetCurrentProcessId()) + ".bin");
        std::ofstream(path_, std::ios::binary)
            .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    }
    ~TempImage() {
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }
    std::string path() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

std::vector<std::string> writeArgs(const std::string& port, const std::string& file) {
    return {"--port",       port, "--baud", "921600", "--after", "no_reset", "write_flash", "--flash_size",
            "4MB", "--flash_mode", "dout", "0x00", file};
}

TEST(FlasherWin, WritesAndVerifiesThroughAComPort) {
    auto port = wintest::comPort("esp32");
    if (!port) GTEST_SKIP() << "LUMARET_TEST_COM_PORTS names no esp32 port";
    TempImage file(image(300 * 1024));
    ScopedCapture output;
    ASSERT_NO_THROW(esptoolMain(writeArgs(*port, file.path()), 0)) << output.text();
    const std::string text = output.text();
    EXPECT_NE(text.find("MAC:"), std::string::npos) << text;
    EXPECT_NE(text.find("(100 %)"), std::string::npos) << text;
    EXPECT_NE(text.find("Hash of data verified."), std::string::npos) << text;
    EXPECT_NE(text.find("Panel-0"), std::string::npos) << text;
    EXPECT_NE(text.find("Stub running..."), std::string::npos) << text;

    // Read back through the stub into a file (put in place whole), and verify by MD5.
    const std::string back = file.path() + ".back";
    ScopedCapture read;
    ASSERT_NO_THROW(esptoolMain({"--port", *port, "--baud", "921600", "read_flash", "0", "307200", back}, 0))
        << read.text();
    {
        std::ifstream in(std::filesystem::path(back), std::ios::binary);
        const std::vector<std::uint8_t> got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(got, image(300 * 1024));
    }
    std::error_code ec;
    std::filesystem::remove(back, ec);
    ScopedCapture verify;
    ASSERT_NO_THROW(esptoolMain({"--port", *port, "verify_flash", "0", file.path()}, 0)) << verify.text();
    EXPECT_NE(verify.text().find("-- verify OK (digest matched)"), std::string::npos) << verify.text();

    // The port is free again: a further job (erase) opens it.
    ScopedCapture erase;
    ASSERT_NO_THROW(esptoolMain({"--port", *port, "erase_flash"}, 0)) << erase.text();
    EXPECT_NE(erase.text().find("Chip erase completed successfully"), std::string::npos) << erase.text();
}

TEST(FlasherWin, BoardGoneMidWriteIsASerialError) {
    auto port = wintest::comPort("esp32-hangup");
    if (!port) GTEST_SKIP() << "LUMARET_TEST_COM_PORTS names no esp32-hangup port";
    TempImage file(image(600 * 1024));
    ScopedCapture output;
    EXPECT_THROW(esptoolMain(writeArgs(*port, file.path()), 0), SerialError) << output.text();
    EXPECT_EQ(output.text().find("Hash of data verified."), std::string::npos);
}

TEST(FlasherWin, MissingPortIsASerialError) {
    TempImage file(image(4096));
    ScopedCapture output;
    EXPECT_THROW(esptoolMain(writeArgs("COM96", file.path()), 0), SerialError);
}

}  // namespace
}  // namespace lumaret
