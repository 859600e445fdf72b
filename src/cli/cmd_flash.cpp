// lumaret-cli flash / efuse: the flasher entries with the job argument vectors.
#include <cstdio>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "flasher/flasher_tools.h"
#include "serial/serial_error.h"

namespace lumaret::cli {
namespace {

// Takes "--panel N" out of the arguments; the rest go to the entry unchanged.
bool takePanel(Args& args, std::optional<int>& panel) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] != "--panel") continue;
        if (i + 1 >= args.size()) return false;
        try {
            std::size_t used = 0;
            int n = std::stoi(args[i + 1], &used);
            if (used != args[i + 1].size() || n < 0) return false;
            panel = n;
        } catch (const std::exception&) {
            return false;
        }
        args.erase(args.begin() + i, args.begin() + i + 2);
        return true;
    }
    return true;
}

template <typename Entry>
int run(Args args, Entry entry) {
    std::optional<int> panel;
    if (!takePanel(args, panel)) {
        std::fputs("--panel needs a number\n", stderr);
        return kExitUsage;
    }
    // The tool's own lines go to standard output; the error, once, to standard error.
    try {
        entry(args, panel);
        return kExitOk;
    } catch (const SerialError& e) {
        std::fprintf(stderr, "serial error: %s\n", e.what());
        return kExitSerial;
    } catch (const ArgumentError& e) {
        std::fprintf(stderr, "usage error: %s\n", e.what());
        return kExitUsage;
    } catch (const FatalError& e) {
        std::fprintf(stderr, "fatal error: %s\n", e.what());
        return kExitFailed;
    }
}

}  // namespace

int flash(const Args& args) {
    return run(args, [](const Args& a, std::optional<int> panel) { esptoolMain(a, panel.value_or(0)); });
}

int efuse(const Args& args) {
    return run(args, [](const Args& a, std::optional<int> panel) { espefuseMain(a, panel); });
}

}  // namespace lumaret::cli
