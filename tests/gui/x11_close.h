#pragma once
// Asks a window of another program to close, as a window manager's close box does
// (WM_DELETE_WINDOW), by its title and the process that shows it (other tests may
// show windows of the same title on the same display). False when none is found.
// `display` names another X server than the test's own (":5"); empty: the test's.
#include <string>
#include <sys/types.h>

namespace lumaret::test {
bool closeWindowByTitle(const std::string& title, pid_t pid, const std::string& display = {});
bool windowWithTitleExists(const std::string& title, pid_t pid, const std::string& display = {});
}  // namespace lumaret::test
