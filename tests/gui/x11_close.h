#pragma once
// Asks a window of another program to close, as a window manager's close box does
// (WM_DELETE_WINDOW), by its title and the process that shows it (other tests may
// show windows of the same title on the same display). False when none is found.
#include <string>
#include <sys/types.h>

namespace lumaret::test {
bool closeWindowByTitle(const std::string& title, pid_t pid);
bool windowWithTitleExists(const std::string& title, pid_t pid);
}  // namespace lumaret::test
