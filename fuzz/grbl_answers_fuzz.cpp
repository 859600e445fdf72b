// What a Grbl board sends while a window waits: the "$$" answer, the address of the
// Wi-Fi board, and the "ok" / "error:N" after each settings line, in chunks as the
// reader thread receives them.
#include <chrono>
#include <cstdint>
#include <string_view>

#include "boardlink/grbl_errors.h"
#include "boardlink/link_answers.h"
#include "boardlink/settings_table.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lumaret;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)parseGrblAnswer(text);
    (void)parseSettingsAnswer(text);

    IpAnswer ip;
    ip.start();
    SettingsCollector settings;
    settings.setActive(true);
    AckWaiter ack;
    ack.arm();
    fuzz::Pieces pieces(data, size);
    while (!pieces.empty()) {
        const std::string_view chunk = pieces.next();
        if (ip.waiting()) (void)ip.feed(chunk);
        if (settings.feed(chunk).answer) settings.setActive(true);  // read again, as the window may
        ack.feed(chunk);
        while (ack.wait(std::chrono::milliseconds(0))) {
        }
    }
    return 0;
}
