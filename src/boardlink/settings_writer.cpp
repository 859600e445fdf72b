#include "boardlink/settings_writer.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "boardlink/grbl_errors.h"

namespace lumaret {
namespace {

enum class Sent { Ok, Refused, Stopped };

// The decimals of a value's text ("80.123": 3, "12": 0).
std::size_t decimalsOf(std::string_view text) {
    text = trimmedValue(text);
    const std::size_t point = text.find('.');
    return point == std::string_view::npos ? 0 : text.size() - point - 1;
}

// The board prints a decimal setting with a fixed number of decimals (Grbl: three): a
// value written with more is held when it rounds to what the board prints. A setting
// printed without decimals keeps only its whole part, which is compared as it is.
bool heldRounded(std::string_view wrote, std::string_view holds) {
    const std::size_t places = decimalsOf(holds);
    if (places == 0 || decimalsOf(wrote) <= places) return false;
    const std::optional<double> w = readNumber(wrote);
    const std::optional<double> h = readNumber(holds);
    if (!w || !h) return false;
    const double half = 0.5 * std::pow(10.0, -static_cast<double>(places));
    // A hair over half a unit: the board keeps single-precision floats.
    return std::fabs(*w - *h) <= half * (1 + 1e-6) + 1e-9 * std::fabs(*h);
}

}  // namespace

WriteOutcome writeSettings(const std::vector<WriteStep>& steps, const SendLine& send, AckWaiter& waiter,
                           std::chrono::milliseconds answerTimeout) {
    WriteOutcome outcome;
    // Sends one line and waits for its answer; a stop fills in the outcome.
    auto sendOne = [&](const WriteStep& step, int& error) {
        waiter.arm();
        try {
            if (!send(step.line)) {
                outcome.kind = WriteOutcome::Kind::LinkClosed;
                return Sent::Stopped;
            }
        } catch (const std::exception& e) {
            outcome.detail = e.what();
            outcome.kind = WriteOutcome::Kind::SendFailed;
            return Sent::Stopped;
        }
        std::optional<GrblAnswer> answer = waiter.wait(answerTimeout);
        if (!answer) {
            outcome.kind = waiter.cancelled() ? WriteOutcome::Kind::LinkClosed : WriteOutcome::Kind::NoAnswer;
            return Sent::Stopped;
        }
        error = answer->error;
        return answer->ok ? Sent::Ok : Sent::Refused;
    };

    std::vector<std::size_t> refused;  // step indices, in order
    std::vector<int> errors(steps.size(), 0);
    auto stop = [&](std::size_t at, std::size_t notSent) {
        outcome.key = steps[at].key;
        outcome.notSent = notSent;
        for (std::size_t i : refused) outcome.refused.push_back({steps[i].key, errors[i]});
        waiter.disarm();
        return outcome;
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        Sent sent = sendOne(steps[i], errors[i]);
        if (sent == Sent::Stopped) return stop(i, steps.size() - i - 1);
        if (sent == Sent::Ok) outcome.written.push_back(steps[i].key);
        if (sent == Sent::Refused) refused.push_back(i);
    }
    // Second try, in order: a setting the firmware refused because of a later one (soft
    // limits before homing) goes through now.
    std::vector<std::size_t> first = std::move(refused);
    refused.clear();
    for (std::size_t n = 0; n < first.size(); ++n) {
        const std::size_t i = first[n];
        Sent sent = sendOne(steps[i], errors[i]);
        if (sent == Sent::Stopped) {
            // The rest were sent once and refused: they stay in the list.
            refused.insert(refused.end(), first.begin() + static_cast<std::ptrdiff_t>(n), first.end());
            return stop(i, 0);
        }
        if (sent == Sent::Ok) outcome.written.push_back(steps[i].key);
        if (sent == Sent::Refused) refused.push_back(i);
    }
    waiter.disarm();
    for (std::size_t i : refused) outcome.refused.push_back({steps[i].key, errors[i]});
    outcome.kind = refused.empty() ? WriteOutcome::Kind::AllOk : WriteOutcome::Kind::Refused;
    return outcome;
}

std::vector<Mismatch> verifyWrite(const std::vector<WriteStep>& steps, const std::vector<std::string>& written,
                                  const std::vector<std::pair<std::string, std::string>>& boardValues,
                                  std::vector<Mismatch>* rounded) {
    std::vector<Mismatch> mismatches;
    for (const std::string& key : written) {
        auto step = std::find_if(steps.begin(), steps.end(), [&](const WriteStep& s) { return s.key == key; });
        if (step == steps.end()) continue;
        // The last report of a key counts, as in a read.
        auto held = std::find_if(boardValues.rbegin(), boardValues.rend(), [&](auto& kv) { return kv.first == key; });
        if (held == boardValues.rend()) {
            mismatches.push_back({key, step->value, std::nullopt});
        } else if (!sameSettingValue(step->value, held->second)) {
            if (heldRounded(step->value, held->second)) {
                if (rounded) rounded->push_back({key, step->value, held->second});
            } else {
                mismatches.push_back({key, step->value, held->second});
            }
        }
    }
    return mismatches;
}

bool writeSucceeded(const WriteOutcome& outcome, const WriteCheck& check) {
    return outcome.kind == WriteOutcome::Kind::AllOk && check.readBack && check.mismatches.empty();
}

Message describeMismatches(const std::vector<Mismatch>& mismatches) {
    Message message;
    if (mismatches.empty()) return message;
    message.push_back({"控制板保存的值与写入的不同：", true});
    for (const Mismatch& m : mismatches) {
        message.push_back({"\n" + m.key + ": ", false});
        message.push_back({"写入 ", true});
        message.push_back({m.wrote, false});
        if (m.holds) {
            message.push_back({"，控制板保存为 ", true});
            message.push_back({*m.holds, false});
        } else {
            message.push_back({"，控制板已没有这个参数", true});
        }
    }
    return message;
}

Message describeRounded(const std::vector<Mismatch>& rounded) {
    Message message;
    if (rounded.empty()) return message;
    message.push_back({"控制板按它的精度保存了这些值：", true});
    for (const Mismatch& m : rounded) {
        message.push_back({"\n" + m.key + ": ", false});
        message.push_back({"写入 ", true});
        message.push_back({m.wrote, false});
        message.push_back({"，控制板保存为 ", true});
        message.push_back({m.holds.value_or(""), false});
    }
    return message;
}

Message describeAbsent(const std::vector<std::string>& absent) {
    Message message;
    if (absent.empty()) return message;
    message.push_back({"控制板没有这些参数，没有写入：", true});
    for (const std::string& key : absent) message.push_back({" " + key, false});
    return message;
}

namespace {

void appendLines(Message& message, const Message& more) {
    if (more.empty()) return;
    if (!message.empty()) message.push_back({"\n", false});
    message.insert(message.end(), more.begin(), more.end());
}

Message describeSend(const WriteOutcome& outcome);

// The refused settings with their errors, on lines after what the message says so far.
void appendRefusals(Message& message, const WriteOutcome& outcome) {
    if (outcome.refused.empty()) return;
    if (outcome.kind != WriteOutcome::Kind::Refused) message.push_back({"\n", false});
    message.push_back({"下列参数被控制板拒绝：", true});
    for (const Refusal& r : outcome.refused) {
        message.push_back({"\n" + r.key + " " + (r.error >= 0 ? "error:" + std::to_string(r.error) : "error"), false});
        std::string meaning = grblErrorMeaning(r.error);
        if (!meaning.empty()) {
            message.push_back({" (", false});
            message.push_back({meaning, true});
            message.push_back({")", false});
        }
    }
}

}  // namespace

Message describeWriteOutcome(const WriteOutcome& outcome, const WriteCheck& check) {
    Message message;
    if (outcome.kind == WriteOutcome::Kind::AllOk) {
        if (writeSucceeded(outcome, check))
            message = {{"写入成功", true}};
        else if (!check.readBack)
            message = {{"写入失败：写入后无法读回控制板的参数，无法确认。", true}};
        else
            message = {{"写入失败：", true}};
    } else {
        message = describeSend(outcome);
    }
    appendLines(message, describeMismatches(check.mismatches));
    appendLines(message, describeRounded(check.rounded));
    appendLines(message, describeAbsent(check.absent));
    return message;
}

namespace {

Message describeSend(const WriteOutcome& outcome) {
    using Kind = WriteOutcome::Kind;
    switch (outcome.kind) {
        case Kind::AllOk:
            return {};
        case Kind::SendFailed:
        case Kind::LinkClosed: {
            // Cut off: what the board took, and where it stopped.
            Message message{{"写入失败：", true}, {"连接在写入这个参数时中断：", true}, {" " + outcome.key, false}};
            if (!outcome.written.empty()) {
                message.push_back({"\n", false});
                message.push_back({"已写入的参数：", true});
                std::string keys;
                for (const std::string& key : outcome.written) keys += " " + key;
                message.push_back({keys, false});
            }
            if (outcome.notSent > 0) {
                message.push_back({"\n", false});
                message.push_back({"其后的参数没有发送。", true});
            }
            appendRefusals(message, outcome);
            return message;
        }
        case Kind::Refused:
        case Kind::NoAnswer:
            break;
    }
    Message message{{"写入失败：", true}};
    if (outcome.kind == Kind::NoAnswer) {
        message.push_back({outcome.key, false});
        message.push_back({" 控制板没有应答。", true});
        if (outcome.notSent > 0) {
            message.push_back({"\n", false});
            message.push_back({"其后的参数没有发送。", true});
        }
    }
    appendRefusals(message, outcome);
    if (outcome.kind == Kind::Refused && !outcome.written.empty()) {
        message.push_back({"\n", false});
        message.push_back({"其余参数已写入。", true});
    }
    return message;
}

}  // namespace

}  // namespace lumaret
