#include <cstdio>
#include "cli/commands.h"
namespace lumaret::cli {
int ncBounds(const Args&) { std::fputs("not built yet\n", stderr); return 2; }  // PLACEHOLDER: replaced by its owner
}
