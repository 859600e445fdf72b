#include "flasher/flasher_tools.h"

namespace lumaret {
// Placeholder until the bootloader client lands.
void esptoolMain(const std::vector<std::string>&, int) { throw FatalError("flasher not built yet"); }
void espefuseMain(const std::vector<std::string>&, std::optional<int>) { throw FatalError("flasher not built yet"); }
}  // namespace lumaret
