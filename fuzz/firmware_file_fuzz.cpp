// Firmware files as anyone may hand them to the flasher, the windows or image-info: the
// first byte picks where the file goes (0x0, 0x1000, 0x8000, 0x10000), the rest is the
// file. The reader must stay inside the bytes and say why whenever it refuses.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "firmware/firmware_file.h"
#include "flasher/fatal_error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lumaret;
    if (size == 0) return 0;
    static const std::uint32_t kAddresses[] = {0x0, 0x1000, 0x8000, 0x10000};
    const std::uint32_t address = kAddresses[data[0] % 4];
    const std::vector<std::uint8_t> file(data + 1, data + size);
    try {
        const FirmwareFacts facts = inspectFirmware(std::vector<FlashBytes>{{address, file.data(), file.size()}});
        if (facts.ok() != facts.reason.empty()) std::abort();
        for (const EspImage& image : facts.apps)
            if (image.sound() && image.end() > address + file.size()) std::abort();
        if (facts.bootloader && facts.bootloader->sound() && facts.bootloader->end() > address + file.size())
            std::abort();
        std::vector<std::uint8_t> flash(address, 0xFF);
        flash.insert(flash.end(), file.begin(), file.end());
        const BootReport boot = bootReport(flash);
        if (boot.text.empty()) std::abort();
    } catch (const FatalError&) {
        // Only the digest providers may fail, and they must say so as the flasher's error.
    }
    return 0;
}
