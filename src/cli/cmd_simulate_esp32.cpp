#include <cstdio>
#include "cli/commands.h"
namespace lumaret::cli {
int simulateEsp32(const Args&) { std::fputs("not built yet\n", stderr); return 2; }  // PLACEHOLDER: replaced by its owner
}
