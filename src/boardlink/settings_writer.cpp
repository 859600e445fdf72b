#include "boardlink/settings_writer.h"

#include <exception>

#include "boardlink/grbl_errors.h"

namespace lumaret {

WriteOutcome writeOneByOne(const std::vector<WriteStep>& steps, const SendLine& send, AckWaiter& waiter,
                           std::chrono::milliseconds answerTimeout) {
    WriteOutcome outcome;
    outcome.total = steps.size();
    auto fail = [&](WriteOutcome::Kind kind, std::size_t i) {
        outcome.kind = kind;
        outcome.failedIndex = i;
        outcome.key = steps[i].key;
        waiter.disarm();
        return outcome;
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        waiter.arm();
        try {
            if (!send(steps[i].line)) return fail(WriteOutcome::Kind::LinkClosed, i);
        } catch (const std::exception& e) {
            outcome.detail = e.what();
            return fail(WriteOutcome::Kind::SendFailed, i);
        }
        std::optional<GrblAnswer> answer = waiter.wait(answerTimeout);
        if (!answer) return fail(waiter.cancelled() ? WriteOutcome::Kind::LinkClosed : WriteOutcome::Kind::NoAnswer, i);
        if (!answer->ok) {
            outcome.error = answer->error;
            return fail(WriteOutcome::Kind::BoardError, i);
        }
    }
    waiter.disarm();
    return outcome;
}

Message describeWriteOutcome(const WriteOutcome& outcome) {
    using Kind = WriteOutcome::Kind;
    switch (outcome.kind) {
        case Kind::AllOk:
            return {{"写入成功", true}};
        case Kind::SendFailed:
        case Kind::LinkClosed:
            return {{"写入失败", true}};
        case Kind::BoardError:
        case Kind::NoAnswer:
            break;
    }
    Message message{{"写入失败：", true}, {outcome.key, false}};
    if (outcome.kind == Kind::NoAnswer) {
        message.push_back({" 控制板没有应答。", true});
    } else {
        message.push_back({" 被控制板拒绝，", true});
        message.push_back({outcome.error >= 0 ? "error:" + std::to_string(outcome.error) : "error", false});
        std::string meaning = grblErrorMeaning(outcome.error);
        if (!meaning.empty()) {
            message.push_back({" (", false});
            message.push_back({meaning, true});
            message.push_back({")", false});
        }
    }
    if (outcome.failedIndex + 1 < outcome.total) {
        message.push_back({"\n", false});
        message.push_back({"其后的参数没有发送。", true});
    }
    return message;
}

}  // namespace lumaret
