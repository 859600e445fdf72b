#include "factory/firmware_check.h"

#include <cstdio>

#include "flasher/esp32_chip.h"
#include "flasher/firmware_images.h"
#include "flasher/md5.h"
#include "platform/utf8_path.h"

namespace lumaret {

FirmwareCheck checkFirmware(const std::string& path, const std::string& flashSize) {
    FirmwareCheck check;
    check.name = utf8FromPath(pathFromUtf8(path).filename());
    std::vector<FirmwareImage> images;
    try {
        const auto bytes = readFirmwareFile(path);
        check.size = bytes.size();
        check.md5 = md5Hex(bytes);
    } catch (const FatalError& e) {
        check.problem = FirmwareCheck::Problem::Unreadable;
        check.detail = e.what();
        return check;
    }
    try {
        images = loadFirmwareImages({{0, path}});
    } catch (const FatalError& e) {
        check.problem = FirmwareCheck::Problem::Malformed;
        check.detail = e.what();
        return check;
    }
    bool anyData = false;
    for (const auto& image : images) {
        anyData = anyData || !image.data.empty();
        if (!image.data.empty() && image.end() > check.end) check.end = image.end();
    }
    if (!anyData) {
        check.problem = FirmwareCheck::Problem::Empty;
        return check;
    }
    const std::uint32_t limit = esp32::flashSizeBytes(flashSize).value_or(16u << 20);
    if (check.end > limit) {
        check.problem = FirmwareCheck::Problem::TooLarge;
        return check;
    }
    // The board boots the image at 0x0 only when it starts with the magic byte; a file
    // that places nothing there (a data partition of a HEX file) is not checked for it.
    for (const auto& image : images)
        if (image.address == 0 && !image.data.empty() && image.data[0] != kImageMagic) {
            check.problem = FirmwareCheck::Problem::NotAnImage;
            return check;
        }
    return check;
}

std::string firmwareProblemLine(const FirmwareCheck& check, const std::string& path, const std::string& flashSize) {
    using P = FirmwareCheck::Problem;
    switch (check.problem) {
        case P::None: return {};
        case P::Unreadable:
        case P::Malformed: return "firmware refused: " + check.detail;
        case P::Empty: return "firmware refused: " + path + " holds no data";
        case P::TooLarge:
            return "firmware refused: " + path + " reaches 0x" + [&] {
                char text[24];
                std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(check.end));
                return std::string(text);
            }() + ", beyond a flash of " + flashSize;
        case P::NotAnImage:
            return "firmware refused: " + path + " does not start with the ESP32 image byte 0xE9 (not a firmware image)";
    }
    return {};
}

}  // namespace lumaret
