#include "boardlink/link_answers.h"

#include "boardlink/grbl_errors.h"
#include "boardlink/wifi_text.h"

namespace lumaret {

void IpAnswer::start() {
    std::lock_guard lock(mutex_);
    tail_.clear();
    lineEndSeen_ = false;
    tailTooLong_ = false;
    waiting_ = true;
}

bool IpAnswer::expire() {
    std::lock_guard lock(mutex_);  // not while a chunk is being looked at
    return waiting_.exchange(false);
}

std::optional<IpReply> IpAnswer::examine(std::string_view piece, bool complete) const {
    if (validateIP(piece)) return IpReply{trimmedAddress(piece), 0};
    if (complete)
        if (auto answer = parseGrblAnswer(piece); answer && !answer->ok) return IpReply{"", answer->error};
    return std::nullopt;
}

std::optional<IpReply> IpAnswer::feed(std::string_view chunk) {
    if (!waiting_) return std::nullopt;
    std::lock_guard lock(mutex_);
    if (!waiting_) return std::nullopt;
    // A "\r" that ended the last chunk may pair with a "\n" that starts this one.
    std::size_t from = tail_.empty() ? 0 : tail_.size() - 1;
    tail_ += chunk;
    std::optional<IpReply> reply;
    std::size_t start = 0;
    for (std::size_t end; !reply && (end = tail_.find("\r\n", from)) != std::string::npos; start = from = end + 2) {
        lineEndSeen_ = true;
        if (!tailTooLong_) reply = examine(std::string_view(tail_).substr(start, end - start), true);
        tailTooLong_ = false;
    }
    if (!reply) {
        tail_.erase(0, start);
        if (tail_.size() > kLongestPiece) {
            tailTooLong_ = true;
            tail_.erase(0, tail_.size() - 1);  // keep a last "\r"
        }
        // The last piece counts once its line end has begun (see findIpAddress).
        if (lineEndSeen_ && !tailTooLong_ && !tail_.empty() && tail_.back() == '\r') reply = examine(tail_, false);
    }
    if (reply) waiting_ = false;
    return reply;
}

namespace {

// Appends `c` to a line being collected, unless the line outgrew `limit`: then it is
// dropped and the rest of it skipped.
void addToLine(std::string& line, bool& overlong, char c, std::size_t limit) {
    if (overlong) return;
    if (line.size() >= limit) {
        line.clear();
        overlong = true;
        return;
    }
    line += c;
}

}  // namespace

SettingsCollector::Fed SettingsCollector::feed(std::string_view chunk) {
    Fed fed;
    if (!active_) return fed;
    bytesSeen_ += chunk.size();
    std::lock_guard lock(mutex_);
    for (std::size_t at = 0; at < chunk.size() && !fed.answer;) {
        std::size_t nl = chunk.find('\n', at);
        std::string_view piece = chunk.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
        at = nl == std::string_view::npos ? chunk.size() : nl + 1;
        if (!overlong_ && partial_.size() + piece.size() > kMaxLine) {
            partial_.clear();
            overlong_ = true;
        }
        if (!overlong_) partial_.append(piece);
        if (nl == std::string_view::npos) break;
        if (!overlong_) takeLine(partial_, fed);
        partial_.clear();
        overlong_ = false;
    }
    // "ok" without its line end yet still ends the answer.
    if (!fed.answer && !overlong_ && classifyAnswerLine(partial_).kind == AnswerLine::Kind::Ok) {
        partial_.clear();
        takeLine("ok", fed);
    }
    return fed;
}

void SettingsCollector::takeLine(std::string_view line, Fed& fed) {
    AnswerLine parsed = classifyAnswerLine(line);
    // Grbl's "settings read failed": at start-up it restores the defaults, lists them
    // and prints its banner. None of that answers our request, which the start lost.
    constexpr int kSettingsReadFailed = 7;
    if (parsed.kind == AnswerLine::Kind::Error && parsed.error == kSettingsReadFailed) {
        values_.clear();
        where_.clear();
        startingUp_ = true;
        fed.restored = true;
        return;
    }
    if (startingUp_ && parsed.kind != AnswerLine::Kind::Banner) return;
    switch (parsed.kind) {
        case AnswerLine::Kind::Setting: {
            // A key that came before is replaced where it stands: the later one wins.
            auto same = where_.find(parsed.key);
            if (same != where_.end()) {
                values_[same->second].second = std::move(parsed.value);
            } else if (values_.size() < kMaxSettings) {
                where_.emplace(parsed.key, values_.size());
                values_.emplace_back(std::move(parsed.key), std::move(parsed.value));
            }
            break;
        }
        case AnswerLine::Kind::Ok:
            // Every Grbl report starts with "$0": without it this is not our answer whole.
            if (where_.find("$0") == where_.end()) {
                values_.clear();
                where_.clear();
                fed.incomplete = true;
                break;
            }
            [[fallthrough]];
        case AnswerLine::Kind::Error: {
            SettingsAnswer answer;
            answer.complete = true;
            if (parsed.kind == AnswerLine::Kind::Error) answer.error = parsed.error;
            answer.values.swap(values_);
            where_.clear();
            active_ = false;
            partial_.clear();
            fed.answer = std::move(answer);
            break;
        }
        case AnswerLine::Kind::Banner:
            values_.clear();
            where_.clear();
            startingUp_ = false;
            fed.reset = true;
            break;
        case AnswerLine::Kind::Other:
            break;
    }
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
            addToLine(partial_, overlong_, c, SettingsCollector::kMaxLine);
            continue;
        }
        if (!overlong_) {
            if (auto answer = parseGrblAnswer(partial_)) {
                answers_.push_back(*answer);
                added = true;
            }
        }
        partial_.clear();
        overlong_ = false;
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

void ReplyCollector::start() {
    std::lock_guard lock(mutex_);
    partial_.clear();
    overlong_ = false;
    reply_ = Reply{};
    active_ = true;
}

ReplyCollector::Fed ReplyCollector::feed(std::string_view chunk) {
    Fed fed;
    if (!active_) return fed;
    bytesSeen_ += chunk.size();
    std::lock_guard lock(mutex_);
    for (std::size_t at = 0; at < chunk.size() && active_;) {
        const std::size_t nl = chunk.find('\n', at);
        const std::string_view piece = chunk.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
        at = nl == std::string_view::npos ? chunk.size() : nl + 1;
        if (!overlong_ && partial_.size() + piece.size() > kMaxLine) {
            partial_.clear();
            overlong_ = true;
            reply_.truncated = true;
        }
        if (!overlong_) partial_.append(piece);
        if (nl == std::string_view::npos) break;
        std::string line = std::move(partial_);
        partial_.clear();
        const bool skipped = overlong_;
        overlong_ = false;
        if (skipped) continue;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const AnswerLine parsed = classifyAnswerLine(line);
        if (parsed.kind == AnswerLine::Kind::Banner) {
            reply_ = Reply{};
            fed.reset = true;
            continue;
        }
        if (parsed.kind == AnswerLine::Kind::Ok || parsed.kind == AnswerLine::Kind::Error) {
            if (parsed.kind == AnswerLine::Kind::Error) reply_.error = parsed.error;
            fed.reply = std::move(reply_);
            reply_ = Reply{};
            active_ = false;
            break;
        }
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        if (reply_.lines.size() < kMaxLines)
            reply_.lines.push_back(std::move(line));
        else
            reply_.truncated = true;
    }
    return fed;
}

}  // namespace lumaret
