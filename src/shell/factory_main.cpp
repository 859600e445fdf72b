// lumaret-factory: the factory window on its own; closing it ends the program. It
// shares the toolkit's resource folder and start-up (shell/app_ui.cpp).
// `--firmware FILE` chooses the firmware; `--lock` opens the window locked: the firmware,
// baud and flash size cannot be changed until an operator unlocks it.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shell/app_ui.h"
#include "output/output.h"
#include "frames/factory_frame.h"

int main(int argc, char** argv) {
    lumaret::FactoryWindowOptions options;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--lock") == 0) options.locked = true;
        else if (std::strcmp(argv[i], "--firmware") == 0 && i + 1 < argc) options.firmware = argv[++i];
    }
    const int status = lumaret::runProgram("lumaret-factory", argc, argv,
                                           [options] { return new lumaret::ESPFactoryFrame(options); });
    // Flash workers are detached and may still run; end without tearing down statics.
    lumaret::endProcess(status);
}
