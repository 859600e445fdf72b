#pragma once
// The factory line's result log: one CSV line per board whose sequence ended, appended
// to a file that production keeps across runs.

#include <cstdint>
#include <string>

namespace lumaret {

// One board's result, written to the result log when its sequence ends.
struct FactoryLogLine {
    std::string time;           // local time "YYYY-MM-DD HH:MM:SS" when the sequence ended
    int panel = 0;
    std::string port;
    std::string mac;            // "" when no job printed one
    std::string efuse;          // "burned now", "already 3.3 V", "refused", "failed"
    std::string firmware;       // file name without folder; "" for an eFuse-only run
    std::uintmax_t firmwareSize = 0;
    std::string firmwareMd5;    // lowercase hex; "" when not written or unreadable
    std::string write;          // "finished", "failed", "not started", "skipped" (eFuse only)
    double seconds = 0;         // from the check's start to the end
    // The firmware's application description; "" when it has none (or eFuse only).
    // Last in the line, so readers of the earlier columns keep working.
    std::string project;
    std::string version;

    // The CSV line (no line end); fields with commas, quotes or line ends are quoted.
    std::string csv() const;
    static const char* csvHeader();
};

// Appends `line` to the CSV file at `csvPath` (UTF-8), writing the header first when
// the file is missing or empty, and flushes it. Throws FileError when it cannot.
void appendFactoryLog(const std::string& csvPath, const FactoryLogLine& line);

}  // namespace lumaret
