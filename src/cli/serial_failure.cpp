// How every subcommand reports a port failure on standard error.
#include <cstdio>

#include "cli/commands.h"
#include "serial/port_open_text.h"

namespace lumaret::cli {

void printSerialError(const SerialError& error, const char* prefix) {
    const PortOpenFailure* why = error.openFailure();
    if (!why) {
        std::fprintf(stderr, "%s%s\n", prefix, error.what());
        return;
    }
    const PortOpenText text = describeOpenFailure(*why);
    std::fprintf(stderr, "%s%s\n", prefix, plainText(text.reason).c_str());
    if (!text.hint.empty()) std::fprintf(stderr, "%s\n", plainText(text.hint).c_str());
}

}  // namespace lumaret::cli
