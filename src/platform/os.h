#pragma once
// The small operating-system calls several layers need, in one place so that the
// per-platform branches are written once. Paths are UTF-8 text (see utf8_path.h).

#include <string>

namespace lumaret {

unsigned long processId();

// The user's home folder (HOME, USERPROFILE on Windows); empty when unknown.
std::string homeFolder();

// The user's configuration folder for this program, whether or not it exists yet:
// $XDG_CONFIG_HOME/lumaret (~/.config/lumaret when unset), %APPDATA%\Lumaret on
// Windows, ~/Library/Application Support/Lumaret on macOS. Empty when unknown.
std::string userConfigFolder();

// The user's data folder for this program (files it keeps for the user, such as
// backups), whether or not it exists yet: $XDG_DATA_HOME/lumaret (~/.local/share/lumaret
// when unset), %LOCALAPPDATA%\Lumaret on Windows, the configuration folder on macOS.
// Empty when unknown.
std::string userDataFolder();

// Whether a new file can be created in `dir` right now, found by creating (and
// removing) one: permission bits do not tell (root, read-only mounts, Windows ACLs).
bool folderAcceptsNewFiles(const std::string& dir);

// False also when the path cannot be looked at.
bool pathExists(const std::string& path);

// Whether both names lead to the same file (links and ".." resolved); false when
// either cannot be resolved.
bool samePath(const std::string& a, const std::string& b);

// Where a file chooser starts for the text of a path field: the folder it names, the
// folder of the file it names, else the user's home folder.
std::string chooserStartFolder(const std::string& pathText);

// The running program's own file as the system knows it (links resolved on Linux);
// empty where the system cannot tell.
std::string ownProgramFile();

// The running program's path: the system's name of it where the first argument
// cannot tell (Windows' narrow argv, a start through PATH), else `argv0`.
std::string runningProgramPath(const char* argv0);

// The local time now, written by strftime's `format`.
std::string localTimeText(const char* format);

}  // namespace lumaret
