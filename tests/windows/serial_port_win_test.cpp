// The Win32 serial port against a simulated Grbl board reached as a COM port, and the
// Windows port list.
#include "serial/serial_port.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <windows.h>

#include "serial/port_list.h"
#include "windows/com_ports.h"

using namespace std::chrono_literals;

namespace lumaret {
namespace {

using Clock = std::chrono::steady_clock;

std::string text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Reads until `marker` arrived or 10 s passed.
std::string readUntil(SerialPort& port, const std::string& marker) {
    std::string got;
    auto deadline = Clock::now() + 10s;
    while (got.find(marker) == std::string::npos && Clock::now() < deadline)
        got += text(port.read(4096, 100ms));
    return got;
}

class GrblPort : public ::testing::Test {
protected:
    void SetUp() override {
        auto name = wintest::comPort("grbl");
        if (!name) GTEST_SKIP() << "LUMARET_TEST_COM_PORTS names no grbl port";
        name_ = *name;
        port_.open(name_, 115200);
    }
    // An unbounded read that never ends would hang the run: close the port after 10 s.
    std::vector<std::uint8_t> readAllOrGiveUp(std::size_t n) {
        auto reader = std::async(std::launch::async, [&] { return port_.read(n, std::nullopt); });
        if (reader.wait_for(10s) != std::future_status::ready) port_.close();
        return reader.get();
    }
    std::string name_;
    SerialPort port_;
};

TEST_F(GrblPort, SettingsDumpArrivesWhole) {
    EXPECT_TRUE(port_.isOpen());
    EXPECT_EQ(port_.name(), name_);
    port_.write(std::string("$$\n"));
    std::string answer = readUntil(port_, "ok\r\n");
    EXPECT_NE(answer.find("$0="), std::string::npos) << answer;
    EXPECT_NE(answer.find("$132="), std::string::npos) << answer;
    EXPECT_NE(answer.find("ok\r\n"), std::string::npos) << answer;
}

TEST_F(GrblPort, BytesWaitingCountsTheAnswerAndFlushDropsIt) {
    port_.write(std::string("?\n"));
    auto deadline = Clock::now() + 10s;
    while (port_.bytesWaiting() == 0 && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(100ms);  // the rest of the status line
    std::size_t waiting = port_.bytesWaiting();
    ASSERT_GT(waiting, 0u);
    auto bytes = port_.read(waiting, 2s);
    EXPECT_EQ(bytes.size(), waiting);
    EXPECT_EQ(text(bytes).front(), '<') << text(bytes);

    port_.write(std::string("?\n"));
    deadline = Clock::now() + 10s;
    while (port_.bytesWaiting() == 0 && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(100ms);
    port_.flushInput();
    EXPECT_EQ(port_.bytesWaiting(), 0u);
}

TEST_F(GrblPort, BoundedReadReturnsWhatCameWhenTimeIsUp) {
    auto start = Clock::now();
    auto nothing = port_.read(10, 300ms);
    EXPECT_TRUE(nothing.empty());
    EXPECT_GE(Clock::now() - start, 250ms);

    // An answer shorter than asked for: the read returns it once the time is up.
    port_.write(std::string("?\n"));
    auto some = port_.read(100000, 1500ms);
    EXPECT_FALSE(some.empty());
    EXPECT_LT(some.size(), 100000u);
}

TEST_F(GrblPort, UnboundedReadWaitsForAllBytes) {
    port_.write(std::string("$$\n"));
    // The dump is far longer than 64 bytes and comes in several driver reads.
    auto bytes = readAllOrGiveUp(64);
    EXPECT_EQ(bytes.size(), 64u);
    EXPECT_EQ(text(bytes).substr(0, 3), "$0=");
}

TEST_F(GrblPort, CloseFromAnotherThreadReleasesABlockedReader) {
    auto reader = std::async(std::launch::async, [&] {
        try {
            port_.read(10, std::nullopt);
            return std::string("returned");
        } catch (const SerialError& e) {
            return std::string(e.what());
        }
    });
    std::this_thread::sleep_for(200ms);
    auto start = Clock::now();
    port_.close();
    ASSERT_EQ(reader.wait_for(10s), std::future_status::ready) << "close did not release the reader";
    EXPECT_LT(Clock::now() - start, 5s);
    EXPECT_NE(reader.get().find("closed"), std::string::npos);
    EXPECT_FALSE(port_.isOpen());
    port_.close();  // twice is fine

    // The same object opens the port again.
    port_.open(name_, 115200);
    port_.write(std::string("?\n"));
    EXPECT_FALSE(readUntil(port_, ">").empty());
}

TEST_F(GrblPort, ModemLinesAndBaudChangesNeverThrow) {
    EXPECT_NO_THROW(port_.setDtr(false));
    EXPECT_NO_THROW(port_.setRts(true));
    EXPECT_NO_THROW(port_.setDtrRts(true, true));
    EXPECT_NO_THROW(port_.setBaud(921600));
    EXPECT_NO_THROW(port_.setBaud(115200));
    port_.write(std::string("?\n"));
    EXPECT_NE(readUntil(port_, ">").find('<'), std::string::npos);
}

TEST(SerialPortWin, MissingPortGivesTheSystemError) {
    SerialPort port;
    try {
        port.open("COM97", 115200);
        FAIL() << "COM97 opened";
    } catch (const SerialError& e) {
        EXPECT_NE(std::string(e.what()).find("COM97"), std::string::npos) << e.what();
        EXPECT_TRUE(e.code() == ERROR_FILE_NOT_FOUND || e.code() == ERROR_PATH_NOT_FOUND) << e.code();
        EXPECT_FALSE(e.systemMessage().empty());
        EXPECT_NE(std::string(e.what()).find(e.systemMessage()), std::string::npos);
        // The cause the user is told: perhaps unplugged.
        ASSERT_NE(e.openFailure(), nullptr);
        EXPECT_EQ(e.openFailure()->cause, PortOpenFailure::Cause::Missing);
        EXPECT_EQ(e.openFailure()->port, "COM97");
    }
    EXPECT_FALSE(port.isOpen());
}

TEST(SerialPortWin, CallsOnAClosedPortThrow) {
    SerialPort port;
    std::uint8_t byte = 0;
    EXPECT_THROW(port.read(1, 10ms), SerialError);
    EXPECT_THROW(port.write(&byte, 1), SerialError);
    EXPECT_THROW(port.bytesWaiting(), SerialError);
    EXPECT_THROW(port.setBaud(9600), SerialError);
    EXPECT_NO_THROW(port.close());
}

TEST(PortListWin, ExtraNamesAreListedSortedWithoutCom1) {
    _putenv_s("LUMARET_EXTRA_PORTS", "COM9;COM1;\\\\.\\CNCA0;COM9;COM12");
    auto names = serialPortNames();
    _putenv_s("LUMARET_EXTRA_PORTS", "");
    for (const char* want : {"COM9", "COM12", "\\\\.\\CNCA0"})
        EXPECT_EQ(std::count(names.begin(), names.end(), std::string(want)), 1) << want;
    EXPECT_EQ(std::count(names.begin(), names.end(), std::string("COM1")), 0);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

TEST(PortListWin, UsbTooltipShowsIds) {
    PortInfo usb{"COM3", "CP2102 USB to UART Bridge Controller", 0x10C4, 0xEA60};
    EXPECT_EQ(usb.tooltip(), "CP2102 USB to UART Bridge Controller (10C4:EA60)");
    PortInfo plain{"COM4", "Communications Port", -1, -1};
    EXPECT_EQ(plain.tooltip(), "Communications Port");
}

}  // namespace
}  // namespace lumaret
