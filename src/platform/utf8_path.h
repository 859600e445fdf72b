#pragma once
// Paths travel through the toolkit as UTF-8 text (wx hands them over that way). The
// narrow file calls of the Windows C runtime and of std::filesystem read such text in
// the ANSI code page, which cannot hold e.g. a Chinese user folder, so every path
// goes to and comes from the system through these. On POSIX a path is its bytes: they
// pass through unchanged and are never checked for being UTF-8.

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lumaret {

std::filesystem::path pathFromUtf8(std::string_view utf8);
std::string utf8FromPath(const std::filesystem::path& path);

// std::fopen for a UTF-8 path; sets errno and returns null on failure. "x" (fail when
// the file exists) works on every C runtime, including Windows' msvcrt.
std::FILE* openFileUtf8(const std::string& utf8, const char* mode);

#ifdef _WIN32
// UTF-8 text to and from the system's wide (UTF-16) strings.
std::wstring wideFromUtf8(std::string_view utf8);
std::string utf8FromWide(std::wstring_view wide);
#endif

// The program's arguments as UTF-8: on Windows from the wide command line, since the
// narrow argv is in the ANSI code page.
std::vector<std::string> utf8Arguments(int argc, char** argv);

}  // namespace lumaret
