#include "platform/utf8_path.h"

#include <cerrno>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#include <shellapi.h>
#endif

namespace lumaret {

#ifdef _WIN32

std::wstring wideFromUtf8(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
    return wide;
}

std::string utf8FromWide(std::wstring_view wide) {
    if (wide.empty()) return {};
    const int size =
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), size, nullptr,
                          nullptr);
    return utf8;
}

std::filesystem::path pathFromUtf8(std::string_view utf8) {
    return std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string utf8FromPath(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::FILE* openFileUtf8(const std::string& utf8, const char* mode) {
    std::filesystem::path path;
    try {
        path = pathFromUtf8(utf8);
    } catch (const std::exception&) {
        errno = EINVAL;  // not UTF-8: no file has that name
        return nullptr;
    }
    std::wstring wideMode;
    bool exclusive = false;
    bool update = false;
    bool binary = false;
    for (const char* m = mode; *m; ++m) {
        if (*m == 'x') {
            exclusive = true;  // msvcrt does not know "x": open with O_EXCL instead
            continue;
        }
        update = update || *m == '+';
        binary = binary || *m == 'b';
        wideMode += static_cast<wchar_t>(*m);
    }
    if (!exclusive) return ::_wfopen(path.c_str(), wideMode.c_str());
    const int flags = _O_CREAT | _O_EXCL | _O_TRUNC | (update ? _O_RDWR : _O_WRONLY) | (binary ? _O_BINARY : _O_TEXT);
    const int fd = ::_wopen(path.c_str(), flags, _S_IREAD | _S_IWRITE);
    if (fd < 0) return nullptr;
    std::FILE* file = ::_wfdopen(fd, wideMode.c_str());
    if (!file) {
        const int err = errno;
        ::_close(fd);
        errno = err;
    }
    return file;
}

std::vector<std::string> utf8Arguments(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!wide) return args;
    // The C runtime split the same command line; should it ever disagree, keep its view.
    if (count == argc) {
        try {
            for (int i = 0; i < count; ++i) args[static_cast<std::size_t>(i)] = utf8FromPath(std::filesystem::path(wide[i]));
        } catch (const std::exception&) {
            args.assign(argv, argv + argc);  // a lone surrogate has no UTF-8 form
        }
    }
    ::LocalFree(wide);
    return args;
}

#else

std::filesystem::path pathFromUtf8(std::string_view utf8) { return std::filesystem::path(std::string(utf8)); }

std::string utf8FromPath(const std::filesystem::path& path) { return path.native(); }

std::FILE* openFileUtf8(const std::string& utf8, const char* mode) { return std::fopen(utf8.c_str(), mode); }

std::vector<std::string> utf8Arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

#endif

}  // namespace lumaret
