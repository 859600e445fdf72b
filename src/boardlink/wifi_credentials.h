#pragma once
// The name and stored password of the Wi-Fi network the PC is connected to, read from
// the system's own tools: netsh on Windows, NetworkManager's nmcli on Linux,
// networksetup and the keychain's security tool on macOS. The password is handed to
// the caller only; it is never written to any output or log.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "boardlink/program_runner.h"

namespace lumaret {

struct WifiCredentials {
    std::string name;
    std::string key;
};

using ProgramRunner = std::function<ProgramRun(const std::vector<std::string>& argv)>;

// netsh: "WLAN show interfaces", then "WLAN show profiles name=<network> key=clear".
// The markers are those of netsh's aligned columns, Chinese and English.
struct NetshInterfaces {
    bool connected = false;
    std::string ssid;  // the last "SSID ... : " line's text
};
NetshInterfaces parseNetshInterfaces(std::string_view output);
std::optional<std::string> parseNetshKey(std::string_view output);
std::optional<WifiCredentials> readWifiWithNetsh(const ProgramRunner& run);

// nmcli: the active Wi-Fi connection, then its SSID and stored key.
std::optional<std::string> parseNmcliActiveWifi(std::string_view output);  // the connection's name
std::optional<WifiCredentials> readWifiWithNmcli(const ProgramRunner& run);

// networksetup: the Wi-Fi device, its current network; security: the keychain's key.
std::optional<std::string> parseWifiDevice(std::string_view listAllHardwarePorts);
std::optional<std::string> parseAirportNetwork(std::string_view getAirportNetwork);
std::optional<WifiCredentials> readWifiWithNetworksetup(const ProgramRunner& run);

// The reader of this platform. Nothing when the tool is missing, the PC is not
// connected, or no key is stored (an open network).
std::optional<WifiCredentials> readLocalWifi(const ProgramRunner& run = [](const std::vector<std::string>& argv) {
    return runProgram(argv);
});

}  // namespace lumaret
