// Self-tests of the simulated ESP32 ROM loader. The client here speaks raw SLIP over the
// pty with plain POSIX calls, independent of the toolkit's flasher code, so a bug shared
// by both sides cannot hide.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "flasher/md5.h"
#include "sim/esp32_rom.h"
#include "sim/esp32_sim.h"

namespace lumaret::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Fault = Esp32SimOptions::Fault;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kBlock = 0x400;

void put32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}

Bytes words(std::initializer_list<std::uint32_t> values) {
    Bytes out;
    for (auto v : values) put32(out, v);
    return out;
}

std::uint32_t get32(const Bytes& b, std::size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}

Bytes request(std::uint8_t op, const Bytes& data, std::uint32_t checksum = 0) {
    Bytes out{0x00, op, std::uint8_t(data.size()), std::uint8_t(data.size() >> 8)};
    put32(out, checksum);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

std::uint32_t checksum(const Bytes& payload) {
    std::uint8_t sum = 0xEF;
    for (auto b : payload) sum ^= b;
    return sum;
}

Bytes dataRequest(std::uint8_t op, const Bytes& payload, std::uint32_t seq) {
    Bytes data = words({std::uint32_t(payload.size()), seq, 0, 0});
    data.insert(data.end(), payload.begin(), payload.end());
    return request(op, data, checksum(payload));
}

Bytes syncRequest() {
    Bytes data{0x07, 0x07, 0x12, 0x20};
    data.insert(data.end(), 32, 0x55);
    return request(esp32::kSync, data);
}


Bytes zlibCompress(const Bytes& data) {
    uLongf size = compressBound(uLong(data.size()));
    Bytes out(size);
    EXPECT_EQ(compress2(out.data(), &size, data.data(), uLong(data.size()), 9), Z_OK);
    out.resize(size);
    return out;
}

Bytes randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes out(n);
    for (auto& b : out) b = std::uint8_t(rng());
    return out;
}

// Firmware-like: repetitive text and code-ish patterns that compress well, with the
// SLIP special bytes sprinkled in.
Bytes firmwareLike(std::size_t n) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = std::uint8_t((i % 61 == 0) ? 0xC0 : (i % 97 == 0) ? 0xDB : (i * 7) % 23);
    return out;
}

struct Reply {
    std::uint8_t op = 0;
    std::uint32_t value = 0;
    Bytes body;  // response data before the four status bytes
    std::uint8_t status = 0xFF, error = 0xFF;
};

// How long the bare host waits for an answer the board must give: long enough that only
// a board that really stays silent runs out of it, on a loaded machine too. Checks that a
// board stays silent give their own short waits.
constexpr std::chrono::milliseconds kAnswerWait = 30000ms;

// A bare host: raw pty, its own SLIP framing, every wait bounded.
class RawHost {
public:
    explicit RawHost(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd_ < 0) throw std::runtime_error("cannot open " + path);
        termios tio{};
        ::tcgetattr(fd_, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(fd_, TCSANOW, &tio);
    }
    ~RawHost() {
        if (fd_ >= 0) ::close(fd_);
    }
    RawHost(const RawHost&) = delete;
    RawHost& operator=(const RawHost&) = delete;

    // The host's side of the line; with the UART model on the board hears only its own rate.
    void setSpeed(speed_t speed) {
        termios tio{};
        ::tcgetattr(fd_, &tio);
        ::cfsetispeed(&tio, speed);
        ::cfsetospeed(&tio, speed);
        ::tcsetattr(fd_, TCSANOW, &tio);
    }

    void sendRaw(const Bytes& wire) {
        std::size_t done = 0;
        const auto deadline = Clock::now() + 5s;
        while (done < wire.size() && Clock::now() < deadline) {
            const ssize_t n = ::write(fd_, wire.data() + done, wire.size() - done);
            if (n > 0) done += std::size_t(n);
            else if (n < 0 && errno != EAGAIN && errno != EINTR) throw std::runtime_error("write failed");
            else {
                pollfd p{fd_, POLLOUT, 0};
                ::poll(&p, 1, 50);
            }
        }
    }

    void send(const Bytes& packet) {
        Bytes wire{0xC0};
        for (auto b : packet) {
            if (b == 0xC0) wire.insert(wire.end(), {0xDB, 0xDC});
            else if (b == 0xDB) wire.insert(wire.end(), {0xDB, 0xDD});
            else wire.push_back(b);
        }
        wire.push_back(0xC0);
        sendRaw(wire);
    }

    // Reads whatever arrives within `timeout`; nullopt-free: returns the bytes, and
    // `gone` tells whether the line reported a hang-up or I/O error.
    Bytes readFor(std::chrono::milliseconds timeout, bool* gone = nullptr) {
        Bytes out;
        const auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (::poll(&p, 1, int(std::max<long long>(left.count(), 1))) <= 0) continue;
            std::uint8_t buf[4096];
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n > 0) {
                out.insert(out.end(), buf, buf + n);
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                if (gone) *gone = true;
                break;
            }
        }
        return out;
    }

    // Next complete frame, skipping noise before its start; nullopt on timeout.
    std::optional<Bytes> frame(std::chrono::milliseconds timeout = kAnswerWait) {
        const auto deadline = Clock::now() + timeout;
        while (true) {
            if (auto f = takeFrame()) return f;
            if (Clock::now() >= deadline) return std::nullopt;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            std::uint8_t buf[4096];
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n > 0) pending_.insert(pending_.end(), buf, buf + n);
            else if (n == 0 || (errno != EAGAIN && errno != EINTR)) return std::nullopt;
        }
    }

    std::optional<Reply> reply(std::chrono::milliseconds timeout = kAnswerWait) {
        auto f = frame(timeout);
        if (!f || f->size() < 12 || (*f)[0] != 0x01) return std::nullopt;
        Reply r;
        r.op = (*f)[1];
        r.value = get32(*f, 4);
        const std::size_t size = std::size_t((*f)[2]) | std::size_t((*f)[3]) << 8;
        EXPECT_EQ(size, f->size() - 8) << "size field counts unescaped bytes";
        r.body.assign(f->begin() + 8, f->end() - 4);
        r.status = (*f)[f->size() - 4];
        r.error = (*f)[f->size() - 3];
        return r;
    }

    Reply command(const Bytes& packet, std::chrono::milliseconds timeout = kAnswerWait) {
        send(packet);
        auto r = reply(timeout);
        if (!r) throw std::runtime_error("no reply to opcode " + std::to_string(packet[1]));
        EXPECT_EQ(r->op, packet[1]);
        return *r;
    }

    void sync() {
        send(syncRequest());
        for (int i = 0; i < 8; ++i) {
            auto r = reply();
            ASSERT_TRUE(r) << "sync reply " << i;
            ASSERT_EQ(r->op, esp32::kSync);
        }
    }

    std::uint32_t readReg(std::uint32_t address) {
        auto r = command(request(esp32::kReadReg, words({address})));
        EXPECT_EQ(r.status, 0);
        return r.value;
    }

    void writeReg(std::uint32_t address, std::uint32_t value) {
        auto r = command(request(esp32::kWriteReg, words({address, value, 0xFFFFFFFF, 0})));
        EXPECT_EQ(r.status, 0);
    }

    void attach() {
        ASSERT_EQ(command(request(esp32::kSpiAttach, words({0, 0}))).status, 0);
        ASSERT_EQ(command(request(esp32::kSpiSetParams, words({0, 4u << 20, 0x10000, 0x1000, 0x100, 0xFFFF})))
                      .status,
                  0);
    }

    const Bytes& pending() const { return pending_; }
    Bytes noise;  // bytes seen outside frames

private:
    std::optional<Bytes> takeFrame() {
        // Drop noise before the first marker, then decode up to the closing one.
        auto start = std::find(pending_.begin(), pending_.end(), 0xC0);
        noise.insert(noise.end(), pending_.begin(), start);
        pending_.erase(pending_.begin(), start);
        while (pending_.size() >= 2 && pending_[1] == 0xC0) pending_.erase(pending_.begin());
        if (pending_.empty()) return std::nullopt;
        auto end = std::find(pending_.begin() + 1, pending_.end(), 0xC0);
        if (end == pending_.end()) return std::nullopt;
        Bytes out;
        for (auto it = pending_.begin() + 1; it != end; ++it) {
            if (*it == 0xDB && it + 1 != end) {
                ++it;
                out.push_back(*it == 0xDC ? 0xC0 : 0xDB);
            } else {
                out.push_back(*it);
            }
        }
        pending_.erase(pending_.begin(), end + 1);
        return out;
    }

    int fd_ = -1;
    Bytes pending_;
};

// Writes `image` at `address` the way a ROM-mode host does; returns the last status.
Reply writeImage(RawHost& host, const Bytes& image, std::uint32_t address, bool compressed) {
    if (!compressed) {
        const std::uint32_t blocks = std::uint32_t((image.size() + kBlock - 1) / kBlock);
        Reply r = host.command(request(esp32::kFlashBegin,
                                       words({std::uint32_t(image.size()), blocks, kBlock, address})));
        for (std::uint32_t seq = 0; seq < blocks && r.status == 0; ++seq) {
            Bytes block(image.begin() + seq * kBlock,
                        image.begin() + std::min<std::size_t>(image.size(), (seq + 1) * kBlock));
            block.resize(kBlock, 0xFF);
            r = host.command(dataRequest(esp32::kFlashData, block, seq));
        }
        return r;
    }
    const Bytes packed = zlibCompress(image);
    const std::uint32_t blocks = std::uint32_t((packed.size() + kBlock - 1) / kBlock);
    const std::uint32_t writeSize = std::uint32_t((image.size() + kBlock - 1) / kBlock * kBlock);
    Reply r = host.command(request(esp32::kFlashDeflBegin, words({writeSize, blocks, kBlock, address})));
    for (std::uint32_t seq = 0; seq < blocks && r.status == 0; ++seq) {
        Bytes chunk(packed.begin() + seq * kBlock,
                    packed.begin() + std::min<std::size_t>(packed.size(), (seq + 1) * kBlock));
        r = host.command(dataRequest(esp32::kFlashDeflData, chunk, seq));
    }
    return r;
}

std::string md5Of(RawHost& host, std::uint32_t address, std::uint32_t size) {
    Reply r = host.command(request(esp32::kSpiFlashMd5, words({address, size, 0, 0})), 10000ms);
    EXPECT_EQ(r.status, 0);
    return std::string(r.body.begin(), r.body.end());
}

// Runs the eFuse program + read sequence for the 3.3 V flash-voltage bits.
void burnFlashVoltage(RawHost& host, std::uint32_t programOpCode = esp32::kEfuseOpWrite) {
    for (std::uint32_t w = 0; w < 7; ++w)
        host.writeReg(esp32::kEfuseBlk0Wdata0 + 4 * w,
                      w == 4 ? (esp32::kXpdSdioForce | esp32::kXpdSdioReg | esp32::kXpdSdioTieh) : 0);
    host.writeReg(esp32::kEfuseDacConf, 80);
    host.writeReg(esp32::kEfuseClk, 255u << 8 | 160);
    host.writeReg(esp32::kEfuseConf, programOpCode);
    host.writeReg(esp32::kEfuseCmd, esp32::kEfuseCmdPgm);
    EXPECT_EQ(host.readReg(esp32::kEfuseCmd), 0u);
}

void reloadEfuses(RawHost& host) {
    host.writeReg(esp32::kEfuseConf, esp32::kEfuseOpRead);
    host.writeReg(esp32::kEfuseCmd, esp32::kEfuseCmdRead);
    EXPECT_EQ(host.readReg(esp32::kEfuseCmd), 0u);
}

constexpr std::uint32_t kVoltageBits = esp32::kXpdSdioForce | esp32::kXpdSdioReg | esp32::kXpdSdioTieh;

// ---------------------------------------------------------------------------------------

TEST(Esp32SimSync, AnswersEverySyncEightTimesWithTheRomValue) {
    Esp32Sim sim;
    RawHost host(sim.portPath());
    host.send(syncRequest());
    for (int i = 0; i < 8; ++i) {
        auto f = host.frame();
        ASSERT_TRUE(f) << "reply " << i;
        EXPECT_EQ(*f, (Bytes{0x01, 0x08, 0x04, 0x00, 0x07, 0x07, 0x12, 0x20, 0, 0, 0, 0}));
    }
    EXPECT_FALSE(host.frame(200ms)) << "exactly eight replies";
    EXPECT_EQ(sim.commandsSeen(), Bytes{esp32::kSync});
}

TEST(Esp32SimSync, IgnoresCommandsBeforeTheFirstSync) {
    Esp32Sim sim;
    RawHost host(sim.portPath());
    host.send(request(esp32::kReadReg, words({esp32::kMagicReg})));
    EXPECT_FALSE(host.frame(300ms));
    host.sync();
    EXPECT_EQ(host.readReg(esp32::kMagicReg), esp32::kEsp32Magic);
}

TEST(Esp32SimRegisters, MacCrcMatchesTheRealChipVector) {
    // The eFuse dump of a real chip: MAC 94:b9:7e:5a:6e:58 with MAC_CRC 0xe2.
    EXPECT_EQ(esp32::macCrc8({0x94, 0xb9, 0x7e, 0x5a, 0x6e, 0x58}), 0xe2);
    Esp32SimOptions options;
    options.mac = {0x94, 0xb9, 0x7e, 0x5a, 0x6e, 0x58};
    Esp32Sim sim(options);
    EXPECT_EQ(sim.efuseBlock0(), esp32::kDefaultBlock0);
}

TEST(Esp32SimRegisters, ReadsIdentityAndClockRegisters) {
    Esp32Sim sim;  // MAC 24:0a:c4:12:34:56
    RawHost host(sim.portPath());
    host.sync();
    const std::uint32_t crc = esp32::macCrc8({0x24, 0x0a, 0xc4, 0x12, 0x34, 0x56});
    struct Case {
        const char* name;
        std::uint32_t address;
        std::uint32_t expected;
        std::uint32_t mask = 0xFFFFFFFF;
    };
    const std::vector<Case> cases = {
        {"magic", esp32::kMagicReg, esp32::kEsp32Magic},
        {"efuse word0", 0x3FF5A000, 0x00000000},
        {"efuse word1 (MAC 2..5)", 0x3FF5A004, 0xc4123456},
        {"efuse word2 (CRC, MAC 0..1)", 0x3FF5A008, crc << 16 | 0x240a},
        {"efuse word3", 0x3FF5A00C, 0x0000a200},
        {"efuse word4 (CK8M, no voltage bits)", 0x3FF5A010, 0x00000333},
        {"efuse word5", 0x3FF5A014, 0x00100000},
        {"efuse word6", 0x3FF5A018, 0x00000004},
        {"APB_CTL_DATE revision bit", esp32::kApbCtlDate, 0x80000000, 0x80000000},
        {"UART_CLKDIV at 115200", esp32::kUartClkdiv, 40'000'000 / 115200, 0xFFFFF},
        {"RTCCALICFG1 calibration", esp32::kRtcCaliCfg1, 2008u << 7},
        {"efuse controller idle", esp32::kEfuseCmd, 0},
        {"unknown address", 0x3FF00000, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(host.readReg(c.address) & c.mask, c.expected) << c.name;
}

TEST(Esp32SimRegisters, WriteRegAppliesValueMaskAndReadsJedecId) {
    struct Case {
        std::size_t flashSize;
        std::uint32_t jedec;
    };
    for (const Case c : {Case{4u << 20, 0x1640EF}, Case{8u << 20, 0x1740EF}, Case{16u << 20, 0x1840EF}}) {
        Esp32SimOptions options;
        options.flashSize = c.flashSize;
        Esp32Sim sim(options);
        RawHost host(sim.portPath());
        host.sync();
        // Partial mask keeps the other bits; two groups in one request.
        auto r = host.command(request(esp32::kWriteReg,
                                      [] {
                                          Bytes d = words({0x3FF00100, 0x12345678, 0xFFFFFFFF, 0});
                                          Bytes g = words({0x3FF00100, 0x0000AB00, 0x0000FF00, 0});
                                          d.insert(d.end(), g.begin(), g.end());
                                          return d;
                                      }()));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(host.readReg(0x3FF00100), 0x1234AB78u);
        // RDID through the SPI user-command registers.
        const std::uint32_t spi = esp32::kSpiBase;
        host.writeReg(spi + 0x2C, 23);
        host.writeReg(spi + 0x1C, 1u << 31 | 1u << 28);
        host.writeReg(spi + 0x24, 7u << 28 | 0x9F);
        host.writeReg(spi + 0x80, 0);
        host.writeReg(spi + 0x00, 1u << 18);
        EXPECT_EQ(host.readReg(spi + 0x00) & (1u << 18), 0u);
        EXPECT_EQ(host.readReg(spi + 0x80), c.jedec) << c.flashSize;
    }
}

struct WriteCase {
    const char* name;
    std::size_t size;
    std::uint32_t address;
    bool compressed;
    bool random;
};

class Esp32SimWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(Esp32SimWrite, FlashHoldsTheImageAndMd5Agrees) {
    const WriteCase c = GetParam();
    Esp32Sim sim;
    RawHost host(sim.portPath());
    host.sync();
    host.attach();
    const Bytes image = c.random ? randomBytes(c.size, unsigned(c.size)) : firmwareLike(c.size);
    // Something old in flash that the write's erase must clear.
    Bytes old(8192, 0x00);
    ASSERT_EQ(writeImage(host, old, c.address, false).status, 0);

    const Reply last = writeImage(host, image, c.address, c.compressed);
    EXPECT_EQ(last.status, 0) << "error " << int(last.error);

    const Bytes flash = sim.flash();
    ASSERT_EQ(flash.size(), 4u << 20);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin() + c.address)) << c.name;
    // Past the image: the rest of the erased sectors and the last block's padding are 0xFF,
    // except for old bytes beyond the sectors the write erased.
    const std::size_t erasedEnd = c.size == 0 ? c.address : (c.address + c.size + 0xFFF) / 0x1000 * 0x1000;
    EXPECT_TRUE(std::all_of(flash.begin() + c.address + c.size, flash.begin() + erasedEnd,
                            [](auto b) { return b == 0xFF; }));
    for (std::size_t i = std::max<std::size_t>(erasedEnd, c.address); i < c.address + old.size(); ++i)
        ASSERT_EQ(flash[i], 0x00) << "old byte at " << i << " outside the erased sectors";
    EXPECT_EQ(md5Of(host, c.address, std::uint32_t(c.size)), md5Hex(image));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Esp32SimWrite,
    ::testing::Values(WriteCase{"one byte plain", 1, 0, false, false},
                      WriteCase{"odd size plain", 1001, 0x1000, false, true},
                      WriteCase{"exact block plain", 4096, 0, false, false},
                      WriteCase{"empty compressed", 0, 0, true, false},
                      WriteCase{"odd size compressed", 5003, 0x1000, true, false},
                      WriteCase{"random compressed", 3000, 0x10000, true, true},
                      WriteCase{"many blocks compressed", 70000, 0, true, false}),
    [](const auto& info) {
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

TEST(Esp32SimWrite, EraseOfTheWholeChipLeavesAllOnes) {
    Esp32Sim sim;
    RawHost host(sim.portPath());
    host.sync();
    host.attach();
    ASSERT_EQ(writeImage(host, randomBytes(5000, 1), 0, true).status, 0);
    ASSERT_EQ(writeImage(host, randomBytes(3000, 2), 0x3FF000, false).status, 0);
    // The ROM has no erase command: FLASH_BEGIN over the chip with no data.
    const Reply r = host.command(request(esp32::kFlashBegin, words({4u << 20, 0, kBlock, 0})), 10000ms);
    EXPECT_EQ(r.status, 0);
    const Bytes flash = sim.flash();
    EXPECT_TRUE(std::all_of(flash.begin(), flash.end(), [](auto b) { return b == 0xFF; }));
    EXPECT_EQ(md5Of(host, 0, 4u << 20), md5Hex(Bytes(4u << 20, 0xFF)));
    EXPECT_EQ(sim.stats().bytesErased, 0x2000u + 0x1000u + (4u << 20));
}

// Each case: what a host does wrong, and the status the ROM answers with.
struct ErrorCase {
    const char* name;
    std::function<Bytes(RawHost&)> prepare;  // returns the offending request
    std::uint8_t error;
};

TEST(Esp32SimErrors, MalformedOrMisplacedRequestsFailWithRomCodes) {
    auto plainBegin = [](RawHost& h, std::uint32_t blocks) {
        h.attach();
        ASSERT_EQ(h.command(request(esp32::kFlashBegin, words({blocks * kBlock, blocks, kBlock, 0}))).status, 0);
    };
    const std::vector<ErrorCase> cases = {
        {"bad checksum",
         [&](RawHost& h) {
             plainBegin(h, 1);
             Bytes r = dataRequest(esp32::kFlashData, Bytes(kBlock, 0x11), 0);
             r[4] ^= 0x01;
             return r;
         },
         esp32::kErrChecksum},
        {"fifth word in FLASH_BEGIN",
         [](RawHost& h) {
             h.attach();
             return request(esp32::kFlashBegin, words({kBlock, 1, kBlock, 0, 0}));
         },
         esp32::kErrFormat},
        {"GET_SECURITY_INFO is unknown to the ROM", [](RawHost&) { return request(0x14, {}); }, esp32::kErrFormat},
        {"stub-only erase", [](RawHost&) { return request(0xD0, {}); }, esp32::kErrFormat},
        {"flash command before SPI_ATTACH",
         [](RawHost&) { return request(esp32::kFlashBegin, words({kBlock, 1, kBlock, 0})); },
         esp32::kErrResultWrong},
        {"SPI_ATTACH with the stub's 4 bytes", [](RawHost&) { return request(esp32::kSpiAttach, words({0})); },
         esp32::kErrFormat},
        {"unaligned write address",
         [](RawHost& h) {
             h.attach();
             return request(esp32::kFlashBegin, words({kBlock, 1, kBlock, 0x800}));
         },
         esp32::kErrInvalidParam},
        {"block out of order",
         [&](RawHost& h) {
             plainBegin(h, 2);
             return dataRequest(esp32::kFlashData, Bytes(kBlock, 0x22), 1);
         },
         esp32::kErrInvalidParam},
        {"short last block",
         [&](RawHost& h) {
             plainBegin(h, 1);
             return dataRequest(esp32::kFlashData, Bytes(100, 0x22), 0);
         },
         esp32::kErrInvalidParam},
        {"write over flash that was not erased",
         [&](RawHost& h) {
             plainBegin(h, 1);
             EXPECT_EQ(h.command(dataRequest(esp32::kFlashData, Bytes(kBlock, 0x0F), 0)).status, 0);
             // A second BEGIN with size 0 erases nothing; 0xF0 cannot be programmed over 0x0F.
             EXPECT_EQ(h.command(request(esp32::kFlashBegin, words({0, 1, kBlock, 0}))).status, 0);
             return dataRequest(esp32::kFlashData, Bytes(kBlock, 0xF0), 0);
         },
         esp32::kErrFlashWrite},
        {"data that is not a zlib stream",
         [](RawHost& h) {
             h.attach();
             EXPECT_EQ(h.command(request(esp32::kFlashDeflBegin, words({kBlock, 1, kBlock, 0}))).status, 0);
             return dataRequest(esp32::kFlashDeflData, Bytes(64, 0xAB), 0);
         },
         esp32::kErrDeflate},
        {"zlib stream with a wrong Adler-32",
         [](RawHost& h) {
             h.attach();
             Bytes packed = zlibCompress(Bytes(500, 0x42));
             packed.back() ^= 0xFF;
             EXPECT_EQ(h.command(request(esp32::kFlashDeflBegin, words({kBlock, 1, kBlock, 0}))).status, 0);
             return dataRequest(esp32::kFlashDeflData, packed, 0);
         },
         esp32::kErrDeflateAdler},
        {"stream larger than announced",
         [](RawHost& h) {
             h.attach();
             Bytes packed = zlibCompress(Bytes(3000, 0x42));
             EXPECT_EQ(h.command(request(esp32::kFlashDeflBegin, words({kBlock, 1, kBlock, 0}))).status, 0);
             return dataRequest(esp32::kFlashDeflData, packed, 0);
         },
         esp32::kErrDeflate},
        {"size field disagrees with the frame",
         [](RawHost&) {
             Bytes r = request(esp32::kReadReg, words({esp32::kMagicReg}));
             r[2] = 8;
             return r;
         },
         esp32::kErrFormat},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Esp32Sim sim;
        RawHost host(sim.portPath());
        host.sync();
        const Bytes bad = c.prepare(host);
        const Reply r = host.command(bad);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.error, c.error);
        // The loader keeps answering after a refused request.
        EXPECT_EQ(host.readReg(esp32::kMagicReg), esp32::kEsp32Magic);
    }
}

TEST(Esp32SimWrite, RetriedBlockIsAcceptedOnce) {
    // A host that missed an answer sends the same block again; the result must not change.
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "compressed" : "plain");
        Esp32Sim sim;
        RawHost host(sim.portPath());
        host.sync();
        host.attach();
        const Bytes image = randomBytes(2 * kBlock, 9);
        const Bytes stream = compressed ? zlibCompress(image) : image;
        const std::uint32_t blocks = std::uint32_t((stream.size() + kBlock - 1) / kBlock);
        const std::uint8_t begin = compressed ? esp32::kFlashDeflBegin : esp32::kFlashBegin;
        const std::uint8_t data = compressed ? esp32::kFlashDeflData : esp32::kFlashData;
        ASSERT_EQ(host.command(request(begin, words({2 * kBlock, blocks, kBlock, 0}))).status, 0);
        for (std::uint32_t seq = 0; seq < blocks; ++seq) {
            Bytes chunk(stream.begin() + seq * kBlock,
                        stream.begin() + std::min<std::size_t>(stream.size(), (seq + 1) * kBlock));
            ASSERT_EQ(host.command(dataRequest(data, chunk, seq)).status, 0);
            ASSERT_EQ(host.command(dataRequest(data, chunk, seq)).status, 0) << "retry of " << seq;
        }
        EXPECT_EQ(md5Of(host, 0, 2 * kBlock), md5Hex(image));
    }
}

TEST(Esp32SimLoader, FlashEndLeavesTheLoaderUntilTheNextReset) {
    Esp32Sim sim;
    RawHost host(sim.portPath());
    host.sync();
    host.attach();
    EXPECT_EQ(host.command(request(esp32::kFlashEnd, words({1}))).status, 0);
    host.send(request(esp32::kReadReg, words({esp32::kMagicReg})));
    EXPECT_FALSE(host.frame(300ms)) << "the application runs now, not the loader";
    host.sync();  // taken as a reset into download mode
    EXPECT_EQ(sim.stats().boots, 2);
    // A fresh boot forgets the SPI attach.
    EXPECT_EQ(host.command(request(esp32::kSpiFlashMd5, words({0, 16, 0, 0}))).error, esp32::kErrResultWrong);
}

TEST(Esp32SimLoader, ChangeBaudrateAnswersFirstAndAppliesClockDrift) {
    struct Case {
        std::uint32_t sent;
        int effective;
    };
    // The ROM's clock runs 40.003 MHz by its own calibration; a host that compensates
    // sends 921672 to get 921600.
    for (const Case c : {Case{921672, 921600}, Case{921600, 921528}, Case{230418, 230400}}) {
        Esp32Sim sim;
        RawHost host(sim.portPath());
        host.sync();
        EXPECT_EQ(sim.currentBaud(), 115200);
        EXPECT_EQ(host.command(request(esp32::kChangeBaudrate, words({c.sent, 0}))).status, 0);
        EXPECT_EQ(host.readReg(esp32::kMagicReg), esp32::kEsp32Magic);
        EXPECT_EQ(sim.currentBaud(), c.effective) << c.sent;
        EXPECT_EQ(host.readReg(esp32::kUartClkdiv) & 0xFFFFF, std::uint32_t(40'000'000 / c.effective));
    }
}

TEST(Esp32SimLoader, BaudModelMakesBytesTakeLineTime) {
    Esp32SimOptions options;
    options.modelBaud = true;
    Esp32Sim sim(options);
    RawHost host(sim.portPath());
    host.sync();
    host.attach();
    // 16 blocks of 1 KB at 115200 (11.52 bytes per ms) need at least 1.4 s on the line;
    // at 921600 an eighth of that. Lower bounds only: a slow machine is never too fast.
    const Bytes image = randomBytes(16 * kBlock, 3);
    auto t0 = Clock::now();
    ASSERT_EQ(writeImage(host, image, 0, false).status, 0);
    const double slow = std::chrono::duration<double>(Clock::now() - t0).count();
    EXPECT_GE(slow, 16 * (kBlock + 24) * 10.0 / 115200);

    ASSERT_EQ(host.command(request(esp32::kChangeBaudrate, words({921672, 0}))).status, 0);
    host.setSpeed(B921600);
    t0 = Clock::now();
    ASSERT_EQ(writeImage(host, image, 0x10000, false).status, 0);
    const double fast = std::chrono::duration<double>(Clock::now() - t0).count();
    EXPECT_GE(fast, 16 * (kBlock + 24) * 10.0 / 921600);
    EXPECT_EQ(sim.currentBaud(), 921600);

    // A host left behind at the old rate is not heard: its bytes never make a frame.
    host.setSpeed(B115200);
    EXPECT_THROW(host.command(request(esp32::kReadReg, words({esp32::kMagicReg})), 300ms), std::runtime_error);
    host.setSpeed(B921600);
    EXPECT_EQ(host.readReg(esp32::kMagicReg), esp32::kEsp32Magic);
}

TEST(Esp32SimLoader, PortCanBeClosedAndReopenedWithoutHangUp) {
    Esp32Sim sim;
    {
        RawHost host(sim.portPath());
        host.sync();
    }
    RawHost again(sim.portPath());
    EXPECT_EQ(again.readReg(esp32::kMagicReg), esp32::kEsp32Magic);
    EXPECT_FALSE(sim.isHungUp());
}

TEST(Esp32SimLoader, HangUpDropsTheLineForTheHost) {
    Esp32Sim sim;
    RawHost host(sim.portPath());
    host.sync();
    sim.hangUp();
    EXPECT_TRUE(sim.isHungUp());
    bool gone = false;
    host.readFor(2000ms, &gone);
    EXPECT_TRUE(gone) << "a read on the dropped line reports the device gone";
}

// ---------------------------------------------------------------------------------------
// eFuse programming through the controller registers.

struct BurnCase {
    const char* name;
    Fault fault;
    std::uint32_t opCode;          // EFUSE_CONF value before PGM
    std::uint32_t expectedWord4;   // burned BLOCK0 word 4 afterwards
    int expectedBurns;
};

TEST(Esp32SimEfuse, ProgramThenReadShowsWhatReallyBurned) {
    const std::vector<BurnCase> cases = {
        {"blank fuses burn", Fault::None, esp32::kEfuseOpWrite, 0x333 | kVoltageBits, 1},
        {"write-protected bits stay", Fault::FusesWriteProtected, esp32::kEfuseOpWrite, 0x333, 1},
        {"a bit that will not set", Fault::BurnDoesNotStick, esp32::kEfuseOpWrite,
         0x333 | esp32::kXpdSdioForce | esp32::kXpdSdioReg, 1},
        {"wrong op code programs nothing", Fault::None, esp32::kEfuseOpRead, 0x333, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Esp32SimOptions options;
        options.fault = c.fault;
        Esp32Sim sim(options);
        RawHost host(sim.portPath());
        host.sync();
        const std::uint32_t before = host.readReg(0x3FF5A010);
        burnFlashVoltage(host, c.opCode);
        EXPECT_EQ(host.readReg(0x3FF5A010), before) << "read registers change only after READ";
        reloadEfuses(host);
        EXPECT_EQ(host.readReg(0x3FF5A010), c.expectedWord4);
        EXPECT_EQ(host.readReg(esp32::kEfuseBlk0Wdata0 + 16), 0u) << "READ clears the write registers";
        EXPECT_EQ(sim.efuseBlock0()[4], c.expectedWord4);
        EXPECT_EQ(sim.burnCount(), c.expectedBurns);
        EXPECT_EQ(sim.efuseBlock0()[1], 0xc4123456u) << "nothing else changed";
    }
}

TEST(Esp32SimEfuse, BurnedBitsSurviveAReset) {
    Esp32Sim sim;
    {
        RawHost host(sim.portPath());
        host.sync();
        burnFlashVoltage(host);
        host.command(request(esp32::kFlashEnd, words({0})));
    }
    RawHost host(sim.portPath());
    host.sync();
    EXPECT_EQ(host.readReg(0x3FF5A010) & kVoltageBits, kVoltageBits);
}

// ---------------------------------------------------------------------------------------
// Injected faults.

struct IdentityCase {
    Fault fault;
    std::uint32_t magic, word0, word4;
};

TEST(Esp32SimFaults, IdentityFaultsShowInTheRegisters) {
    const std::vector<IdentityCase> cases = {
        {Fault::WrongChip, esp32::kEsp32S3Magic, 0, 0x333},
        {Fault::FusesAt33V, esp32::kEsp32Magic, 0, 0x333 | kVoltageBits},
        {Fault::FusesConflicting, esp32::kEsp32Magic, 0, 0x333 | esp32::kXpdSdioForce | esp32::kXpdSdioReg},
        {Fault::FusesWriteProtected, esp32::kEsp32Magic, esp32::kWrDisXpdSdio, 0x333},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(esp32FaultName(c.fault));
        Esp32SimOptions options;
        options.fault = c.fault;
        Esp32Sim sim(options);
        RawHost host(sim.portPath());
        host.sync();
        EXPECT_EQ(host.readReg(esp32::kMagicReg), c.magic);
        EXPECT_EQ(host.readReg(0x3FF5A000), c.word0);
        EXPECT_EQ(host.readReg(0x3FF5A010), c.word4);
    }
}

TEST(Esp32SimFaults, SilentBoardHearsButNeverAnswers) {
    Esp32SimOptions options;
    options.fault = Fault::Silent;
    Esp32Sim sim(options);
    RawHost host(sim.portPath());
    host.send(syncRequest());
    host.send(request(esp32::kReadReg, words({esp32::kMagicReg})));
    EXPECT_TRUE(host.readFor(400ms).empty());
    EXPECT_EQ(sim.commandsSeen(), (Bytes{esp32::kSync, esp32::kReadReg}));
}

TEST(Esp32SimFaults, BootNoiseComesBeforeTheSyncAnswers) {
    Esp32SimOptions options;
    options.fault = Fault::BootNoise;
    Esp32Sim sim(options);
    RawHost host(sim.portPath());
    host.sync();
    const std::string text(host.noise.begin(), host.noise.end());
    EXPECT_NE(text.find("rst:0x1 (POWERON_RESET),boot:0x3"), std::string::npos) << text;
    EXPECT_NE(text.find("waiting for download\r\n"), std::string::npos);
    EXPECT_EQ(host.readReg(esp32::kMagicReg), esp32::kEsp32Magic);
}

TEST(Esp32SimFaults, CorruptChecksumFailsEveryDataBlock) {
    Esp32SimOptions options;
    options.fault = Fault::CorruptChecksum;
    Esp32Sim sim(options);
    RawHost host(sim.portPath());
    host.sync();
    host.attach();
    for (bool compressed : {false, true}) {
        const Reply r = writeImage(host, Bytes(kBlock, 0x5A), 0, compressed);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.error, esp32::kErrChecksum);
    }
}

TEST(Esp32SimFaults, TruncatedFrameCutsFlashRepliesShort) {
    Esp32SimOptions options;
    options.fault = Fault::TruncatedFrame;
    Esp32Sim sim(options);
    RawHost host(sim.portPath());
    host.sync();
    host.attach();  // connection and BEGIN still answer in full
    ASSERT_EQ(host.command(request(esp32::kFlashBegin, words({kBlock, 1, kBlock, 0}))).status, 0);
    host.send(dataRequest(esp32::kFlashData, Bytes(kBlock, 0x33), 0));
    const Bytes got = host.readFor(400ms);
    EXPECT_EQ(got, (Bytes{0xC0, 0x01, 0x03, 0x04, 0x00, 0x00, 0x00}));
}

TEST(Esp32SimFaults, HangUpMidWriteDropsTheLineAfterTheGivenBytes) {
    Esp32SimOptions options;
    options.fault = Fault::HangUpMidWrite;
    options.hangUpAfterBytes = 4 * kBlock;
    Esp32Sim sim(options);
    RawHost host(sim.portPath());
    host.sync();
    host.attach();
    const Bytes image = randomBytes(8 * kBlock, 4);
    ASSERT_EQ(host.command(request(esp32::kFlashBegin, words({8 * kBlock, 8, kBlock, 0}))).status, 0);
    for (std::uint32_t seq = 0; seq < 3; ++seq)
        ASSERT_EQ(host.command(dataRequest(esp32::kFlashData, Bytes(image.begin() + seq * kBlock,
                                                                    image.begin() + (seq + 1) * kBlock),
                                           seq))
                      .status,
                  0);
    host.send(dataRequest(esp32::kFlashData, Bytes(image.begin() + 3 * kBlock, image.begin() + 4 * kBlock), 3));
    bool gone = false;
    host.readFor(3000ms, &gone);
    EXPECT_TRUE(gone);
    EXPECT_TRUE(sim.isHungUp());
    const Bytes flash = sim.flash();
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + 3 * kBlock, flash.begin()));
    EXPECT_TRUE(std::all_of(flash.begin() + 3 * kBlock, flash.begin() + 8 * kBlock, [](auto b) { return b == 0xFF; }));
}

TEST(Esp32SimFaults, EveryFaultHasACommandLineName) {
    for (const auto& name : esp32FaultNames()) {
        const auto fault = esp32FaultFromName(name);
        ASSERT_TRUE(fault) << name;
        EXPECT_EQ(esp32FaultName(*fault), name);
    }
    EXPECT_FALSE(esp32FaultFromName("sometimes"));
}

// ---------------------------------------------------------------------------------------
// `lumaret-cli simulate esp32` as a real child process.

TEST(Esp32SimCli, PrintsThePortFirstAndASummaryOnSigterm) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        const char* argv[] = {LUMARET_CLI, "simulate", "esp32", "--flash", "8MB", "--fuses", "3.3v", nullptr};
        ::execv(LUMARET_CLI, const_cast<char* const*>(argv));
        ::_exit(127);
    }
    ::close(out[1]);
    auto readUntil = [&](const std::string& marker, std::chrono::milliseconds timeout) {
        std::string text;
        const auto deadline = Clock::now() + timeout;
        while (text.find(marker) == std::string::npos && Clock::now() < deadline) {
            pollfd p{out[0], POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char buf[512];
            const ssize_t n = ::read(out[0], buf, sizeof buf);
            if (n <= 0) break;
            text.append(buf, std::size_t(n));
        }
        return text;
    };
    const std::string banner = readUntil("ready on", 10000ms);
    const std::string path = banner.substr(0, banner.find('\n'));
    ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << banner;
    EXPECT_NE(banner.find("Simulated ESP32 ready on " + path), std::string::npos);
    {
        RawHost host(path);
        host.sync();
        EXPECT_EQ(host.readReg(0x3FF5A010) & kVoltageBits, kVoltageBits);
        host.attach();
        EXPECT_EQ(writeImage(host, Bytes(3000, 0x12), 0, true).status, 0);
    }
    ::kill(pid, SIGTERM);
    const std::string summary = readUntil("boots.", 10000ms);
    EXPECT_NE(summary.find("3000 bytes written, 1 erases (4096 bytes), 0 eFuse burns, 1 boots."), std::string::npos)
        << summary;
    int status = 0;
    for (int i = 0; i < 100 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(50ms);
    if (::waitpid(pid, &status, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << "simulator did not stop on SIGTERM";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ::close(out[0]);
}

TEST(Esp32SimCli, RefusesUnknownOptions) {
    struct Case {
        std::vector<const char*> args;
    };
    for (const auto& c : std::vector<Case>{{{"--flash", "2MB"}}, {{"--fault", "sometimes"}}, {{"--bogus"}},
                                           {{"--fuses", "1.8v"}}}) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const int devnull = ::open("/dev/null", O_WRONLY);
            ::dup2(devnull, STDOUT_FILENO);
            ::dup2(devnull, STDERR_FILENO);
            std::vector<const char*> argv{LUMARET_CLI, "simulate", "esp32"};
            argv.insert(argv.end(), c.args.begin(), c.args.end());
            argv.push_back(nullptr);
            ::execv(LUMARET_CLI, const_cast<char* const*>(argv.data()));
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << c.args[0];
    }
}

}  // namespace
}  // namespace lumaret::sim
