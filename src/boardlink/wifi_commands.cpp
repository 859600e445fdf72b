#include "boardlink/wifi_commands.h"

#include <exception>

#include "boardlink/grbl_errors.h"
#include "platform/text_key.h"

namespace lumaret {
namespace {

constexpr const char* kNotSupported = textKey("控制板的固件不认识WiFi设置命令（[ESP…]），不能在这里设置WiFi");

// "... [ESP101], answering error:2 (Missing or badly formatted number)".
Message refusal(const char* lead, const std::string& command, int error) {
    Message message{{lead, true}, {command, false}, {"，回答 ", true}};
    message.push_back({error >= 0 ? "error:" + std::to_string(error) : "error", false});
    if (std::string meaning = grblErrorMeaning(error); !meaning.empty()) {
        message.push_back({" (", false});
        message.push_back({meaning, true});
        message.push_back({")", false});
    }
    return message;
}

}  // namespace

std::vector<WifiCommand> wifiJoinCommands(std::string_view name, std::string_view password) {
    return {
        {"[ESP100]", "[ESP100]" + std::string(name) + "\n"},
        {"[ESP101]", "[ESP101]" + std::string(password) + "\n"},
        {"[ESP110]", "[ESP110]STA\n"},
        {"[ESP131]", "[ESP131]8080\n"},
        {"[ESP115]", "[ESP115]ON\n", true},
    };
}

bool isUnknownCommandError(int error) { return error == 1 || error == 20; }

WifiSendOutcome sendWifiCommands(const std::vector<WifiCommand>& commands, const SendLine& send, AckWaiter& waiter,
                                 const WifiTimeouts& timeouts) {
    WifiSendOutcome outcome;
    auto fail = [&](WifiSendOutcome::Kind kind, const WifiCommand& command) {
        outcome.kind = kind;
        outcome.command = command.command;
        waiter.disarm();
        return outcome;
    };
    for (std::size_t i = 0; i < commands.size(); ++i) {
        const WifiCommand& command = commands[i];
        waiter.arm();
        try {
            if (!send(command.line)) return fail(WifiSendOutcome::Kind::Stopped, command);
        } catch (const std::exception& e) {
            outcome.detail = e.what();
            return fail(WifiSendOutcome::Kind::SendFailed, command);
        }
        auto answer = waiter.wait(command.radioOn ? timeouts.radioOn : timeouts.answer);
        if (!answer)
            return fail(waiter.cancelled() ? WifiSendOutcome::Kind::Stopped : WifiSendOutcome::Kind::NoAnswer, command);
        if (!answer->ok) {
            outcome.error = answer->error;
            // Only the first line can tell: a later refusal is about its value.
            const bool unknown = i == 0 && isUnknownCommandError(answer->error);
            return fail(unknown ? WifiSendOutcome::Kind::NotSupported : WifiSendOutcome::Kind::Refused, command);
        }
    }
    waiter.disarm();
    return outcome;
}

std::optional<Message> describeWifiSendOutcome(const WifiSendOutcome& outcome) {
    using Kind = WifiSendOutcome::Kind;
    switch (outcome.kind) {
        case Kind::AllOk:
        case Kind::SendFailed:
        case Kind::Stopped:
            return std::nullopt;
        case Kind::NotSupported:
            return Message{{kNotSupported, true}};
        case Kind::Refused:
            return refusal(textKey("WiFi设置失败，控制板拒绝了命令 "), outcome.command, outcome.error);
        case Kind::NoAnswer:
            return Message{{"WiFi设置失败，控制板没有回答命令 ", true}, {outcome.command, false}};
    }
    return std::nullopt;
}

Message describeIpFailure(std::optional<int> refusalError) {
    if (!refusalError) return {{"获取IP失败，控制板在限定时间内没有发来IP地址", true}};
    if (isUnknownCommandError(*refusalError)) return {{kNotSupported, true}};
    return refusal(textKey("获取IP失败，控制板拒绝了命令 "), "[ESP111]", *refusalError);
}

}  // namespace lumaret
