#include "serial/usb_sockets.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/utf8_path.h"

namespace lumaret {
namespace {

namespace fs = std::filesystem;

// A link's device, resolved; nullopt when the link or its device is gone.
std::optional<std::string> deviceBehind(const fs::path& link) {
    std::error_code ec;
    const fs::path device = fs::canonical(link, ec);
    if (ec || !fs::exists(device, ec) || ec) return std::nullopt;
    return utf8FromPath(device);
}

}  // namespace

std::string usbSocketFolder() {
    if (const char* folder = std::getenv("LUMARET_SERIAL_BY_PATH"); folder && *folder) return folder;
#ifdef __linux__
    return "/dev/serial/by-path";
#else
    return {};
#endif
}

std::vector<std::string> usbSocketNames() {
    std::vector<std::string> names;
    const std::string folder = usbSocketFolder();
    if (folder.empty()) return names;
    std::error_code ec;
    for (fs::directory_iterator it(pathFromUtf8(folder), ec), end; !ec && it != end; it.increment(ec))
        if (deviceBehind(it->path())) names.push_back(utf8FromPath(it->path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<std::string> usbSocketPort(const std::string& socket) {
    if (socket.empty()) return std::nullopt;
    const fs::path given = pathFromUtf8(socket);
    if (given.has_parent_path()) return deviceBehind(given);
    const std::string folder = usbSocketFolder();
    if (folder.empty()) return std::nullopt;
    return deviceBehind(pathFromUtf8(folder) / given);
}

std::optional<std::string> usbSocketOf(const std::string& port) {
    std::error_code ec;
    const fs::path device = fs::canonical(pathFromUtf8(port), ec);
    if (ec) return std::nullopt;
    for (const auto& name : usbSocketNames())
        if (const auto behind = usbSocketPort(name); behind && pathFromUtf8(*behind) == device) return name;
    return std::nullopt;
}

}  // namespace lumaret
