#include "config/settings.h"

#include <fstream>
#include <sstream>

#include "config/resources.h"
#include "platform/utf8_path.h"

namespace lumaret {
namespace {

std::string trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

}  // namespace

Settings parseSettings(const std::string& text) {
    Settings settings;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        line = trim(line);
        if (line.empty() || line.front() == '#') continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = trim(line.substr(0, eq));
        const std::string value = trim(line.substr(eq + 1));
        if (key == "launcher") settings.fullLauncher = (value == "full");
        else if (key == "docs_url" && !value.empty()) settings.docsUrl = value;
    }
    return settings;
}

Settings loadSettings() {
    std::ifstream in(pathFromUtf8(resourceFile("settings.ini")), std::ios::binary);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return parseSettings(text.str());
}

}  // namespace lumaret
