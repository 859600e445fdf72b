#include "factory/firmware_check.h"

#include <algorithm>

#include "flasher/esp32_chip.h"
#include "flasher/firmware_images.h"
#include "flasher/intel_hex.h"
#include "flasher/md5.h"
#include "platform/utf8_path.h"
#include "text/printf_text.h"

namespace lumaret {

FirmwareCheck checkFirmware(const std::string& path, const std::string& flashSize) {
    using P = FirmwareCheck::Problem;
    FirmwareCheck check;
    check.name = utf8FromPath(pathFromUtf8(path).filename());
    std::vector<FirmwareImage> images;
    try {
        auto bytes = readFirmwareFile(path);
        check.size = bytes.size();
        check.md5 = md5Hex(bytes);
        if (isIntelHexName(path)) images = loadFirmwareImages({{0, path}});
        else images.push_back({0, std::move(bytes), path});
    } catch (const FatalError& e) {
        check.problem = check.md5.empty() ? P::Unreadable : P::Malformed;
        check.detail = e.what();
        return check;
    }
    check.facts = inspectFirmware(images);
    if (const AppDescription* app = check.facts.app()) {
        check.project = app->projectName;
        check.version = app->version;
    }
    check.end = check.facts.end;
    if (check.facts.layout == FirmwareLayout::Empty) {
        check.problem = P::Empty;
        return check;
    }
    const std::uint32_t limit = esp32::flashSizeBytes(flashSize).value_or(16u << 20);
    if (check.end > limit) {
        check.problem = P::TooLarge;
        check.detail = printfText("%s reaches 0x%llx, beyond a flash of %s", path.c_str(),
                                  static_cast<unsigned long long>(check.end), flashSize.c_str());
        return check;
    }
    switch (check.facts.verdict) {
        case FirmwareVerdict::Accepted: break;
        case FirmwareVerdict::NoImage: check.problem = P::NotAnImage; break;
        case FirmwareVerdict::WrongChip: check.problem = P::WrongChip; break;
        case FirmwareVerdict::Corrupt: check.problem = P::Corrupt; break;
    }
    if (!check.ok()) {
        check.detail = path + ": " + check.facts.reason;
        return check;
    }
    if (check.facts.flashNeeded() > limit) {
        check.problem = P::TooLarge;
        check.detail = printfText("%s: the partition table's last partition ends at 0x%llx, beyond a flash of %s",
                                  path.c_str(), static_cast<unsigned long long>(check.facts.flashNeeded()),
                                  flashSize.c_str());
    }
    return check;
}

std::string firmwareProblemLine(const FirmwareCheck& check, const std::string& path, const std::string&) {
    using P = FirmwareCheck::Problem;
    if (check.problem == P::None) return {};
    if (check.problem == P::Empty) return "firmware refused: " + path + " holds no data";
    return "firmware refused: " + check.detail;
}

}  // namespace lumaret
