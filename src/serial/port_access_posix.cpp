#include "serial/port_access.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumaret {
namespace {

// `path` with its links resolved; the path itself when that fails.
std::string resolved(const std::string& path) {
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) ? std::string(buffer) : path;
}

std::string linkTarget(const std::string& link) {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// A decimal number that is the whole of `text` (blanks around it allowed), or -1.
long wholeNumber(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\n");
    if (first == std::string::npos) return -1;
    const auto last = text.find_last_not_of(" \t\n");
    const std::string digits = text.substr(first, last - first + 1);
    if (digits.empty() || digits.size() > 9 || !std::all_of(digits.begin(), digits.end(), [](char c) {
            return c >= '0' && c <= '9';
        }))
        return -1;
    return std::strtol(digits.c_str(), nullptr, 10);
}

std::string fileText(const std::string& path, std::size_t limit) {
    std::ifstream in(path, std::ios::binary);
    std::string text;
    if (!in) return text;
    text.resize(limit);
    in.read(text.data(), static_cast<std::streamsize>(limit));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

PortHolder holder(long pid, const std::string& procRoot) {
    std::string name = fileText(procRoot + "/" + std::to_string(pid) + "/comm", 64);
    while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
    return {name.empty() ? "PID " + std::to_string(pid) : name, pid};
}

bool alive(long pid) { return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }

}  // namespace

std::string deviceGroup(const std::string& device) {
    struct stat st {};
    if (::stat(device.c_str(), &st) != 0) return {};
    // Read from /etc/group itself rather than through the name service: the command
    // line is linked statically, where that would need the system's own libraries, and
    // device groups are local ones.
    const std::string number = std::to_string(st.st_gid);
    std::ifstream groups("/etc/group");
    for (std::string line; std::getline(groups, line);) {
        // name:password:gid:members
        const auto first = line.find(':');
        const auto second = first == std::string::npos ? first : line.find(':', first + 1);
        const auto third = second == std::string::npos ? second : line.find(':', second + 1);
        if (third == std::string::npos || first == 0) continue;
        if (line.compare(second + 1, third - second - 1, number) == 0) return line.substr(0, first);
    }
    return number;  // a group without a name still has a number
}

std::vector<PortHolder> portHolders(const std::string& device, const std::string& procRoot) {
    std::vector<PortHolder> holders;
    const std::string target = resolved(device);
    DIR* proc = ::opendir(procRoot.c_str());
    if (!proc) return holders;
    while (const dirent* process = ::readdir(proc)) {
        const long pid = wholeNumber(process->d_name);
        if (pid <= 0) continue;
        const std::string fdDir = procRoot + "/" + process->d_name + "/fd";
        DIR* fds = ::opendir(fdDir.c_str());
        if (!fds) continue;  // another user's process
        bool holds = false;
        while (const dirent* fd = ::readdir(fds)) {
            if (fd->d_name[0] == '.') continue;
            const std::string link = linkTarget(fdDir + "/" + fd->d_name);
            if (!link.empty() && (link == target || link == device)) {
                holds = true;
                break;
            }
        }
        ::closedir(fds);
        if (holds) holders.push_back(holder(pid, procRoot));
    }
    ::closedir(proc);
    std::sort(holders.begin(), holders.end(), [](const PortHolder& a, const PortHolder& b) { return a.pid < b.pid; });
    return holders;
}

std::optional<PortHolder> lockFileHolder(const std::string& device, const std::string& lockDir,
                                         const std::string& procRoot) {
    const std::string path = resolved(device);
    const std::string base = path.substr(path.find_last_of('/') + 1);
    if (base.empty()) return std::nullopt;
    const std::string text = fileText(lockDir + "/LCK.." + base, 64);
    // The PID as ten decimal digits and a line end; old locks hold it as a binary int.
    long pid = wholeNumber(text);
    if (pid < 0 && text.size() == sizeof(int)) {
        int binary = 0;
        std::copy(text.begin(), text.end(), reinterpret_cast<char*>(&binary));
        pid = binary;
    }
    if (!alive(pid)) return std::nullopt;
    return holder(pid, procRoot);
}

std::optional<PortOpenFailure> diagnoseOpenError(const std::string& device, int code, bool lockRefused,
                                                 const std::string& procRoot, const std::string& lockDir) {
    PortOpenFailure failure;
    failure.port = device;
    if (lockRefused ? code == EWOULDBLOCK : code == EBUSY) {
        failure.cause = PortOpenFailure::Cause::Busy;
        failure.holders = portHolders(device, procRoot);
        if (failure.holders.empty())
            if (auto locker = lockFileHolder(device, lockDir, procRoot)) failure.holders.push_back(*locker);
        return failure;
    }
    if (lockRefused) return std::nullopt;
    switch (code) {
        case EACCES:
        case EPERM:
            failure.cause = PortOpenFailure::Cause::Denied;
            failure.group = deviceGroup(device);
            return failure;
        case ENOENT:
        case ENODEV:
        case ENXIO:
            failure.cause = PortOpenFailure::Cause::Missing;
            return failure;
        default: return std::nullopt;
    }
}

}  // namespace lumaret
