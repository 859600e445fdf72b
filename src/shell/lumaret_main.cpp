// lumaret: the toolkit, launcher first. Start-up lives in shell/app_ui.cpp.
#include <cstdio>
#include <cstdlib>

#include "shell/app_ui.h"
#include "output/output.h"
#include "shell/main_frame.h"

int main(int argc, char** argv) {
    const int status = lumaret::runProgram("lumaret", argc, argv, [] { return new lumaret::MainFrame(); });
    // Flash workers and serial readers are detached and may still run; end the process
    // without tearing down statics under them.
    lumaret::endProcess(status);
}
