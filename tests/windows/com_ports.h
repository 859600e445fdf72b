#pragma once
// COM ports of simulated boards for the Windows tests. The boards run natively beside
// Wine on pseudo-terminals that the Wine prefix maps to COM ports; the script that
// starts them passes "role=COMn" pairs, separated by ';', in LUMARET_TEST_COM_PORTS
// (roles: grbl, esp32, esp32-hangup). A test whose port is not given is skipped.
#include <cstdlib>
#include <optional>
#include <string>

namespace lumaret::wintest {

inline std::optional<std::string> comPort(const std::string& role) {
    const char* env = std::getenv("LUMARET_TEST_COM_PORTS");
    if (!env) return std::nullopt;
    std::string all(env);
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t end = all.find(';', start);
        if (end == std::string::npos) end = all.size();
        std::string entry = all.substr(start, end - start);
        std::size_t eq = entry.find('=');
        if (eq != std::string::npos && entry.substr(0, eq) == role && eq + 1 < entry.size())
            return entry.substr(eq + 1);
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace lumaret::wintest
