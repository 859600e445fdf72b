#pragma once
// The factory line's result log: one CSV line per board whose sequence ended, appended
// to a file that production keeps across runs.

#include <string>

#include "factory/panel_sequence.h"

namespace lumaret {

// Appends `line` to the CSV file at `csvPath` (UTF-8), writing the header first when
// the file is missing or empty, and flushes it. Throws FileError when it cannot.
void appendFactoryLog(const std::string& csvPath, const FactoryLogLine& line);

}  // namespace lumaret
