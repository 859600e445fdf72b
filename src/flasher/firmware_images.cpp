#include "flasher/firmware_images.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "flasher/intel_hex.h"
#include "platform/utf8_path.h"
#include "text/printf_text.h"

namespace lumaret {
namespace {

constexpr std::uint32_t kSector = 0x1000;  // the flash erases in these

// A HEX file's runs as images. Runs that share a sector go into one image, the gap
// filled with 0xFF: written apart, the second write's erase would wipe the first run,
// and 0xFF is what the erase leaves in the gap anyway.
void addHexImages(const std::string& path, std::vector<FirmwareImage>& images) {
    const auto text = readFirmwareFile(path);
    const auto runs = parseIntelHex(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()), path);
    if (runs.empty()) {
        images.push_back({0, {}, path});  // reported as empty when writing
        return;
    }
    const std::size_t first = images.size();
    for (const HexRun& run : runs) {
        if (images.size() > first && run.address / kSector <= (images.back().end() - 1) / kSector) {
            FirmwareImage& last = images.back();
            last.data.resize(run.address - last.address, 0xFF);
            last.data.insert(last.data.end(), run.data.begin(), run.data.end());
        } else {
            images.push_back({run.address, run.data, path});
        }
    }
    for (std::size_t i = first; i < images.size(); ++i) {
        const std::uint32_t address = images[i].address;
        if (address % kSector != 0)
            throw FatalError(printfText("%s: data at 0x%08x does not start on a 4 KB flash sector; writing it would "
                                    "erase 0x%08x..0x%08x, which the file does not hold.",
                                    path.c_str(), address, address / kSector * kSector, address - 1));
    }
}

}  // namespace

std::vector<std::uint8_t> readFirmwareFile(const std::string& path) {
    std::error_code ec;
    // A folder opens like a file on some systems and only fails when read.
    if (std::filesystem::is_directory(pathFromUtf8(path), ec))
        throw FatalError("Could not read firmware file " + path + ": " + std::strerror(EISDIR));
    errno = 0;
    std::FILE* file = openFileUtf8(path, "rb");
    if (!file) {
        const int code = errno;
        throw FatalError("Could not read firmware file " + path + ": " + std::strerror(code ? code : ENOENT));
    }
    // Read in large pieces into one buffer sized to the file (one byte more, to see its
    // end in the same pass): a 4 MB merged image is read on every check.
    const auto size = std::filesystem::file_size(pathFromUtf8(path), ec);
    std::vector<std::uint8_t> data(ec ? 65536 : static_cast<std::size_t>(size) + 1);
    std::size_t used = 0;
    for (;;) {
        if (used == data.size()) data.resize(2 * data.size());
        const std::size_t got = std::fread(data.data() + used, 1, data.size() - used, file);
        used += got;
        if (got == 0) break;
    }
    const bool failed = std::ferror(file) != 0;
    const int code = errno;
    std::fclose(file);
    if (failed) throw FatalError("Could not read firmware file " + path + ": " + std::strerror(code ? code : EIO));
    data.resize(used);
    return data;
}

std::vector<FirmwareImage> loadFirmwareImages(const std::vector<std::pair<std::uint32_t, std::string>>& files) {
    std::vector<FirmwareImage> images;
    for (const auto& [address, path] : files) {
        if (isIntelHexName(path)) {
            addHexImages(path, images);
            continue;
        }
        checkSectorAligned(address, path);
        images.push_back({address, readFirmwareFile(path), path});
    }
    std::stable_sort(images.begin(), images.end(),
                     [](const FirmwareImage& a, const FirmwareImage& b) { return a.address < b.address; });
    const FirmwareImage* reach = nullptr;  // the image reaching furthest so far
    for (const FirmwareImage& image : images) {
        if (image.data.empty()) continue;
        if (reach && image.address < reach->end()) {
            const std::uint64_t overlapEnd = std::min(reach->end(), image.end());
            throw FatalError(printfText("%s (0x%08x..0x%08llx) and %s (0x%08x..0x%08llx) overlap at 0x%08x..0x%08llx.",
                                    reach->path.c_str(), reach->address, (unsigned long long)(reach->end() - 1),
                                    image.path.c_str(), image.address, (unsigned long long)(image.end() - 1),
                                    image.address, (unsigned long long)(overlapEnd - 1)));
        }
        if (!reach || image.end() > reach->end()) reach = &image;
    }
    return images;
}

void checkSectorAligned(std::uint32_t address, const std::string& path) {
    if (address % kSector != 0)
        throw FatalError(printfText("Flash address 0x%08x of %s is not 4 KB aligned.", address, path.c_str()));
}

void checkImagesFit(const std::vector<FirmwareImage>& images, std::uint32_t flashSize) {
    for (const FirmwareImage& image : images)
        if (image.end() > flashSize)
            throw FatalError(printfText("File %s (length %zu) at offset 0x%x will not fit in %u bytes of flash. "
                                    "Change the --flash_size argument, or flashing address.",
                                    image.path.c_str(), image.data.size(), image.address, flashSize));
}

}  // namespace lumaret
