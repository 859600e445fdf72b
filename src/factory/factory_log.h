#pragma once
// The factory line's result log: one CSV line per board whose sequence ended, appended
// to a file that production keeps across runs.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace lumaret {

// How a board's flash-voltage check ended.
enum class EfuseResult {
    BurnedNow,    // burned to 3.3 V and read back
    AlreadySet,   // the fuses already held 3.3 V
    Refused,      // the fuses hold another voltage or are write-protected: not burned
    Failed,       // no result (no answer, a lost line, an error)
    Interrupted,  // the program ended during the check
};

// How a board's firmware write ended.
enum class WriteResult {
    Finished,     // written and its MD5 read back from the flash
    Already,      // the flash already held this image (its MD5 matched): not written
    Failed,
    NotStarted,   // the check did not allow it, or the run ended before it began
    Skipped,      // an eFuse-only run
    Interrupted,  // the program ended, or the board was unplugged, during the write
};

// The result log's words for them (never translated: scripts read them).
std::string_view logText(EfuseResult result);
std::string_view logText(WriteResult result);

// One board's result, written to the result log when its sequence ends.
struct FactoryLogLine {
    std::string time;           // local time "YYYY-MM-DD HH:MM:SS" when the sequence ended
    int panel = 0;
    std::string port;
    std::string mac;            // "" when no job printed one
    EfuseResult efuse = EfuseResult::Failed;
    std::string firmware;       // file name without folder; "" for an eFuse-only run
    std::uintmax_t firmwareSize = 0;
    std::string firmwareMd5;    // lowercase hex; "" when not written or unreadable
    WriteResult write = WriteResult::NotStarted;
    double seconds = 0;         // from the check's start to the end
    // The firmware's application description; "" when it has none (or eFuse only).
    // After the earlier columns, so their readers keep working.
    std::string project;
    std::string version;
    // Which board it was: the chip's revision ("v3.1"), its flash chip's JEDEC id
    // (manufacturer, type, capacity: "ef4016") and the size that id gives ("4MB"); ""
    // when the board did not get that far.
    std::string chipRevision;
    std::string flashId;
    std::string flashSize;
    // The time of an earlier passed line of the same MAC in this station's log ("" when
    // none): the board was put back on the line.
    std::string passedBefore;

    // Whether the board is good to ship: written (or already holding the image), or in
    // an eFuse-only run, its fuse at 3.3 V. The window's and the CLI's one verdict.
    bool passed() const;

    // The CSV line (no line end); fields with commas, quotes or line ends are quoted.
    std::string csv() const;
    static const char* csvHeader();
};

// Appends `line` to the CSV file at `csvPath` (UTF-8), writing the header first when
// the file is missing or empty, and flushes it. Throws FileError when it cannot.
void appendFactoryLog(const std::string& csvPath, const FactoryLogLine& line);

// The MACs with a passed line in the log at `csvPath`, each with the time of its first
// passed line. Columns are found by the header's names, so logs with fewer or more
// columns read alike; a missing or unreadable file holds none.
std::map<std::string, std::string> readPassedMacs(const std::string& csvPath);

}  // namespace lumaret
