#include "serial/port_open_text.h"

#include <algorithm>

#include "platform/text_key.h"

namespace lumaret {
namespace {

const MessagePiece kHint{"Hint: ", true};
// Long texts as keys of their own, so each is one catalog entry.
const char* const kAskForAccess = textKey("ask the administrator for access to the device, or install the Lumaret package: its device rule gives the logged-in user the usual USB serial adapters.");
const char* const kModemManager = textKey("ModemManager is probing the port: try again in a few seconds, or install the Lumaret package: its device rule keeps ModemManager away from these adapters.");
const char* const kCloseHolder = textKey("close the program that has the port open (a laser sender, a serial monitor) and try again.");
const char* const kNewLogin = textKey(", then log out and back in: a new group counts from the next login.");

std::string holderList(const std::vector<PortHolder>& holders) {
    std::string text;
    for (const PortHolder& h : holders) {
        if (!text.empty()) text += ", ";
        text += h.program + " (PID " + std::to_string(h.pid) + ")";
    }
    return text;
}

bool probedByModemManager(const std::vector<PortHolder>& holders) {
    return std::any_of(holders.begin(), holders.end(), [](const PortHolder& h) { return h.program == "ModemManager"; });
}

}  // namespace

std::string joinGroupCommand(const std::string& group) {
#if defined(__APPLE__)
    return "sudo dseditgroup -o edit -a \"$USER\" -t user " + group;
#else
    return "sudo usermod -aG " + group + " \"$USER\"";
#endif
}

PortOpenText describeOpenFailure(const PortOpenFailure& f) {
    PortOpenText text;
    switch (f.cause) {
        case PortOpenFailure::Cause::Denied: {
            text.reason = {{"No permission to open ", true}, {f.port, false}};
            // Joining root's group (or one known only by number) is no advice to give.
            const bool joinable = !f.group.empty() && f.group != "root" && f.group != "wheel" &&
                                  !std::all_of(f.group.begin(), f.group.end(), [](char c) { return c >= '0' && c <= '9'; });
            if (!f.group.empty()) {
                text.reason.push_back({": the device belongs to the group ", true});
                text.reason.push_back({f.group, false});
            }
            if (joinable) {
                text.hint = {kHint, {"join the group with ", true}, {joinGroupCommand(f.group), false}, {kNewLogin, true}};
            } else {
                text.hint = {kHint, {kAskForAccess, true}};
            }
            break;
        }
        case PortOpenFailure::Cause::Busy: {
            std::string port = f.port;
            if (!f.description.empty()) port += " (" + f.description + ")";
            text.reason = {{"The port ", true}, {port, false}};
            if (f.holders.empty()) {
                text.reason.push_back({" is in use by another program", true});
            } else {
                text.reason.push_back({" is in use by ", true});
                text.reason.push_back({holderList(f.holders), false});
            }
            if (probedByModemManager(f.holders)) {
                text.hint = {kHint, {kModemManager, true}};
            } else {
                text.hint = {kHint, {kCloseHolder, true}};
            }
            break;
        }
        case PortOpenFailure::Cause::Missing:
            text.reason = {{"The port ", true}, {f.port, false}, {" does not exist", true}};
            text.hint = {kHint, {"unplugged? Plug the board in again and choose its port anew.", true}};
            break;
    }
    return text;
}

}  // namespace lumaret
