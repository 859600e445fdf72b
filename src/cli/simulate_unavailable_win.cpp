// `lumaret-cli simulate` on Windows: the simulated boards live on pseudo-terminals,
// which Windows lacks. Run them on Linux or macOS and reach them through a COM port
// bridge instead.
#include <cstdio>

#include "cli/commands.h"

namespace lumaret::cli {

namespace {
int unavailable(const char* board) {
    std::fprintf(stderr, "simulate %s: simulated boards need pseudo-terminals (Linux or macOS)\n", board);
    return kExitUsage;
}
}  // namespace

int simulateEsp32(const Args&) { return unavailable("esp32"); }
int simulateGrbl(const Args&) { return unavailable("grbl"); }

}  // namespace lumaret::cli
