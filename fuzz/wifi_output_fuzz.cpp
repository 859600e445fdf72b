// What netsh, nmcli, networksetup and security print, read by the Wi-Fi readers. The
// input is split into the outputs of the programs a reader starts, in turn.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "boardlink/wifi_credentials.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lumaret;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)parseNetshInterfaces(text);
    (void)parseNetshKey(text);
    (void)parseNmcliActiveWifi(text);
    (void)parseWifiDevice(text);
    (void)parseAirportNetwork(text);

    // Outputs separated by a form feed; a program past the last one is not installed.
    std::vector<std::string> outputs;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\f', start);
        if (end == std::string_view::npos) end = text.size();
        outputs.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    for (auto reader : {readWifiWithNetsh, readWifiWithNmcli, readWifiWithNetworksetup}) {
        std::size_t next = 0;
        reader([&](const std::vector<std::string>&) {
            ProgramRun run;
            if (next < outputs.size()) {
                run.started = true;
                run.exitCode = 0;
                run.output = outputs[next++];
            }
            return run;
        });
    }
    return 0;
}
