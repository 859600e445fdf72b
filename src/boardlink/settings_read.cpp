#include "boardlink/settings_read.h"

#include <condition_variable>
#include <mutex>

#include "boardlink/board_link.h"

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
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<SettingsAnswer> answer;
    int banners = 0;
    bool asked = false;  // a request is out whose answer read() has not taken yet
};

SettingsSession::SettingsSession(const std::string& portName) : shared_(std::make_shared<Shared>()) {
    link_ = std::make_unique<BoardLink>([shared = shared_](const std::string& chunk) {
        SettingsCollector::Fed fed = shared->collector.feed(chunk);
        shared->waiter.feed(chunk);
        if (!fed.answer && !fed.reset) return;
        std::lock_guard lock(shared->mutex);
        if (fed.answer) shared->answer = std::move(fed.answer);
        if (fed.reset) ++shared->banners;
        shared->changed.notify_all();
    });
    // The first request goes out with the connect, as in the window.
    shared_->collector.setActive(true);
    shared_->asked = true;
    link_->connect(portName, "$$\n");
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
    for (;;) {
        if (!shared_->answer) shared_->changed.wait_for(lock, std::chrono::milliseconds(100));
        if (shared_->answer) {
            std::optional<SettingsAnswer> answer = std::move(shared_->answer);
            shared_->answer.reset();
            shared_->asked = false;
            return answer;
        }
        const auto now = SettingsReadWatch::Clock::now();
        SettingsReadWatch::Step step = shared_->banners != banners ? watch.banner(now)
                                                                   : watch.tick(now, shared_->collector.bytesSeen());
        banners = shared_->banners;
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

WriteOutcome SettingsSession::write(const std::vector<WriteStep>& steps, std::chrono::milliseconds answerTimeout) {
    return writeSettings(
        steps, [this](const std::string& line) { return link_->sendData(line); }, shared_->waiter, answerTimeout);
}

}  // namespace lumaret
