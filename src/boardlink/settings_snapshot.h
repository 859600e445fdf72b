#pragma once
// A board's settings kept with what tells them apart: the JSON twin written beside each
// parameter file (backups and exports) holds the settings, the board's "$I" lines, the
// date, the port and the toolkit's version; and the load of a settings file of either
// form for an import, a write or a comparison.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "boardlink/param_file.h"

namespace lumaret {

using SettingValues = std::vector<std::pair<std::string, std::string>>;  // (key, value) in order

struct SettingsSnapshot {
    std::vector<ParamFileLine> settings;  // key, value, name as shown
    std::vector<std::string> identity;    // the board's answer to "$I", line by line
    std::string date;                     // local time, "2026-12-18T12:34:56+0100"
    std::string port;
    std::string toolkitVersion;
};

// The JSON twin of a parameter file: "Config.nc" -> "Config.json" (a name without an
// extension gets ".json" added).
std::string jsonPathBeside(const std::string& paramPath);

// The current local time in the form the snapshot keeps.
std::string snapshotDate();

namespace SettingsJson {
// The file's text (UTF-8, indented).
std::string format(const SettingsSnapshot& snapshot);
// The text read back; throws FileError-free std::invalid_argument with a reason when
// it is not a settings snapshot (not JSON, no "settings" list, a value of the wrong kind).
SettingsSnapshot parse(std::string_view text);
// Written whole or not at all, as parameter files are; throws FileError.
void write(const std::string& path, const SettingsSnapshot& snapshot);
}  // namespace SettingsJson

// The paths a save wrote.
struct SavedSettings {
    std::string params;
    std::string json;
};

// An export: the parameter file at `path` and its JSON twin beside it. Throws FileError.
SavedSettings saveSettings(const std::string& path, const SettingsSnapshot& snapshot);
// The backup before a write: both files in the backups folder of the user's data
// folder, named by the time. Throws FileError.
SavedSettings backupSettings(const SettingsSnapshot& snapshot);

// A settings file of either form: the JSON twin (its first character past blanks is
// "{"), or parameter file and Grbl lines.
struct LoadedSettings {
    SettingValues values;
    std::vector<UnusedLine> unused;           // parameter form: lines of neither form
    std::optional<SettingsSnapshot> snapshot;  // JSON form
};
// Throws FileError when the file cannot be read, std::invalid_argument when a JSON
// file is not a settings snapshot.
LoadedSettings loadSettingsFile(const std::string& path);

}  // namespace lumaret
