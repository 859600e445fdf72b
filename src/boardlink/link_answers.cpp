#include "boardlink/link_answers.h"

#include "boardlink/wifi_text.h"

namespace lumaret {

void IpAnswer::start() {
    std::lock_guard lock(mutex_);
    collected_.clear();
    waiting_ = true;
}

std::optional<std::string> IpAnswer::feed(std::string_view chunk) {
    if (!waiting_) return std::nullopt;
    std::lock_guard lock(mutex_);
    collected_ += chunk;
    auto ip = findIpAddress(collected_);
    if (ip) waiting_ = false;
    return ip;
}

std::optional<SettingsAnswer> SettingsCollector::feed(std::string_view chunk) {
    if (!active_) return std::nullopt;
    std::lock_guard lock(mutex_);
    collected_ += chunk;
    SettingsAnswer answer = parseSettingsAnswer(collected_);
    if (!answer.complete) return std::nullopt;
    active_ = false;
    collected_.clear();
    return answer;
}

void AckWaiter::arm() {
    std::lock_guard lock(mutex_);
    armed_ = true;
    cancelled_ = false;
    partial_.clear();
    answers_.clear();
}

void AckWaiter::disarm() {
    std::lock_guard lock(mutex_);
    armed_ = false;
    partial_.clear();
    answers_.clear();
}

void AckWaiter::cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    changed_.notify_all();
}

void AckWaiter::feed(std::string_view chunk) {
    std::lock_guard lock(mutex_);
    if (!armed_) return;
    bool added = false;
    for (char c : chunk) {
        if (c != '\n') {
            partial_ += c;
            continue;
        }
        if (auto answer = parseGrblAnswer(partial_)) {
            answers_.push_back(*answer);
            added = true;
        }
        partial_.clear();
    }
    if (added) changed_.notify_all();
}

std::optional<GrblAnswer> AckWaiter::wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return cancelled_ || !answers_.empty(); });
    if (cancelled_ || answers_.empty()) return std::nullopt;
    GrblAnswer answer = answers_.front();
    answers_.pop_front();
    return answer;
}

bool AckWaiter::cancelled() {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

}  // namespace lumaret
