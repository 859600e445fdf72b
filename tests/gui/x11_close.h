#pragma once
// Asks a window of another program to close, as a window manager's close box does
// (WM_DELETE_WINDOW), by its title. Returns false when no such window is found.
#include <string>

namespace lumaret::test {
bool closeWindowByTitle(const std::string& title);
bool windowWithTitleExists(const std::string& title);
}  // namespace lumaret::test
