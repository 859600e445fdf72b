// SerialPort on a real pseudo-terminal pair: the test holds the master side.
#include "serial/port_list.h"
#include "serial/serial_port.h"
#include "serial/termios_rate.h"

#include <gtest/gtest.h>

#include <cstring>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace lumaret {
namespace {

class PtyPair {
public:
    PtyPair() {
        char name[256] = {};
        if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
        path_ = name;
        termios tio{};
        ::tcgetattr(master_, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(master_, TCSANOW, &tio);
        // The test keeps no slave fd, so closing the master is a real hang-up for the port.
        ::close(slave_);
        slave_ = -1;
    }
    ~PtyPair() { closeMaster(); }
    const std::string& path() const { return path_; }
    int master() const { return master_; }
    void send(const std::string& bytes) { ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), (ssize_t)bytes.size()); }
    std::string receive(std::size_t n, std::chrono::milliseconds timeout = 5s) {
        std::string got;
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (got.size() < n && std::chrono::steady_clock::now() < deadline) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char buffer[512];
            ssize_t r = ::read(master_, buffer, std::min(sizeof buffer, n - got.size()));
            if (r > 0) got.append(buffer, r);
        }
        return got;
    }
    void closeMaster() {
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
};

std::string asText(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

class SerialPortPty : public ::testing::Test {
protected:
    PtyPair pty;
    SerialPort port;
    void SetUp() override { port.open(pty.path(), 115200); }
};

TEST_F(SerialPortPty, BytesTravelBothWays) {
    ASSERT_TRUE(port.isOpen());
    EXPECT_EQ(port.name(), pty.path());

    port.write(std::string("hello\xC0\x00world", 12));
    EXPECT_EQ(pty.receive(12), std::string("hello\xC0\x00world", 12));

    pty.send("answer");
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (port.bytesWaiting() < 6 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(port.bytesWaiting(), 6u);
    EXPECT_EQ(asText(port.read(6, std::nullopt)), "answer");
    EXPECT_EQ(port.bytesWaiting(), 0u);
}

TEST_F(SerialPortPty, TimedReadReturnsWhatArrived) {
    pty.send("abc");
    auto start = std::chrono::steady_clock::now();
    auto got = port.read(10, 200ms);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(asText(got), "abc");
    EXPECT_GE(took, 150ms);

    EXPECT_TRUE(port.read(4, 50ms).empty());
}

TEST_F(SerialPortPty, UnboundedReadWaitsForAllBytes) {
    auto reader = std::async(std::launch::async, [&] { return asText(port.read(5, std::nullopt)); });
    pty.send("ab");
    std::this_thread::sleep_for(50ms);
    pty.send("cde");
    ASSERT_EQ(reader.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(reader.get(), "abcde");
}

TEST_F(SerialPortPty, CloseFromAnotherThreadReleasesBlockedRead) {
    auto reader = std::async(std::launch::async, [&] {
        try {
            port.read(10, std::nullopt);
            return std::string("returned");
        } catch (const SerialError& e) {
            // Our own close is no lost device: readers must not report one.
            return std::string(e.kind() == SerialError::Kind::Closed ? "serial error" : "wrong kind");
        }
    });
    std::this_thread::sleep_for(100ms);
    ASSERT_EQ(reader.wait_for(0ms), std::future_status::timeout);
    port.close();
    ASSERT_EQ(reader.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(reader.get(), "serial error");
    EXPECT_FALSE(port.isOpen());
    port.close();  // twice is harmless
    EXPECT_THROW(port.read(1, 10ms), SerialError);
    EXPECT_THROW(port.write(std::string("x")), SerialError);
}

TEST_F(SerialPortPty, HangUpOfTheOtherEndIsASerialError) {
    auto reader = std::async(std::launch::async, [&] {
        try {
            port.read(10, std::nullopt);
            return 0;
        } catch (const SerialError& e) {
            return e.code();
        }
    });
    std::this_thread::sleep_for(100ms);
    pty.closeMaster();
    ASSERT_EQ(reader.wait_for(5s), std::future_status::ready);
    EXPECT_NE(reader.get(), 0);
    // Every call afterwards says the device is gone, whichever system call notices it.
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"read", [&] { port.read(1, 100ms); }},
        {"bytesWaiting", [&] { port.bytesWaiting(); }},
        {"write", [&] { port.write(std::string("x")); }},
    };
    for (const auto& [name, call] : calls) {
        try {
            call();
            ADD_FAILURE() << name << " did not fail";
        } catch (const SerialError& e) {
            EXPECT_NE(std::string(e.what()).find("disconnected"), std::string::npos) << name << ": " << e.what();
            EXPECT_EQ(e.kind(), SerialError::Kind::Lost) << name;
        }
    }
}

TEST_F(SerialPortPty, ModemLinesAndBaudChangesWorkOrAreIgnored) {
    EXPECT_NO_THROW(port.setDtr(true));
    EXPECT_NO_THROW(port.setRts(false));
    EXPECT_NO_THROW(port.setDtrRts(false, true));
    EXPECT_FALSE(port.modemLinesWork());  // a pty has no lines
    EXPECT_NO_THROW(port.setBaud(921600));
    for (int nonsense : {0, -9600}) {
        try {
            port.setBaud(nonsense);
            ADD_FAILURE() << "took " << nonsense << " baud";
        } catch (const SerialError& e) {
            EXPECT_EQ(e.kind(), SerialError::Kind::Unsupported);
            EXPECT_NE(std::string(e.what()).find(pty.path()), std::string::npos) << e.what();
        }
    }
    pty.send("stale");
    std::this_thread::sleep_for(50ms);
    port.flushInput();
    EXPECT_TRUE(port.read(5, 50ms).empty());
    port.write(std::string("ok"));
    EXPECT_EQ(pty.receive(2), "ok");
}

// Rates with and without a termios constant, through setBaud and open, as the driver
// holds them afterwards (the pty's settings read back through its master).
TEST_F(SerialPortPty, AnyRateIsSetAndReadsBack) {
    if (!termios_rate::available()) GTEST_SKIP() << "no termios2 here";
    // 115200 last: back on a constant after a custom rate, input must follow output too.
    for (int baud : {250000, 9600, 12345, 921600, 1'000'000, 115200}) {
        SCOPED_TRACE(baud);
        ASSERT_NO_THROW(port.setBaud(baud));
        EXPECT_EQ(termios_rate::readBack(pty.master()), baud);
        termios tio{};
        ASSERT_EQ(::tcgetattr(pty.master(), &tio), 0);
        EXPECT_EQ(::cfgetispeed(&tio), ::cfgetospeed(&tio));
    }
    port.close();
    port.open(pty.path(), 250000);
    EXPECT_EQ(termios_rate::readBack(pty.master()), 250000);
    port.write(std::string("at 250000"));
    EXPECT_EQ(pty.receive(9), "at 250000");
}

TEST_F(SerialPortPty, SecondOpenOfAHeldPortFails) {
    SerialPort other;
    try {
        other.open(pty.path(), 115200);
        ADD_FAILURE() << "opened twice";
    } catch (const SerialError& e) {
        EXPECT_EQ(e.code(), EWOULDBLOCK);
        EXPECT_EQ(e.kind(), SerialError::Kind::Busy);
    }
    port.close();
    EXPECT_NO_THROW(other.open(pty.path(), 115200));
}

TEST(SerialPortOpen, BadNamesGiveSerialErrorWithOsCode) {
    struct Case {
        std::string name;
        int code;
    };
    const Case cases[] = {
        {"/dev/lumaret-no-such-port", ENOENT},
        {"", ENOENT},
        {"/dev/null", ENOTTY},  // opens, but is no terminal
    };
    for (const auto& c : cases) {
        SerialPort port;
        try {
            port.open(c.name, 115200);
            ADD_FAILURE() << "opened " << c.name;
        } catch (const SerialError& e) {
            EXPECT_EQ(e.code(), c.code) << c.name;
            EXPECT_EQ(e.systemMessage(), std::strerror(c.code)) << c.name;
            EXPECT_EQ(e.kind(), SerialError::Kind::Failed) << c.name;
            EXPECT_NE(std::string(e.what()).find(c.name), std::string::npos) << e.what();
        }
        EXPECT_FALSE(port.isOpen());
    }
}

TEST(PortList, ExtraPortsAreListedSortedWithoutCom1) {
    const char* old = std::getenv("LUMARET_EXTRA_PORTS");
    std::string saved = old ? old : "";
    ::setenv("LUMARET_EXTRA_PORTS", "/dev/zz-sim-b:COM1::/dev/zz-sim-a:/dev/zz-sim-b", 1);
    auto ports = listSerialPorts();
    if (old) ::setenv("LUMARET_EXTRA_PORTS", saved.c_str(), 1); else ::unsetenv("LUMARET_EXTRA_PORTS");

    std::vector<std::string> names;
    for (auto& p : ports) names.push_back(p.name);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_EQ(std::count(names.begin(), names.end(), "COM1"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "/dev/zz-sim-a"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "/dev/zz-sim-b"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), ""), 0);
}

TEST(PortList, TooltipShowsUsbIds) {
    PortInfo usb{"/dev/ttyUSB0", "CP2102 USB to UART", 0x10C4, 0xEA60};
    EXPECT_EQ(usb.tooltip(), "CP2102 USB to UART (10C4:EA60)");
    PortInfo plain{"/dev/ttyS0", "Serial", -1, -1};
    EXPECT_EQ(plain.tooltip(), "Serial");
}

}  // namespace
}  // namespace lumaret
