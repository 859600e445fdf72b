#include "sim/esp32_sim.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "serial/termios_rate.h"
#include "sim/esp32_rom.h"

namespace lumaret::sim {

using Fault = Esp32SimOptions::Fault;
using Clock = std::chrono::steady_clock;

namespace {

const std::pair<Fault, const char*> kFaultNames[] = {
    {Fault::None, "none"},
    {Fault::Silent, "silent"},
    {Fault::BootNoise, "boot-noise"},
    {Fault::CorruptChecksum, "corrupt-checksum"},
    {Fault::TruncatedFrame, "truncated-frame"},
    {Fault::HangUpMidWrite, "hang-up-mid-write"},
    {Fault::WrongChip, "wrong-chip"},
    {Fault::FusesAt33V, "fuses-3.3v"},
    {Fault::FusesConflicting, "fuses-conflict"},
    {Fault::FusesWriteProtected, "fuses-wp"},
    {Fault::BurnDoesNotStick, "burn-does-not-stick"},
    {Fault::GarbleReplies, "garble-replies"},
    {Fault::StubSilent, "stub-silent"},
    {Fault::LoseStubReply, "lose-stub-reply"},
    {Fault::StubWriteError, "stub-write-error"},
    {Fault::WrongMd5, "wrong-md5"},
};

// A SYNC after this much quiet on the line is taken as the host's reset into the loader.
constexpr auto kQuietForReset = std::chrono::milliseconds(250);

// Power-on text of the ROM in download mode, with the glitch bytes a UART picks up at
// power-up in front of it.
constexpr char kBootText[] =
    "\xff\x00\xe0"
    "ets Jun  8 2016 00:22:57\r\n"
    "\r\n"
    "rst:0x1 (POWERON_RESET),boot:0x3 (DOWNLOAD_BOOT(UART0/UART1/SDIO_REI_REO_V2))\r\n"
    "waiting for download\r\n";

constexpr std::uint8_t kEnd = 0xC0, kEsc = 0xDB, kEscEnd = 0xDC, kEscEsc = 0xDD;

std::system_error osError(const char* what) {
    return std::system_error(errno, std::generic_category(), what);
}

// The board's own SLIP decoder, kept apart from the host's codec so one bug cannot
// hide on both sides.
class SlipReader {
public:
    // Feeds one byte; true when a complete non-empty frame is in `frame`.
    bool feed(std::uint8_t byte, std::vector<std::uint8_t>& frame) {
        switch (state_) {
            case State::Idle:  // bytes outside a frame are line noise
                if (byte == kEnd) {
                    state_ = State::InFrame;
                    buffer_.clear();
                }
                return false;
            case State::InFrame:
                if (byte == kEnd) {
                    if (buffer_.empty()) return false;  // back-to-back markers
                    frame.swap(buffer_);
                    buffer_.clear();
                    state_ = State::Idle;
                    return true;
                }
                if (byte == kEsc) {
                    state_ = State::Escape;
                    return false;
                }
                push(byte);
                return false;
            case State::Escape:
                if (byte == kEscEnd || byte == kEscEsc) {
                    push(byte == kEscEnd ? kEnd : kEsc);
                    state_ = State::InFrame;
                } else {
                    state_ = byte == kEnd ? State::InFrame : State::Idle;  // broken escape: drop
                    buffer_.clear();
                }
                return false;
        }
        return false;
    }
    bool inFrame() const { return state_ != State::Idle; }

private:
    enum class State { Idle, InFrame, Escape };
    void push(std::uint8_t byte) {
        if (buffer_.size() < 1 << 20) buffer_.push_back(byte);
    }
    State state_ = State::Idle;
    std::vector<std::uint8_t> buffer_;
};

std::vector<std::uint8_t> slipEncode(const std::vector<std::uint8_t>& packet) {
    std::vector<std::uint8_t> out;
    out.reserve(packet.size() + 8);
    out.push_back(kEnd);
    for (std::uint8_t byte : packet) {
        if (byte == kEnd) {
            out.push_back(kEsc);
            out.push_back(kEscEnd);
        } else if (byte == kEsc) {
            out.push_back(kEsc);
            out.push_back(kEscEsc);
        } else {
            out.push_back(byte);
        }
    }
    out.push_back(kEnd);
    return out;
}

// Replies the TruncatedFrame fault cuts: the data phase of a write and what follows it,
// so the host meets the fault mid-write under its per-block timeout.
bool isDataPhase(std::uint8_t op) {
    using namespace esp32;
    switch (op) {
        case kFlashData: case kFlashDeflData: case kSpiFlashMd5: case kReadFlash:
            return true;
        default:
            return false;
    }
}

}  // namespace

std::optional<Fault> esp32FaultFromName(std::string_view name) {
    for (const auto& [fault, text] : kFaultNames)
        if (name == text) return fault;
    return std::nullopt;
}

const char* esp32FaultName(Fault fault) {
    for (const auto& [f, text] : kFaultNames)
        if (f == fault) return text;
    return "?";
}

std::vector<std::string> esp32FaultNames() {
    std::vector<std::string> names;
    for (const auto& entry : kFaultNames) names.emplace_back(entry.second);
    return names;
}

struct Esp32Sim::Impl {
    explicit Impl(const Esp32SimOptions& o) : options(o), rom(o) {}

    Esp32SimOptions options;
    std::string path;
    int master = -1;
    int slave = -1;  // held open so the host may close and reopen without a hang-up
    int wake[2] = {-1, -1};
    std::thread thread;

    mutable std::mutex mutex;  // guards rom and seen
    Esp32Rom rom;
    std::vector<std::uint8_t> seen;

    std::atomic<bool> stopping{false};
    std::atomic<bool> hangUpWanted{false};
    std::atomic<bool> hungUp{false};
    bool lineClosed = false;  // guarded by mutex
    std::condition_variable lineClosedChanged;

    // Thread-only state.
    enum class Loader { PowerOff, Running, Left } loader = Loader::PowerOff;
    SlipReader reader;
    Clock::time_point lastActivity = Clock::now();
    Clock::time_point rxLineFree{}, txLineFree{};
    Clock::time_point busyUntil{};  // the stub's work on the last block ends here
    bool interrupted = false;

    void open();
    void run();
    void processChunk(const std::uint8_t* bytes, std::size_t count, Clock::time_point readAt);
    void handleFrame(const std::vector<std::uint8_t>& frame, Clock::duration quietBefore);
    // `late`: the adapter's latency applies (a reply; not each packet of a stream).
    void send(const std::vector<std::uint8_t>& wire, bool late = true);
    void pumpRead();
    bool pauseUntil(Clock::time_point until);
    Clock::duration byteTime() const;
    bool hostRateMatches() const;
    void dropLine();
    void wakeUp() {
        const char byte = 1;
        [[maybe_unused]] auto n = ::write(wake[1], &byte, 1);
    }
};

void Esp32Sim::Impl::open() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) throw osError("posix_openpt");
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0) throw osError("grantpt/unlockpt");
    char name[128];
    if (::ptsname_r(master, name, sizeof name) != 0) throw osError("ptsname_r");
    path = name;
    slave = ::open(name, O_RDWR | O_NOCTTY);
    if (slave < 0) throw osError("open pty slave");
    termios tio{};
    if (::tcgetattr(slave, &tio) != 0) throw osError("tcgetattr");
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, B115200);
    ::cfsetospeed(&tio, B115200);
    if (::tcsetattr(slave, TCSANOW, &tio) != 0) throw osError("tcsetattr");
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) throw osError("pipe2");
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
}

Clock::duration Esp32Sim::Impl::byteTime() const {
    int baud;
    {
        std::lock_guard lock(mutex);
        baud = rom.baud();
    }
    // 8N1: start bit, 8 data bits, stop bit.
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(10.0 / baud));
}

bool Esp32Sim::Impl::hostRateMatches() const {
    // With the UART model on, the host's side of the pty must run at the board's rate
    // (a UART takes a few percent of difference); otherwise bytes turn to garbage.
    if (!options.modelBaud || slave < 0) return true;
    const int host = termios_rate::readBack(slave);
    if (host <= 0) return true;  // cannot tell here: assume the host follows
    int board;
    {
        std::lock_guard lock(mutex);
        board = rom.baud();
    }
    return std::abs(host - board) * 50 <= board;
}

bool Esp32Sim::Impl::pauseUntil(Clock::time_point until) {
    while (!stopping && !hangUpWanted) {
        const auto now = Clock::now();
        if (now >= until) return true;
        // ppoll: the line model needs sub-millisecond waits (a 1 KB block is 11 ms at 921600).
        const auto left = std::min<Clock::duration>(until - now, std::chrono::seconds(1));
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        const timespec timeout{time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)};
        pollfd p{wake[0], POLLIN, 0};
        if (::ppoll(&p, 1, &timeout, nullptr) > 0) {
            char drain[64];
            while (::read(wake[0], drain, sizeof drain) > 0) {}
        }
    }
    interrupted = true;
    return false;
}

void Esp32Sim::Impl::dropLine() {
    hungUp = true;  // before the close: once the host sees the line gone, so does isHungUp()
    if (master >= 0) ::close(master);
    if (slave >= 0) ::close(slave);
    master = slave = -1;
    {
        std::lock_guard lock(mutex);
        lineClosed = true;
    }
    lineClosedChanged.notify_all();
}

void Esp32Sim::Impl::send(const std::vector<std::uint8_t>& wire, bool late) {
    if (master < 0 || interrupted) return;
    if (!hostRateMatches()) return;  // the host reads noise it cannot frame: as good as lost
    if (options.modelBaud) {
        const auto now = Clock::now();
        txLineFree = std::max(now, txLineFree) + byteTime() * wire.size();
        if (!pauseUntil(txLineFree)) return;
    }
    if (late && options.usbLatencyMs > 0 &&
        !pauseUntil(Clock::now() + std::chrono::milliseconds(options.usbLatencyMs)))
        return;
    std::size_t done = 0;
    while (done < wire.size()) {
        const ssize_t n = ::write(master, wire.data() + done, wire.size() - done);
        if (n > 0) {
            done += std::size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            // Nobody reads the other side: wait a while, then drop the rest as a UART would.
            pollfd p[2] = {{master, POLLOUT, 0}, {wake[0], POLLIN, 0}};
            if (::poll(p, 2, 1000) <= 0 || (p[1].revents & POLLIN)) return;
            continue;
        }
        return;
    }
}

void Esp32Sim::Impl::pumpRead() {
    for (;;) {
        std::optional<std::vector<std::uint8_t>> packet;
        {
            std::lock_guard lock(mutex);
            packet = rom.nextReadPacket();
        }
        if (!packet || master < 0 || interrupted) return;
        send(slipEncode(*packet), false);
    }
}

void Esp32Sim::Impl::handleFrame(const std::vector<std::uint8_t>& frame, Clock::duration quietBefore) {
    bool ack = false;
    {
        // During a fast read the host's frames are the counts of bytes it has received.
        std::lock_guard lock(mutex);
        if (rom.reading() && frame.size() == 4) {
            rom.readAck(frame);
            ack = true;
        }
    }
    if (ack) {
        pumpRead();
        return;
    }
    if (frame.size() < 8 || frame[0] != 0x00) return;
    const std::uint8_t op = frame[1];
    RomResult result;
    {
        std::lock_guard lock(mutex);
        seen.push_back(op);
        if (options.fault == Fault::Silent) return;
        bool boot = false;
        if (op == esp32::kSync && Esp32Rom::isSync(frame) &&
            (loader != Loader::Running || quietBefore >= kQuietForReset)) {
            rom.powerOn();
            loader = Loader::Running;
            boot = true;
            busyUntil = {};
        }
        if (loader != Loader::Running) return;
        result = rom.handle(frame);
        if (boot && options.fault == Fault::BootNoise)
            result.replies.insert(result.replies.begin(), std::vector<std::uint8_t>{});  // marker
    }
    if (result.hangUp) {
        dropLine();
        return;
    }
    // A command waits for the work still running from the last one, then for its own.
    const auto replyAt = std::max(Clock::now(), busyUntil) + result.workTime;
    if (!pauseUntil(replyAt)) return;
    busyUntil = replyAt + result.afterWork;
    for (const auto& reply : result.replies) {
        if (reply.empty()) {  // boot noise goes out raw, before the first answer
            send(std::vector<std::uint8_t>(kBootText, kBootText + sizeof kBootText - 1));
            continue;
        }
        std::vector<std::uint8_t> wire = slipEncode(reply);
        if (options.fault == Fault::TruncatedFrame && isDataPhase(op))
            wire.resize(7);  // start marker and six bytes; the rest never comes
        if (result.garble) esp32::garble(wire, result.garble);
        send(wire);
    }
    {
        std::lock_guard lock(mutex);
        if (result.newBaud > 0) rom.setBaud(result.newBaud);
        if (result.leaveLoader) loader = Loader::Left;
    }
    if (result.startsRead) pumpRead();
}

void Esp32Sim::Impl::processChunk(const std::uint8_t* bytes, std::size_t count, Clock::time_point readAt) {
    // Bytes at the wrong rate never make a frame, but they still keep the line busy.
    // After a quiet spell the host may have reset the board, whose ROM then finds the
    // rate from the SYNC itself.
    if (loader == Loader::Running && readAt - lastActivity < kQuietForReset && !hostRateMatches()) {
        reader = SlipReader();
        lastActivity = readAt;
        return;
    }
    const auto bit = options.modelBaud ? byteTime() : Clock::duration::zero();
    const auto start = options.modelBaud ? std::max(readAt, rxLineFree) : readAt;
    auto quiet = readAt - lastActivity;
    auto frameQuiet = quiet;
    std::vector<std::uint8_t> frame;
    for (std::size_t i = 0; i < count && !interrupted; ++i) {
        const bool wasIdle = !reader.inFrame();
        if (!reader.feed(bytes[i], frame)) {
            if (wasIdle && reader.inFrame()) {
                frameQuiet = quiet;  // quiet time before this frame's first byte
                quiet = Clock::duration::zero();
            }
            continue;
        }
        if (options.modelBaud && !pauseUntil(start + bit * (i + 1))) break;
        handleFrame(frame, frameQuiet);
        frameQuiet = Clock::duration::zero();
        if (master < 0) return;
    }
    rxLineFree = start + bit * count;
    lastActivity = std::max(Clock::now(), rxLineFree);
}

void Esp32Sim::Impl::run() {
    std::vector<std::uint8_t> buffer(16 * 1024);
    while (!stopping) {
        interrupted = false;
        if (hangUpWanted && !hungUp) dropLine();
        pollfd p[2] = {{wake[0], POLLIN, 0}, {master, POLLIN, 0}};
        const int n = ::poll(p, master >= 0 ? 2 : 1, 1000);
        if (n < 0 && errno != EINTR) break;
        if (p[0].revents & POLLIN) {
            char drain[64];
            while (::read(wake[0], drain, sizeof drain) > 0) {}
        }
        if (master < 0 || !(p[1].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t got = ::read(master, buffer.data(), buffer.size());
        if (got > 0) {
            processChunk(buffer.data(), std::size_t(got), Clock::now());
        } else if (got < 0 && errno != EAGAIN && errno != EINTR) {
            // EIO would mean no slave is open; we hold one, so just do not spin.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}

Esp32Sim::Esp32Sim(Esp32SimOptions options) : impl_(std::make_unique<Impl>(options)) {
    try {
        impl_->open();
    } catch (...) {
        for (int fd : {impl_->master, impl_->slave, impl_->wake[0], impl_->wake[1]})
            if (fd >= 0) ::close(fd);
        throw;
    }
    impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

Esp32Sim::~Esp32Sim() {
    impl_->stopping = true;
    impl_->wakeUp();
    if (impl_->thread.joinable()) impl_->thread.join();
    for (int fd : {impl_->master, impl_->slave, impl_->wake[0], impl_->wake[1]})
        if (fd >= 0) ::close(fd);
}

const std::string& Esp32Sim::portPath() const { return impl_->path; }
const Esp32SimOptions& Esp32Sim::options() const { return impl_->options; }

std::vector<std::uint8_t> Esp32Sim::flash() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->rom.flash();
}

std::array<std::uint32_t, 7> Esp32Sim::efuseBlock0() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->rom.block0();
}

int Esp32Sim::burnCount() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->rom.burnCount();
}

std::vector<std::uint8_t> Esp32Sim::commandsSeen() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->seen;
}

int Esp32Sim::currentBaud() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->rom.baud();
}

Esp32SimStats Esp32Sim::stats() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->rom.stats();
}

void Esp32Sim::hangUp() {
    impl_->hangUpWanted = true;
    impl_->wakeUp();
    std::unique_lock lock(impl_->mutex);
    impl_->lineClosedChanged.wait_for(lock, std::chrono::seconds(5), [this] { return impl_->lineClosed; });
}

bool Esp32Sim::isHungUp() const { return impl_->hungUp; }

}  // namespace lumaret::sim
