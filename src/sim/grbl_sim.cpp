#include "sim/grbl_sim.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <utility>
#include <cstdio>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/inotify.h>
#endif

namespace lumaret::sim {
namespace {

bool startsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// How Grbl 1.1 keeps and prints each of its settings.
enum class Kind {
    Byte,     // a whole number 0-255 (the value's whole part, modulo 256)
    Flag,     // 0 or 1 (any whole part but 0 is 1)
    Decimal,  // a float printed with 3 decimals
    Whole,    // a float printed without decimals (the spindle speeds)
};

struct GrblSetting {
    int number;
    Kind kind;
};

// Grbl 1.1's settings in its "$$" order.
constexpr GrblSetting kGrblSettings[] = {
    {0, Kind::Byte},       {1, Kind::Byte},       {2, Kind::Byte},       {3, Kind::Byte},       {4, Kind::Flag},
    {5, Kind::Flag},       {6, Kind::Flag},       {10, Kind::Byte},      {11, Kind::Decimal},   {12, Kind::Decimal},
    {13, Kind::Flag},      {20, Kind::Flag},      {21, Kind::Flag},      {22, Kind::Flag},      {23, Kind::Byte},
    {24, Kind::Decimal},   {25, Kind::Decimal},   {26, Kind::Byte},      {27, Kind::Decimal},   {30, Kind::Whole},
    {31, Kind::Whole},     {32, Kind::Flag},      {100, Kind::Decimal},  {101, Kind::Decimal},  {102, Kind::Decimal},
    {110, Kind::Decimal},  {111, Kind::Decimal},  {112, Kind::Decimal},  {120, Kind::Decimal},  {121, Kind::Decimal},
    {122, Kind::Decimal},  {130, Kind::Decimal},  {131, Kind::Decimal},  {132, Kind::Decimal},
};

const GrblSetting* grblSetting(int number) {
    for (const GrblSetting& s : kGrblSettings)
        if (s.number == number) return &s;
    return nullptr;
}

// The firmware's number reader: sign, digits, one point; no exponent. Sets `end` to
// the first character not taken.
bool readFloat(const std::string& s, std::size_t& at, double& value) {
    std::size_t i = at;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    std::string digits;
    bool point = false;
    while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || (s[i] == '.' && !point))) {
        if (s[i] == '.') point = true;
        digits += s[i++];
    }
    if (digits.find_first_of("0123456789") == std::string::npos) return false;
    value = std::strtod(digits.c_str(), nullptr);
    if (negative) value = -value;
    at = i;
    return true;
}

// Settings live in single-precision floats on the board.
double asStored(double value) { return static_cast<double>(static_cast<float>(value)); }

double byteOf(double value) { return std::fmod(std::trunc(value), 256.0); }

std::string printed(Kind kind, double value) {
    char text[64];
    switch (kind) {
        case Kind::Byte:
        case Kind::Flag:
            std::snprintf(text, sizeof text, "%d", static_cast<int>(value));
            break;
        case Kind::Decimal:
            std::snprintf(text, sizeof text, "%.3f", std::round(value * 1000.0) / 1000.0);
            break;
        case Kind::Whole:
            std::snprintf(text, sizeof text, "%.0f", std::round(value));
            break;
    }
    return text;
}

int keyNumber(const std::string& key) {
    if (key.size() < 2 || key[0] != '$') return -1;
    int n = 0;
    for (std::size_t i = 1; i < key.size(); ++i) {
        if (key[i] < '0' || key[i] > '9' || n > 100000) return -1;
        n = n * 10 + (key[i] - '0');
    }
    return n;
}

constexpr char kReset = 0x18;  // Ctrl-X

}  // namespace

std::vector<std::pair<std::string, std::string>> GrblSim::defaultSettings() {
    // A typical laser engraver: 80 steps/mm belts, laser mode on.
    return {
        {"$0", "10"},         {"$1", "25"},          {"$2", "0"},          {"$3", "2"},          {"$4", "0"},
        {"$5", "0"},          {"$6", "0"},           {"$10", "1"},         {"$11", "0.010"},     {"$12", "0.002"},
        {"$13", "0"},         {"$20", "0"},          {"$21", "0"},         {"$22", "0"},         {"$23", "0"},
        {"$24", "25.000"},    {"$25", "500.000"},    {"$26", "250"},       {"$27", "1.000"},     {"$30", "1000"},
        {"$31", "0"},         {"$32", "1"},          {"$100", "80.000"},   {"$101", "80.000"},   {"$102", "80.000"},
        {"$110", "6000.000"}, {"$111", "6000.000"},  {"$112", "500.000"},  {"$120", "500.000"},  {"$121", "500.000"},
        {"$122", "10.000"},   {"$130", "400.000"},   {"$131", "400.000"},  {"$132", "200.000"},
    };
}

GrblSim::GrblSim(GrblSimOptions options) : options_(std::move(options)) {
    for (auto& [key, value] : defaultSettings()) values_[keyNumber(key)] = asStored(std::strtod(value.c_str(), nullptr));
    for (auto& [key, value] : options_.extraSettings) setSetting(key, value);
    alarm_ = values_[22] != 0;  // homing on: the board starts locked
    fresh_ = options_.noStoredSettings;
    buildInfo_ = options_.buildInfo;
    termios tio{};
    if (::tcgetattr(pty_.masterFd(), &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(pty_.masterFd(), TCSANOW, &tio);
    }
    // Non-blocking, so dropping input while storing never waits.
    ::fcntl(pty_.masterFd(), F_SETFL, ::fcntl(pty_.masterFd(), F_GETFL) | O_NONBLOCK);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
    wakeRead_ = fds[0];
    wakeWrite_ = fds[1];
#ifdef __linux__
    if (options_.resetOnOpen) {
        openWatch_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (openWatch_ >= 0) ::inotify_add_watch(openWatch_, pty_.slavePath().c_str(), IN_OPEN);
    }
#endif
    // Powered up before anyone opened the port: what it prints waits in the port.
    if (fresh_ && !options_.resetOnOpen) {
        std::string text;
        {
            std::lock_guard lock(mutex_);
            text = powerUpText();
        }
        answer(text);
    }
    thread_ = std::thread([this] { run(); });
}

GrblSim::~GrblSim() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    char b = 1;
    [[maybe_unused]] auto ignored = ::write(wakeWrite_, &b, 1);
    if (thread_.joinable()) thread_.join();
    ::close(wakeRead_);
    ::close(wakeWrite_);
    if (openWatch_ >= 0) ::close(openWatch_);
}

std::vector<std::string> GrblSim::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

bool GrblSim::waitForLines(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return received_.size() >= count; });
}

std::size_t GrblSim::droppedBytes() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

std::map<std::string, std::string> GrblSim::settings() const {
    std::lock_guard lock(mutex_);
    std::map<std::string, std::string> all(extras_.begin(), extras_.end());
    for (auto& [number, value] : values_) all["$" + std::to_string(number)] = printed(grblSetting(number)->kind, value);
    return all;
}

void GrblSim::setSetting(const std::string& key, const std::string& value) {
    std::lock_guard lock(mutex_);
    const int number = keyNumber(key);
    if (const GrblSetting* grbl = grblSetting(number)) {
        double v = asStored(std::strtod(value.c_str(), nullptr));
        values_[number] = grbl->kind == Kind::Byte ? byteOf(v) : grbl->kind == Kind::Flag ? (byteOf(v) != 0) : v;
        return;
    }
    for (auto& [k, v] : extras_)
        if (k == key) {
            v = value;
            return;
        }
    extras_.emplace_back(key, value);
    std::sort(extras_.begin(), extras_.end(), [](auto& a, auto& b) { return keyNumber(a.first) < keyNumber(b.first); });
}

void GrblSim::reset() {
    {
        std::lock_guard lock(mutex_);
        resetWanted_ = true;
    }
    char b = 1;
    [[maybe_unused]] auto ignored = ::write(wakeWrite_, &b, 1);
}

int GrblSim::resets() const {
    std::lock_guard lock(mutex_);
    return resets_;
}

void GrblSim::setError(const std::string& key, int error) {
    std::lock_guard lock(mutex_);
    if (error == 0)
        options_.errors.erase(key);
    else
        options_.errors[key] = error;
}

void GrblSim::setSilent(bool silent) {
    std::lock_guard lock(mutex_);
    options_.silent = silent;
}

void GrblSim::setJoined(bool joined) {
    std::lock_guard lock(mutex_);
    options_.joined = joined;
}

std::string GrblSim::wifiName() const {
    std::lock_guard lock(mutex_);
    return wifiName_;
}

std::string GrblSim::realtimeCommands() const {
    std::lock_guard lock(mutex_);
    return realtime_;
}

bool GrblSim::held() const {
    std::lock_guard lock(mutex_);
    return hold_;
}

void GrblSim::hangUp() {
    {
        std::lock_guard lock(mutex_);
        if (hungUp_) return;
        hungUp_ = true;
    }
    // The board thread closes the master itself, so it never polls a closed number.
    char b = 1;
    [[maybe_unused]] auto ignored = ::write(wakeWrite_, &b, 1);
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(5), [&] { return pty_.masterFd() < 0 || stopping_; });
}

void GrblSim::run() {
    std::string pending;
    std::string sent;  // the line as it came, real-time characters included
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> bootEnds;  // starting after a reset: deaf until then
    for (;;) {
        bool resetNow = false;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            if (hungUp_ && pty_.masterFd() >= 0) {
                pty_.closeMaster();
                changed_.notify_all();
            }
            resetNow = std::exchange(resetWanted_, false);
        }
        const int master = pty_.masterFd();
        if (resetNow && master >= 0) {
            pending.clear();
            sent.clear();
            bootEnds = Clock::now();
        }
        if (bootEnds && Clock::now() >= *bootEnds) {
            // Whatever came while starting is lost; then the banner.
            char drain[1024];
            while (master >= 0 && ::read(master, drain, sizeof drain) > 0) {
            }
            bootEnds.reset();
            pending.clear();
            sent.clear();
            std::string text;
            {
                std::lock_guard lock(mutex_);
                text = powerUpText();
                if (options_.silent) text.clear();
            }
            answer(text);
            continue;
        }
        int timeout = -1;
        if (bootEnds)
            timeout = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(*bootEnds - Clock::now()).count() + 1);
        pollfd fds[3] = {{bootEnds ? -1 : master, POLLIN, 0}, {wakeRead_, POLLIN, 0}, {openWatch_, POLLIN, 0}};
        int n = ::poll(fds, 3, timeout);  // a closed master (-1) is skipped by poll
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) {
            char drain[64];
            while (::read(wakeRead_, drain, sizeof drain) > 0) {
            }
            continue;
        }
        if (fds[2].revents) {
            // The host opened the port: boards whose reset follows the port start anew.
            char events[4096];
            while (::read(openWatch_, events, sizeof events) > 0) {
            }
            pending.clear();
            sent.clear();
            bootEnds = Clock::now() + options_.bootTime;
            continue;
        }
        if (master < 0 || bootEnds) continue;
        if (!(fds[0].revents & POLLIN)) {
            // POLLHUP without data: nobody has the port open right now; wait a little.
            if (fds[0].revents) ::poll(nullptr, 0, 10);
            continue;
        }
        char buffer[1024];
        ssize_t got = ::read(master, buffer, sizeof buffer);
        if (got <= 0) continue;
        takeInput(buffer, static_cast<std::size_t>(got), pending, sent);
    }
}

void GrblSim::takeInput(const char* bytes, std::size_t size, std::string& pending, std::string& sent) {
    for (std::size_t i = 0; i < size; ++i) {
        const char c = bytes[i];
        if (c == kReset) {
            // A soft reset: the line so far and the rest of this read are dropped.
            std::string text;
            {
                std::lock_guard lock(mutex_);
                text = startText();
                if (options_.silent) text.clear();
            }
            pending.clear();
            sent.clear();
            answer(text);
            return;
        }
        if (c == '?' || c == '!' || c == '~') {
            // Real time: acted on at once and picked out of the line it came in.
            std::string report;
            {
                std::lock_guard lock(mutex_);
                realtime_ += c;
                if (c == '!') hold_ = true;
                if (c == '~') hold_ = false;
                if (c == '?' && !options_.silent) report = statusReport();
            }
            if (!report.empty()) answer(report);
            sent += c;
            continue;
        }
        if (c != '\n') {
            pending += c;
            sent += c;
            continue;
        }
        std::string line = pending;
        pending.clear();
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string raw = sent;
        sent.clear();
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        if (handleLine(line, raw)) {
            // Storing made the board deaf: the rest of what had arrived is lost.
            std::lock_guard lock(mutex_);
            dropped_ += size - i - 1 + pending.size();
            pending.clear();
            sent.clear();
            return;
        }
    }
}

std::string GrblSim::powerUpText() {
    std::string text;
    if (fresh_) {
        // Grbl 1.1h finds no settings, restores and stores its defaults, lists them.
        fresh_ = false;
        text = "error:7\r\n" + listSettings();
    }
    return text + startText();
}

std::string GrblSim::startText() {
    ++resets_;
    hold_ = false;
    alarm_ = values_[22] != 0;
    const bool fluid = options_.firmware == GrblSimOptions::Firmware::FluidNC;
    std::string text = std::string("\r\n") + (fluid ? kFluidBanner : kBanner) + "\r\n";
    if (alarm_) text += "[MSG:'$H'|'$X' to unlock]\r\n";
    return text;
}

std::string GrblSim::fluidConfig() {
    return "board: None\n"
           "name: Lumaret laser\n"
           "meta: \n"
           "stepping:\n"
           "  engine: RMT\n"
           "  idle_ms: 250\n"
           "  pulse_us: 4\n"
           "axes:\n"
           "  x:\n"
           "    steps_per_mm: 80.000\n"
           "    max_rate_mm_per_min: 6000.000\n"
           "    acceleration_mm_per_sec2: 500.000\n"
           "    max_travel_mm: 400.000\n"
           "  y:\n"
           "    steps_per_mm: 80.000\n"
           "    max_rate_mm_per_min: 6000.000\n"
           "    acceleration_mm_per_sec2: 500.000\n"
           "    max_travel_mm: 400.000\n"
           "laser:\n"
           "  pwm_hz: 5000\n"
           "  output_pin: gpio.2\n"
           "  speed_map: 0=0.000% 1000=100.000%\n";
}

bool GrblSim::fluidListsSetting(int number) {
    // Reports, laser mode and spindle range, and the axes' rates, travel and steps.
    return (number >= 10 && number <= 13) || (number >= 20 && number <= 22) || number == 30 || number == 32 ||
           number >= 100;
}

std::string GrblSim::statusReport() const {
    return std::string("<") + (alarm_ ? "Alarm" : hold_ ? "Hold:0" : "Idle") + "|MPos:0.000,0.000,0.000|FS:0,0>\r\n";
}

std::string GrblSim::listSettings() const {
    std::vector<std::pair<int, std::string>> lines;
    for (auto& [number, value] : values_)
        if (options_.firmware == GrblSimOptions::Firmware::Grbl || fluidListsSetting(number))
            lines.emplace_back(number, "$" + std::to_string(number) + "=" + printed(grblSetting(number)->kind, value));
    for (auto& [key, value] : extras_) lines.emplace_back(keyNumber(key), key + "=" + value);
    std::stable_sort(lines.begin(), lines.end(), [](auto& a, auto& b) { return a.first < b.first; });
    std::string text;
    for (auto& [number, line] : lines) text += line + "\r\n";
    return text;
}

int GrblSim::store(const std::string& name, const std::string& value) {
    // The order of Grbl's own checks: the setting's number, "=", the value, nothing after.
    std::size_t at = 0;
    double parameter = 0;
    if (!readFloat(name, at, parameter)) return 2;
    if (at != name.size()) return 3;
    at = 0;
    double v = 0;
    if (!readFloat(value, at, v)) return 2;
    if (at != value.size() || parameter > 255) return 3;
    if (v < 0) return 4;
    const int number = static_cast<int>(parameter);
    const std::string key = "$" + std::to_string(number);
    for (auto& [k, stored] : extras_)
        if (k == key) {
            stored = value;
            return 0;
        }
    const GrblSetting* grbl = grblSetting(number);
    if (!grbl) return 3;
    v = asStored(v);
    const double whole = byteOf(v);
    switch (number) {
        case 0:
            if (whole < 3) return 6;
            break;
        case 20:
            if (whole != 0 && values_[22] == 0) return 10;
            break;
        case 22:
            if (whole == 0) values_[20] = 0;  // soft limits need homing
            break;
        default:
            break;
    }
    values_[number] = grbl->kind == Kind::Byte ? whole : grbl->kind == Kind::Flag ? (whole != 0) : v;
    return 0;
}

bool GrblSim::handleLine(const std::string& line, const std::string& raw) {
    std::chrono::milliseconds storeDelay{0};
    std::string reply;
    {
        std::lock_guard lock(mutex_);
        received_.push_back(raw);
        changed_.notify_all();
        if (options_.hangUpOn.nth > 0 && raw == options_.hangUpOn.line &&
            ++hangUpMatches_ == options_.hangUpOn.nth) {
            // Gone before answering: the loop closes the master next, nothing more is read.
            hungUp_ = true;
            return true;
        }
        if (options_.silent) return false;
        reply = answerLine(line, storeDelay);
    }
    if (storeDelay.count() > 0) {
        // Storing: the board does not listen, whatever arrives meanwhile is lost.
        std::this_thread::sleep_for(storeDelay);
        const int master = pty_.masterFd();
        if (master >= 0) {
            char buffer[1024];
            ssize_t got;
            while ((got = ::read(master, buffer, sizeof buffer)) > 0) {
                std::lock_guard lock(mutex_);
                dropped_ += static_cast<std::size_t>(got);
            }
        }
    }
    answer(reply);
    return storeDelay.count() > 0;
}

std::string GrblSim::answerLine(const std::string& raw, std::chrono::milliseconds& storeDelay) {
    // The Wi-Fi commands are the ESP32 firmware's, taken before Grbl's line handling.
    if (startsWith(raw, "[ESP")) return espAnswer(raw, storeDelay);
    // Grbl's line: blanks, control characters and real-time commands out, letters raised.
    std::string line;
    for (char c : raw) {
        if (static_cast<unsigned char>(c) <= ' ' || c == '?' || c == '!' || c == '~' ||
            static_cast<unsigned char>(c) > 127)
            continue;
        line += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    if (line.size() > 79) return "error:11\r\n";
    if (line.empty()) return "ok\r\n";
    if (line[0] != '$') return alarm_ ? "error:9\r\n" : "ok\r\n";
    const bool fluid = options_.firmware == GrblSimOptions::Firmware::FluidNC;
    if (line == "$$") return listSettings() + "ok\r\n";
    if (line == "$I") {
        if (fluid) return "[VER:3.7 FluidNC v3.7.8:]\r\n[OPT:PHS]\r\n[MSG: Machine: Lumaret laser]\r\nok\r\n";
        return "[VER:1.1h.20190825:" + buildInfo_ + "]\r\n[OPT:V,15,128]\r\nok\r\n";
    }
    if (startsWith(line, "$I=") && !fluid) {
        buildInfo_ = line.substr(3);
        return "ok\r\n";
    }
    if (fluid && (line == "$CD" || line == "$CONFIG/DUMP")) {
        std::string text;
        const std::string yaml = fluidConfig();
        for (char c : yaml) text += c == '\n' ? std::string("\r\n") : std::string(1, c);
        return text + "ok\r\n";
    }
    if (line == "$") return "[HLP:$$ $# $G $I $N $x=val $Nx=line $J=line $SLP $C $X $H ~ ! ? ctrl-x]\r\nok\r\n";
    if (line == "$X") {
        if (!alarm_) return "ok\r\n";
        alarm_ = false;
        return "[MSG:Caution: Unlocked]\r\nok\r\n";
    }
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos || (line[1] < '0' || line[1] > '9')) return "ok\r\n";  // other "$" commands
    const std::string key = line.substr(0, eq);
    // Its numbers are views of config.yaml: none is stored.
    if (fluid) return "error:3\r\n";
    if (auto forced = options_.errors.find(key); forced != options_.errors.end())
        return "error:" + std::to_string(forced->second) + "\r\n";
    const int status = store(line.substr(1, eq - 1), line.substr(eq + 1));
    if (status != 0) return "error:" + std::to_string(status) + "\r\n";
    storeDelay = options_.storeDelay;
    return "ok\r\n";
}

std::string GrblSim::espAnswer(const std::string& line, std::chrono::milliseconds& storeDelay) {
    if (!options_.espCommands) return "error:1\r\n";
    const std::string command = line.substr(0, 8);  // "[ESPnnn]"
    if (auto error = options_.errors.find(command); error != options_.errors.end())
        return "error:" + std::to_string(error->second) + "\r\n";
    if (command == "[ESP111]")
        return std::string(options_.joined ? options_.stationAddress : kAccessPointAddress) + "\r\nok\r\n";
    if (command == "[ESP100]") wifiName_ = line.substr(8);
    // A value is a setting the firmware stores; switching the radio ([ESP115]) is not.
    if (line.size() > 8 && command != "[ESP115]") storeDelay = options_.storeDelay;
    return "ok\r\n";
}

void GrblSim::answer(const std::string& text) {
    if (text.empty()) return;
    std::string bytes;
    std::size_t chunk = 0;
    std::chrono::milliseconds pause{0};
    {
        std::lock_guard lock(mutex_);
        chunk = options_.chunkSize;
        pause = options_.chunkPause;
        if (options_.highBytes) {
            // Line noise before and inside the answer.
            for (char c : text) {
                if (c == '\n') bytes += "\xff\xfe";
                bytes += c;
            }
            bytes = "\x80\xc3" + bytes;
        } else {
            bytes = text;
        }
    }
    const int master = pty_.masterFd();
    if (master < 0) return;
    std::size_t step = chunk == 0 ? bytes.size() : chunk;
    for (std::size_t at = 0; at < bytes.size(); at += step) {
        std::size_t n = std::min(step, bytes.size() - at);
        std::size_t done = 0;
        while (done < n) {
            ssize_t put = ::write(master, bytes.data() + at + done, n - done);
            if (put > 0) {
                done += static_cast<std::size_t>(put);
            } else if (put < 0 && (errno == EAGAIN || errno == EINTR)) {
                ::poll(nullptr, 0, 1);
            } else {
                return;
            }
        }
        if (chunk != 0 && pause.count() > 0) std::this_thread::sleep_for(pause);
    }
}

}  // namespace lumaret::sim
