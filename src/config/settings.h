#pragma once
// settings.ini in the resource folder: lines of key=value, '#' starts a comment.

#include <string>

namespace lumaret {

struct Settings {
    bool fullLauncher = false;  // launcher=full shows every tool
    std::string docsUrl = "https://docs.orvane.com/lumaret/";
};

// Reads <resource folder>/settings.ini; a missing file or unknown keys give defaults.
Settings loadSettings();
Settings parseSettings(const std::string& text);

}  // namespace lumaret
