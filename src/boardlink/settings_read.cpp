#include "boardlink/settings_read.h"

#include <condition_variable>
#include <mutex>

#include "boardlink/board_link.h"
#include "serial/serial_error.h"

namespace lumaret {

void SettingsReadWatch::start(Clock::time_point now, std::size_t bytesSeen) {
    tries_ = 1;
    seen_ = bytesSeen;
    heard_ = asked_ = now;
}

SettingsReadWatch::Step SettingsReadWatch::tick(Clock::time_point now, std::size_t bytesSeen) {
    if (bytesSeen != seen_) {
        seen_ = bytesSeen;
        heard_ = now;
    }
    if (now - heard_ >= kSilence || now - asked_ >= kTryLimit) return next(now);
    return Step::Wait;
}

SettingsReadWatch::Step SettingsReadWatch::banner(Clock::time_point now) { return next(now); }

SettingsReadWatch::Step SettingsReadWatch::next(Clock::time_point now) {
    if (tries_ >= kTries) return Step::GiveUp;
    ++tries_;
    heard_ = asked_ = now;
    return Step::AskAgain;
}

// What the reader thread hands over to the waiting command.
struct SettingsSession::Shared {
    SettingsCollector collector;
    AckWaiter waiter;
    ReplyCollector reply;
    std::optional<ReplyCollector::Reply> replied;
    int replyResets = 0;
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<SettingsAnswer> answer;
    int banners = 0;
    int incompletes = 0;
    bool restored = false;
    std::size_t bytes = 0;  // every byte received, answer or not
    std::optional<std::string> ended;  // the reader ended by itself: why
    bool asked = false;  // a request is out whose answer read() has not taken yet
};

SettingsSession::SettingsSession(const std::string& portName, bool askSettings) : shared_(std::make_shared<Shared>()) {
    link_ = std::make_unique<BoardLink>([shared = shared_](const std::string& chunk) {
        SettingsCollector::Fed fed = shared->collector.feed(chunk);
        shared->waiter.feed(chunk);
        if (ReplyCollector::Fed r = shared->reply.feed(chunk); r.reply || r.reset) {
            std::lock_guard lock(shared->mutex);
            if (r.reply) shared->replied = std::move(r.reply);
            if (r.reset) ++shared->replyResets;
        }
        {
            std::lock_guard lock(shared->mutex);
            shared->bytes += chunk.size();
        }
        shared->changed.notify_all();
        if (!fed.answer && !fed.reset && !fed.restored && !fed.incomplete) return;
        std::lock_guard lock(shared->mutex);
        if (fed.answer) shared->answer = std::move(fed.answer);
        if (fed.reset) ++shared->banners;
        if (fed.incomplete) ++shared->incompletes;
        if (fed.restored) shared->restored = true;
        shared->changed.notify_all();
    }, [shared = shared_](std::uint64_t, const std::string& reason) {
        {
            std::lock_guard lock(shared->mutex);
            shared->ended = reason;
        }
        shared->changed.notify_all();
        shared->waiter.cancel();  // a write waiting for an answer ends now
    });
    // Only what arrives after our own request can answer it: the connect drops what
    // waited, and the collector listens from the request on.
    link_->connect(portName, "");
    if (!askSettings) return;
    shared_->collector.setActive(true);
    shared_->asked = true;
    link_->sendData("$$\n");
}

bool SettingsSession::restoredDefaults() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->restored;
}

SettingsSession::~SettingsSession() {
    shared_->waiter.cancel();
    link_->disconnect();
}

std::optional<SettingsAnswer> SettingsSession::read() {
    std::unique_lock lock(shared_->mutex);
    // The connect asked already; ask now only when that answer was taken.
    if (!shared_->asked) {
        shared_->asked = true;
        shared_->collector.setActive(true);
        lock.unlock();
        link_->sendData("$$\n");
        lock.lock();
    }
    SettingsReadWatch watch;
    watch.start(SettingsReadWatch::Clock::now(), shared_->collector.bytesSeen());
    int banners = shared_->banners;
    int incompletes = shared_->incompletes;
    lastIncomplete_ = false;
    for (;;) {
        if (!shared_->answer) shared_->changed.wait_for(lock, std::chrono::milliseconds(100));
        if (shared_->answer) {
            std::optional<SettingsAnswer> answer = std::move(shared_->answer);
            shared_->answer.reset();
            shared_->asked = false;
            // A request asked again may still be answered: let that answer pass first, so
            // its "ok" is not taken for the answer to what is sent next.
            if (watch.tries() > 1) waitForQuiet(lock);
            return answer;
        }
        if (shared_->ended) throw SerialError(SerialError::Kind::Lost, "the board went away: " + *shared_->ended);
        const auto now = SettingsReadWatch::Clock::now();
        SettingsReadWatch::Step step = SettingsReadWatch::Step::Wait;
        if (shared_->incompletes != incompletes) {
            lastIncomplete_ = true;
            step = watch.incomplete(now);
        } else if (shared_->banners != banners) {
            step = watch.banner(now);
        } else {
            step = watch.tick(now, shared_->collector.bytesSeen());
        }
        banners = shared_->banners;
        incompletes = shared_->incompletes;
        if (step == SettingsReadWatch::Step::GiveUp) {
            shared_->collector.setActive(false);
            shared_->asked = false;
            return std::nullopt;
        }
        if (step == SettingsReadWatch::Step::AskAgain) {
            lock.unlock();
            link_->sendData("$$\n");
            lock.lock();
        }
    }
}

void SettingsSession::waitForQuiet(std::unique_lock<std::mutex>& lock) {
    constexpr auto kQuiet = std::chrono::milliseconds(300);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    std::size_t seen = shared_->bytes;
    while (std::chrono::steady_clock::now() < until) {
        shared_->changed.wait_for(lock, kQuiet);
        if (shared_->bytes == seen) return;
        seen = shared_->bytes;
    }
}

WriteOutcome SettingsSession::write(const std::vector<WriteStep>& steps, std::chrono::milliseconds answerTimeout) {
    return writeSettings(
        steps, [this](const std::string& line) { return link_->sendData(line); }, shared_->waiter, answerTimeout);
}

std::optional<ReplyCollector::Reply> SettingsSession::request(const std::string& line,
                                                              std::chrono::milliseconds timeout) {
    std::unique_lock lock(shared_->mutex);
    shared_->replied.reset();
    int resets = shared_->replyResets;
    bool askedAgain = false;
    shared_->reply.start();
    lock.unlock();
    link_->sendData(line);
    lock.lock();
    auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (shared_->replied) {
            std::optional<ReplyCollector::Reply> reply = std::move(shared_->replied);
            shared_->replied.reset();
            return reply;
        }
        if (shared_->ended) throw SerialError(SerialError::Kind::Lost, "the board went away: " + *shared_->ended);
        if (shared_->replyResets != resets && !askedAgain) {
            // The board restarted and lost the request: once more, with a new wait.
            askedAgain = true;
            resets = shared_->replyResets;
            shared_->reply.start();
            lock.unlock();
            link_->sendData(line);
            lock.lock();
            until = std::chrono::steady_clock::now() + timeout;
        }
        if (std::chrono::steady_clock::now() >= until) {
            shared_->reply.stop();
            return std::nullopt;
        }
        shared_->changed.wait_for(lock, std::chrono::milliseconds(100));
    }
}

}  // namespace lumaret
