#pragma once
// What the windows say about a chosen firmware file, from the one firmware check: the
// message box of a file that start refuses, and the one line that tells what a file is.

#include <string>

#include <wx/string.h>

#include "factory/firmware_check.h"

namespace lumaret {

// The message box text of a refused file (translated head, the reader's own words).
wxString firmwareRefusal(const FirmwareCheck& check, const std::string& path, const std::string& flashSize);

// "Grbl_ESP32 · 1.3a · 2026-05-01 · IDF v4.4 · merged, 1.2 MB"; for a file without an
// application description only the layout and size; for a refused one the reason.
wxString firmwareSummary(const FirmwareCheck& check);

}  // namespace lumaret
