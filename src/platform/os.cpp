#include "platform/os.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "platform/utf8_path.h"

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace lumaret {

unsigned long processId() {
#ifdef _WIN32
    return static_cast<unsigned long>(::_getpid());
#else
    return static_cast<unsigned long>(::getpid());
#endif
}

std::string homeFolder() {
#ifdef _WIN32
    // The narrow environment is in the ANSI code page; a Chinese user folder needs the wide one.
    const wchar_t* home = ::_wgetenv(L"USERPROFILE");
    return home ? utf8FromPath(fs::path(home)) : "";
#else
    const char* home = std::getenv("HOME");
    return home ? home : "";
#endif
}

std::string userConfigFolder() {
#ifdef _WIN32
    const wchar_t* appData = ::_wgetenv(L"APPDATA");
    if (!appData || !*appData) return "";
    return utf8FromPath(fs::path(appData) / L"Lumaret");
#elif defined(__APPLE__)
    const std::string home = homeFolder();
    return home.empty() ? "" : home + "/Library/Application Support/Lumaret";
#else
    // A relative XDG_CONFIG_HOME is to be ignored, as the base-directory rules say.
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/lumaret";
    const std::string home = homeFolder();
    return home.empty() ? "" : home + "/.config/lumaret";
#endif
}

std::string userDataFolder() {
#ifdef _WIN32
    const wchar_t* appData = ::_wgetenv(L"LOCALAPPDATA");
    if (!appData || !*appData) appData = ::_wgetenv(L"APPDATA");
    if (!appData || !*appData) return "";
    return utf8FromPath(fs::path(appData) / L"Lumaret");
#elif defined(__APPLE__)
    return userConfigFolder();
#else
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/lumaret";
    const std::string home = homeFolder();
    return home.empty() ? "" : home + "/.local/share/lumaret";
#endif
}

bool folderAcceptsNewFiles(const std::string& dir) {
    std::error_code ec;
    if (!fs::is_directory(pathFromUtf8(dir), ec)) return false;
    const fs::path probe =
        pathFromUtf8(dir) / (".lumaret-write-probe-" + std::to_string(processId()));
    std::FILE* f = openFileUtf8(utf8FromPath(probe), "wx");
    if (!f) {
        // A probe left behind by an earlier process of the same id: taking it away
        // needs the same right as creating one.
        return errno == EEXIST && fs::remove(probe, ec);
    }
    std::fclose(f);
    fs::remove(probe, ec);
    return true;
}

bool pathExists(const std::string& path) {
    std::error_code ec;
    return fs::exists(pathFromUtf8(path), ec);
}

bool samePath(const std::string& a, const std::string& b) {
    std::error_code ea, eb;
    const fs::path pa = fs::weakly_canonical(pathFromUtf8(a), ea);
    const fs::path pb = fs::weakly_canonical(pathFromUtf8(b), eb);
    return !ea && !eb && pa == pb;
}

std::string chooserStartFolder(const std::string& pathText) {
    std::error_code ec;
    if (!pathText.empty()) {
        const fs::path p = pathFromUtf8(pathText);
        if (fs::is_directory(p, ec)) return pathText;
        if (fs::exists(p, ec)) {
            const fs::path parent = fs::absolute(p, ec).parent_path();
            if (!ec) return utf8FromPath(parent);
        }
    }
    return homeFolder();
}

std::string ownProgramFile() {
#ifdef _WIN32
    std::wstring self(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
        if (n == 0) return "";
        if (n < self.size()) {
            self.resize(n);
            return utf8FromPath(fs::path(self));
        }
        self.resize(self.size() * 2);
    }
#else
    std::error_code ec;
    const auto self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? "" : utf8FromPath(self);
#endif
}

std::string runningProgramPath(const char* argv0) {
#ifdef _WIN32
    // The narrow argv is in the ANSI code page, which cannot spell every folder (a
    // Chinese user name); the system's own wide name of the program can.
    if (std::string self = ownProgramFile(); !self.empty()) return self;
#endif
    std::string program = argv0 ? argv0 : "";
    // Started through PATH the first argument has no folder; the real file then tells
    // where the resource folder is.
    if (pathFromUtf8(program).parent_path().empty()) {
        if (std::string self = ownProgramFile(); !self.empty()) program = self;
    }
    return program;
}

std::string localTimeText(const char* format) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    char text[64];
    const std::size_t length = std::strftime(text, sizeof text, format, &local);
    return std::string(text, length);
}

}  // namespace lumaret
