#include "flasher/flasher_tools.h"

#include <memory>

#include "flasher/flasher_run.h"
#include "flasher/loader_link.h"
#include "serial/serial_port.h"

namespace lumaret {
namespace {

// Runs a job over a fresh serial port and the steady clock. Making the port can only
// fail for want of memory; that too leaves as a FatalError, as everything else would.
template <typename Run>
void overSerialPort(Run run) {
    std::unique_ptr<SerialPort> port;
    try {
        port = std::make_unique<SerialPort>();
    } catch (const std::exception& e) {
        throw FatalError(e.what());
    }
    SerialLink link(*port);
    SteadyClock clock;
    run(link, clock);
}

}  // namespace

void runFlasher(const FlashRequest& request, FlashEventSink& events) {
    overSerialPort([&](LoaderLink& link, Clock& clock) { runFlashRequest(request, events, link, clock); });
}

void esptoolMain(const std::vector<std::string>& argv, int num) {
    overSerialPort([&](LoaderLink& link, Clock& clock) { runWriteOrErase(argv, num, link, clock); });
}

void espefuseMain(const std::vector<std::string>& argv, std::optional<int> num) {
    overSerialPort([&](LoaderLink& link, Clock& clock) { runSetFlashVoltage(argv, num, link, clock); });
}

}  // namespace lumaret
