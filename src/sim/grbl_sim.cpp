#include "sim/grbl_sim.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace lumaret::sim {
namespace {

bool startsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

bool isNumber(const std::string& s) {
    if (s.empty()) return false;
    std::size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
    bool digit = false;
    bool dot = false;
    for (; i < s.size(); ++i) {
        if (s[i] >= '0' && s[i] <= '9') {
            digit = true;
        } else if (s[i] == '.' && !dot) {
            dot = true;
        } else if (s[i] != ' ') {
            return false;
        }
    }
    return digit;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> GrblSim::defaultSettings() {
    // A typical laser engraver; $32 and $140 are settings the toolkit's table lacks.
    return {
        {"$0", "10"},        {"$1", "25"},        {"$2", "0"},         {"$3", "2"},        {"$4", "0"},
        {"$5", "0"},         {"$6", "0"},         {"$10", "1"},        {"$11", "0.010"},   {"$12", "0.002"},
        {"$13", "0"},        {"$20", "0"},        {"$21", "0"},        {"$22", "0"},       {"$23", "0"},
        {"$24", "25.000"},   {"$25", "500.000"},  {"$26", "250"},      {"$27", "1.000"},   {"$28", "1000"},
        {"$30", "1000"},     {"$31", "0"},        {"$32", "1"},        {"$100", "80.000"}, {"$101", "80.000"},
        {"$102", "80.000"},  {"$110", "6000.000"}, {"$111", "6000.000"}, {"$112", "500.000"}, {"$120", "500.000"},
        {"$121", "500.000"}, {"$122", "10.000"},  {"$130", "400.000"}, {"$131", "400.000"}, {"$132", "200.000"},
        {"$140", "0"},
    };
}

GrblSim::GrblSim(GrblSimOptions options) : options_(std::move(options)), settings_(defaultSettings()) {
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
    return {settings_.begin(), settings_.end()};
}

void GrblSim::setSetting(const std::string& key, const std::string& value) {
    std::lock_guard lock(mutex_);
    for (auto& [k, v] : settings_)
        if (k == key) {
            v = value;
            return;
        }
    settings_.emplace_back(key, value);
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
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            if (hungUp_ && pty_.masterFd() >= 0) {
                pty_.closeMaster();
                changed_.notify_all();
            }
        }
        const int master = pty_.masterFd();
        pollfd fds[2] = {{master, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        int n = ::poll(fds, 2, -1);  // a closed master (-1) is skipped by poll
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
        if (master < 0) continue;
        if (!(fds[0].revents & POLLIN)) {
            // POLLHUP without data: nobody has the port open right now; wait a little.
            if (fds[0].revents) ::poll(nullptr, 0, 10);
            continue;
        }
        char buffer[1024];
        ssize_t got = ::read(master, buffer, sizeof buffer);
        if (got <= 0) continue;
        pending.append(buffer, static_cast<std::size_t>(got));
        std::size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (handleLine(line)) {
                std::lock_guard lock(mutex_);
                dropped_ += pending.size();
                pending.clear();
            }
        }
    }
}

bool GrblSim::handleLine(const std::string& line) {
    std::chrono::milliseconds storeDelay{0};
    std::string reply;
    {
        std::lock_guard lock(mutex_);
        received_.push_back(line);
        changed_.notify_all();
        if (options_.silent) return false;
        if (line == "?") {
            reply = "<Idle|MPos:0.000,0.000,0.000|FS:0,0>\r\nok\r\n";
        } else if (line == "$$") {
            for (auto& [k, v] : settings_) reply += k + "=" + v + "\r\n";
            reply += "ok\r\n";
        } else if (startsWith(line, "$") && line.find('=') != std::string::npos) {
            std::string key = line.substr(0, line.find('='));
            std::string value = line.substr(line.find('=') + 1);
            auto known = std::find_if(settings_.begin(), settings_.end(), [&](auto& kv) { return kv.first == key; });
            auto error = options_.errors.find(key);
            if (error != options_.errors.end()) {
                reply = "error:" + std::to_string(error->second) + "\r\n";
            } else if (known == settings_.end()) {
                reply = "error:3\r\n";
            } else if (!isNumber(value)) {
                reply = "error:2\r\n";
            } else {
                known->second = value;
                storeDelay = options_.storeDelay;
                reply = "ok\r\n";
            }
        } else if (startsWith(line, "[ESP")) {
            reply = espAnswer(line, storeDelay);
        } else {
            reply = "ok\r\n";
        }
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
