// lumaret-cli wifi: the Wi-Fi window's settings and address read-back, for scripts.
// The password comes from the standard input only: a command line is visible to every
// user of the machine (process lists, shell history), and it is never printed.
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "boardlink/board_link.h"
#include "boardlink/grbl_errors.h"
#include "boardlink/link_answers.h"
#include "boardlink/wifi_commands.h"
#include "boardlink/wifi_text.h"
#include "cli/commands.h"
#include "serial/serial_error.h"

namespace lumaret::cli {
namespace {

const char* kWifiUsage =
    "usage: lumaret-cli wifi --port PORT --ssid NAME [--get-ip]\n"
    "       lumaret-cli wifi --port PORT --get-ip\n"
    "--ssid: gives the board the network NAME and the password read from the standard\n"
    "        input (one line; never on the command line) and makes it join as a station.\n"
    "--get-ip: prints the address the board has (exit status 1 when it is the board's\n"
    "        own access-point address: it did not join).\n"
    "Name and password: 1 to 32 printable ASCII characters, without ? ! ~ (the board\n"
    "takes them as commands wherever they come).\n";

constexpr const char* kNotSupported = "the board's firmware does not know the Wi-Fi commands ([ESP...])\n";

// What the reader hands over: the answers to the command lines and the address.
struct Shared {
    AckWaiter waiter;
    IpAnswer ip;
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<IpReply> reply;
    std::optional<std::string> ended;
};

// The refusal of a name or password, in words; nothing when it passes.
std::optional<std::string> checkText(const std::string& text, bool password) {
    const char* what = password ? "the password" : "the name";
    if (text.empty()) return std::string(what) + " is empty";
    const WifiTextCheck check = validateWIFI(text);
    switch (check.kind) {
        case WifiTextCheck::Kind::Ok:
            return std::nullopt;
        case WifiTextCheck::Kind::TooLong:
            return std::string(what) + " is longer than 32 characters";
        case WifiTextCheck::Kind::BadCharacter:
            return std::string(what) + ": character " + std::to_string(check.position) +
                   " is not printable ASCII";
        case WifiTextCheck::Kind::RealtimeCharacter:
            // The password's character is named by its place only.
            if (password)
                return "the password: character " + std::to_string(check.position) +
                       " is one of ? ! ~, which the board takes as commands";
            return std::string("the name: '") + static_cast<char>(check.character) +
                   "' is one of ? ! ~, which the board takes as commands";
    }
    return std::nullopt;
}

std::string errorText(int error) {
    std::string text = error >= 0 ? "error:" + std::to_string(error) : "error";
    if (std::string meaning = grblErrorMeaning(error); !meaning.empty()) text += " (" + meaning + ")";
    return text;
}

// Waits until the board answers a line: it may be starting (boards reset when their
// port opens) and deaf for a moment.
bool wakeBoard(BoardLink& link, Shared& shared) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        shared.waiter.arm();
        link.sendData("\n");
        if (shared.waiter.wait(std::chrono::milliseconds(2000))) {
            shared.waiter.disarm();
            return true;
        }
        if (shared.waiter.cancelled()) break;
    }
    shared.waiter.disarm();
    return false;
}

int sendSettings(BoardLink& link, Shared& shared, const std::string& name, const std::string& password) {
    const WifiSendOutcome outcome = sendWifiCommands(
        wifiJoinCommands(name, password), [&](const std::string& line) { return link.sendData(line); },
        shared.waiter, WifiTimeouts{});
    switch (outcome.kind) {
        case WifiSendOutcome::Kind::AllOk:
            std::printf("the board took the Wi-Fi settings and is joining \"%s\"\n", name.c_str());
            return kExitOk;
        case WifiSendOutcome::Kind::NotSupported:
            std::fputs(kNotSupported, stderr);
            return kExitFailed;
        case WifiSendOutcome::Kind::Refused:
            std::fprintf(stderr, "the board refused %s: %s\n", outcome.command.c_str(), errorText(outcome.error).c_str());
            return kExitFailed;
        case WifiSendOutcome::Kind::NoAnswer:
            std::fprintf(stderr, "the board did not answer %s\n", outcome.command.c_str());
            return kExitFailed;
        case WifiSendOutcome::Kind::SendFailed:
            std::fprintf(stderr, "the port failed while sending %s: %s\n", outcome.command.c_str(),
                         outcome.detail.c_str());
            return kExitSerial;
        case WifiSendOutcome::Kind::Stopped:
            break;
    }
    std::fprintf(stderr, "the board went away while sending %s\n", outcome.command.c_str());
    return kExitSerial;
}

int getAddress(BoardLink& link, Shared& shared) {
    const WifiTimeouts timeouts;
    shared.ip.start();
    if (!link.sendData(std::string(kGetIpLine))) return kExitSerial;
    std::unique_lock lock(shared.mutex);
    shared.changed.wait_for(lock, timeouts.address, [&] { return shared.reply || shared.ended; });
    if (!shared.reply) {
        if (shared.ended) {
            std::fprintf(stderr, "the board went away: %s\n", shared.ended->c_str());
            return kExitSerial;
        }
        std::fprintf(stderr, "the board sent no address within %lld s\n",
                     static_cast<long long>(timeouts.address.count() / 1000));
        return kExitFailed;
    }
    const IpReply reply = *shared.reply;
    if (reply.refused()) {
        if (isUnknownCommandError(reply.error)) {
            std::fputs(kNotSupported, stderr);
        } else {
            std::fprintf(stderr, "the board refused [ESP111]: %s\n", errorText(reply.error).c_str());
        }
        return kExitFailed;
    }
    std::printf("%s\n", reply.address.c_str());
    if (isAccessPointAddress(reply.address)) {
        std::fprintf(stderr, "this is the board's own access-point address: it did not join the network\n");
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace

int wifi(const Args& args) {
    std::string port, name;
    bool getIp = false, haveName = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kWifiUsage, stdout);
            return kExitOk;
        }
        if (a == "--port" && i + 1 < args.size()) {
            port = args[++i];
        } else if (a == "--ssid" && i + 1 < args.size()) {
            name = args[++i];
            haveName = true;
        } else if (a == "--get-ip") {
            getIp = true;
        } else {
            // Never echo the argument: someone may have put the password there.
            std::fprintf(stderr, "unexpected argument #%zu (the password is read from the standard input)\n%s",
                         i + 1, kWifiUsage);
            return kExitUsage;
        }
    }
    if (port.empty() || (!haveName && !getIp)) {
        std::fputs(kWifiUsage, stderr);
        return kExitUsage;
    }
    std::string password;
    if (haveName) {
        if (auto problem = checkText(name, false)) {
            std::fprintf(stderr, "%s\n", problem->c_str());
            return kExitUsage;
        }
        // (read with stdio: the C++ streams would set themselves up at every start of
        // the program, whatever command it runs)
        for (int c; (c = std::fgetc(stdin)) != EOF && c != '\n';) password += static_cast<char>(c);
        if (!password.empty() && password.back() == '\r') password.pop_back();
        if (auto problem = checkText(password, true)) {
            std::fprintf(stderr, "%s (read from the standard input)\n", problem->c_str());
            return kExitUsage;
        }
    }

    auto shared = std::make_shared<Shared>();
    BoardLink link(
        [shared](const std::string& chunk) {
            shared->waiter.feed(chunk);
            if (auto reply = shared->ip.feed(chunk)) {
                std::lock_guard lock(shared->mutex);
                shared->reply = *reply;
                shared->changed.notify_all();
            }
        },
        [shared](std::uint64_t, const std::string& reason) {
            {
                std::lock_guard lock(shared->mutex);
                shared->ended = reason;
            }
            shared->changed.notify_all();
            shared->waiter.cancel();
        });
    try {
        link.connect(port, "");
        if (!wakeBoard(link, *shared)) {
            std::fprintf(stderr, "the board does not answer on %s\n", port.c_str());
            return shared->ended ? kExitSerial : kExitFailed;
        }
        int status = kExitOk;
        if (haveName) status = sendSettings(link, *shared, name, password);
        if (status == kExitOk && getIp) status = getAddress(link, *shared);
        return status;
    } catch (const SerialError& e) {
        printSerialError(e);
        return kExitSerial;
    }
}

}  // namespace lumaret::cli
