// lumaret: the toolkit. Start-up lives in app/app_ui.cpp.
#include <cstdio>
#include <cstdlib>

#include "app/app_ui.h"

int main(int argc, char** argv) {
    const int status = lumaret::runToolkit(argc, argv);
    // Flash workers and serial readers are detached and may still run; end the process
    // without tearing down statics under them.
    std::fflush(nullptr);
    std::_Exit(status);
}
