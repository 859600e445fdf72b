// lumaret-cli flash / efuse: the flasher with the tool's argument syntax, parsed into a
// request; the run's console text is printed on standard output.
#include <cstdio>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "flasher/flasher_tools.h"
#include "serial/serial_error.h"

namespace lumaret::cli {
namespace {

// Takes "--panel N" out of the arguments; the rest are the tool's.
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

// Prints the run's console text, each line as one write to standard output.
class Printer final : public FlashEventSink {
public:
    void report(const FlashEvent& event) override {
        for (const ConsoleWrite& w : consoleWrites(event)) {
            const std::string text = w.text() + (w.endApart ? "\n" : "");
            std::fwrite(text.data(), 1, text.size(), stdout);
        }
        std::fflush(stdout);
    }
};

template <typename Parse>
int run(Args args, Parse parse) {
    std::optional<int> panel;
    if (!takePanel(args, panel)) {
        std::fputs("--panel needs a number\n", stderr);
        return kExitUsage;
    }
    // The tool's own lines go to standard output; the error, once, to standard error.
    try {
        Printer printer;
        runFlasher(parse(args, panel), printer);
        return kExitOk;
    } catch (const SerialError& e) {
        printSerialError(e, "serial error: ");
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
    // Without --panel the lines carry the download window's tag, as they always have.
    return run(args, [](const Args& a, std::optional<int> panel) { return parseFlashArguments(a, panel.value_or(0)); });
}

int efuse(const Args& args) { return run(args, parseEfuseArguments); }

}  // namespace lumaret::cli
