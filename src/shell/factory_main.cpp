// lumaret-factory: the factory window on its own; closing it ends the program. It
// shares the toolkit's resource folder and start-up (shell/app_ui.cpp).
#include <cstdio>
#include <cstdlib>

#include "shell/app_ui.h"
#include "output/output.h"
#include "frames/factory_frame.h"

int main(int argc, char** argv) {
    const int status = lumaret::runProgram("lumaret-factory", argc, argv, [] { return new lumaret::ESPFactoryFrame(); });
    // Flash workers are detached and may still run; end without tearing down statics.
    lumaret::endProcess(status);
}
