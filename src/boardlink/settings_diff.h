#pragma once
// The comparison of two sets of settings (two boards, two files, a board and a file):
// what differs, and what one side has that the other lacks. The command line's
// "settings diff" and the window's import preview show the same comparison.

#include <string>
#include <vector>

#include "boardlink/settings_snapshot.h"
#include "boardlink/settings_table.h"

namespace lumaret {

struct SettingDifference {
    std::string key;
    std::string name;  // Grbl's name of the setting (untranslated), empty when unknown
    std::string first;
    std::string second;
};

struct SettingsDiff {
    std::vector<SettingDifference> differ;  // in both, different values (as numbers where both are)
    std::vector<SettingDifference> onlyFirst;   // `second` empty
    std::vector<SettingDifference> onlySecond;  // `first` empty
    bool equal() const { return differ.empty() && onlyFirst.empty() && onlySecond.empty(); }
};

// In the first side's order, then the second's keys it lacks. A key given twice counts
// with its last value, as a read or an import takes it.
SettingsDiff diffSettings(const SettingValues& first, const SettingValues& second);

// The window's preview of an import: a line per setting that would change (key, name,
// board's value, file's value), then the settings the board lacks and those the file
// lacks, each group under its heading.
Message describeImportPreview(const SettingsDiff& boardToFile);

}  // namespace lumaret
