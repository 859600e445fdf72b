#include "firmware/firmware_file.h"

#include <algorithm>

#include "firmware/file_bytes.h"
#include "flasher/intel_hex.h"
#include "text/printf_text.h"

namespace lumaret {
namespace {

constexpr std::uint32_t kBootloaderAddress = 0x1000;

// The bytes the pieces place from `address` on, as far as one piece reaches.
struct Span {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    explicit operator bool() const { return data != nullptr; }
};

class FlashView {
public:
    explicit FlashView(const std::vector<FlashBytes>& pieces) {
        for (const FlashBytes& p : pieces)
            if (p.size > 0) pieces_.push_back(&p);
    }
    Span at(std::uint64_t address) const {
        for (const FlashBytes* p : pieces_)
            if (address >= p->address && address < p->end())
                return {p->data + (address - p->address), std::size_t(p->end() - address)};
        return {};
    }
    const std::vector<const FlashBytes*>& pieces() const { return pieces_; }

private:
    std::vector<const FlashBytes*> pieces_;
};

bool allFF(Span s, std::size_t n) {
    return s.size >= n && std::all_of(s.data, s.data + n, [](std::uint8_t b) { return b == 0xFF; });
}

// The first refusal among the images: another chip before anything broken.
void judge(FirmwareFacts& f) {
    std::vector<const EspImage*> images;
    if (f.bootloader) images.push_back(&*f.bootloader);
    for (const EspImage& app : f.apps) images.push_back(&app);
    std::sort(images.begin(), images.end(), [](auto* a, auto* b) { return a->address < b->address; });
    for (const EspImage* image : images)
        if (image->chipId != kEsp32ChipId) {
            f.verdict = FirmwareVerdict::WrongChip;
            f.reason = printfText("an image for %s at 0x%x (chip id %u in its header); these boards are ESP32",
                                  espChipName(image->chipId).c_str(), image->address, unsigned(image->chipId));
            return;
        }
    for (const EspImage* image : images)
        if (!image->sound()) {
            f.verdict = FirmwareVerdict::Corrupt;
            f.reason = image->problem;
            return;
        }
    if (f.partitions && !f.partitions->sound()) {
        f.verdict = FirmwareVerdict::Corrupt;
        f.reason = f.partitions->problem;
    }
}

void addApp(FirmwareFacts& f, EspImage image) {
    if (!image.app)
        f.notes.push_back(printfText("the app at 0x%x has no application description (not built with ESP-IDF, "
                                     "or an old build): name and version unknown",
                                     image.address));
    f.apps.push_back(std::move(image));
}

// The apps the table places where the pieces write.
void readApps(FirmwareFacts& f, const FlashView& view) {
    const Partition* boot = f.partitions->bootApp();
    if (!boot) f.notes.push_back("the partition table has no app partition");
    for (const Partition& p : f.partitions->entries) {
        if (!p.isApp()) continue;
        const Span span = view.at(p.offset);
        if (!span) {
            if (&p == boot) f.notes.push_back(printfText("the file holds no app for partition '%s' at 0x%x",
                                                         p.label.c_str(), p.offset));
            continue;
        }
        std::optional<EspImage> image = readEspImage(span.data, span.size, p.offset, true);
        if (!image) {
            if (allFF(span, std::min<std::size_t>(span.size, 32))) {
                if (&p == boot) f.notes.push_back(printfText("partition '%s' at 0x%x is empty", p.label.c_str(),
                                                             p.offset));
            } else if (&p == boot) {
                f.verdict = FirmwareVerdict::Corrupt;
                f.reason = printfText("partition '%s' at 0x%x, where the board starts its app, holds no app image",
                                      p.label.c_str(), p.offset);
            }
            continue;
        }
        if (image->sound() && image->length > p.size)
            image->problem = printfText("the app at 0x%x (%u bytes) is larger than its partition '%s' (%u bytes)",
                                        p.offset, image->length, p.label.c_str(), p.size);
        addApp(f, std::move(*image));
    }
}

}  // namespace

const EspImage* FirmwareFacts::bootImage() const {
    if (partitions)
        if (const Partition* boot = partitions->bootApp())
            for (const EspImage& app : apps)
                if (app.address == boot->offset) return &app;
    return apps.empty() ? nullptr : &apps.front();
}

const AppDescription* FirmwareFacts::app() const {
    const EspImage* image = bootImage();
    return image && image->app ? &*image->app : nullptr;
}

std::uint64_t FirmwareFacts::flashNeeded() const {
    return std::max(end, partitions ? partitions->end() : 0);
}

const char* FirmwareFacts::layoutName() const {
    switch (layout) {
        case FirmwareLayout::Merged: return "merged";
        case FirmwareLayout::Bootloader: return "bootloader";
        case FirmwareLayout::App: return "app";
        case FirmwareLayout::ImageAtZero: return "image at 0x0";
        case FirmwareLayout::PartitionTable: return "partition table";
        case FirmwareLayout::Data: return "data";
        case FirmwareLayout::Empty: return "empty";
    }
    return "";
}

FirmwareFacts inspectFirmware(const std::vector<FirmwareImage>& images) {
    std::vector<FlashBytes> pieces;
    for (const FirmwareImage& image : images) pieces.push_back({image.address, image.data.data(), image.data.size()});
    return inspectFirmware(pieces);
}

FirmwareFacts inspectFirmware(const std::vector<FlashBytes>& pieces) {
    FirmwareFacts f;
    const FlashView view(pieces);
    if (view.pieces().empty()) return f;
    f.start = view.pieces().front()->address;
    for (const FlashBytes* p : view.pieces()) {
        f.start = std::min(f.start, p->address);
        f.end = std::max(f.end, p->end());
    }

    if (const Span zero = view.at(0)) {
        if (zero.data[0] == kEspImageMagic) {
            // Kept as older tools wrote it; the header is checked when it reads as one.
            f.layout = FirmwareLayout::ImageAtZero;
            if (auto image = readEspImage(zero.data, zero.size, 0, true)) {
                addApp(f, std::move(*image));
                f.notes.push_back("the classic ESP32 starts its bootloader from 0x1000, not 0x0");
            } else {
                f.notes.push_back("begins with 0xE9, but its header is not one a build writes");
            }
            judge(f);
            return f;
        }
        const Span boot = view.at(kBootloaderAddress);
        if (!allFF(zero, std::min<std::size_t>(zero.size, kBootloaderAddress)) || !boot ||
            !readEspImage(boot.data, boot.size, kBootloaderAddress, false)) {
            f.layout = FirmwareLayout::Data;
            f.verdict = FirmwareVerdict::NoImage;
            f.reason = "no ESP32 image at 0x0 or at 0x1000 (not a firmware image)";
            return f;
        }
    }
    if (const Span boot = view.at(kBootloaderAddress)) {
        if (auto image = readEspImage(boot.data, boot.size, kBootloaderAddress, false)) f.bootloader = std::move(*image);
    }
    if (const Span table = view.at(kPartitionTableAddress)) {
        f.partitions = readPartitionTable(table.data, table.size, kPartitionTableAddress);
        if (!f.partitions && f.bootloader) f.notes.push_back("no partition table at 0x8000");
    }
    if (f.partitions) {
        if (!f.partitions->hasMd5 && f.partitions->sound()) f.notes.push_back("the partition table carries no MD5 (an older build)");
        // A table that failed its MD5 is refused, but its apps are still shown.
        readApps(f, view);
    }
    if (!f.partitions) {
        // Without a table, an image where a piece begins is an app (0x10000 and up).
        for (const FlashBytes* p : view.pieces()) {
            if (p->address < 0x10000) continue;
            if (auto image = readEspImage(p->data, p->size, p->address, true))
                addApp(f, std::move(*image));
        }
    }
    if (f.bootloader && !f.apps.empty()) f.layout = FirmwareLayout::Merged;
    else if (f.bootloader) f.layout = FirmwareLayout::Bootloader;
    else if (!f.apps.empty()) f.layout = FirmwareLayout::App;
    else if (f.partitions) f.layout = FirmwareLayout::PartitionTable;
    else f.layout = FirmwareLayout::Data;
    if (f.ok()) judge(f);
    return f;
}

FirmwareFacts inspectFirmwareFiles(const std::vector<std::pair<std::uint32_t, std::string>>& files) {
    if (files.size() == 1 && !isIntelHexName(files[0].second)) {
        // One binary file: read in place, once.
        checkSectorAligned(files[0].first, files[0].second);
        const FileBytes bytes(files[0].second);
        return inspectFirmware(std::vector<FlashBytes>{{files[0].first, bytes.data(), bytes.size()}});
    }
    return inspectFirmware(loadFirmwareImages(files));
}

std::string revisionRefusal(const FirmwareFacts& facts, unsigned revision) {
    std::vector<const EspImage*> images;
    if (facts.bootloader) images.push_back(&*facts.bootloader);
    for (const EspImage& app : facts.apps) images.push_back(&app);
    for (const EspImage* image : images) {
        const char* what = image == (facts.bootloader ? &*facts.bootloader : nullptr) ? "bootloader" : "app";
        if (revision < image->minRevision())
            return printfText("the %s at 0x%x needs chip revision %s or later; this chip is %s", what, image->address,
                              revisionText(image->minRevision()).c_str(), revisionText(revision).c_str());
        if (const auto max = image->maxRevision(); max && revision > *max)
            return printfText("the %s at 0x%x runs on chip revisions %s to %s; this chip is %s", what, image->address,
                              revisionText(image->minRevision()).c_str(), revisionText(*max).c_str(),
                              revisionText(revision).c_str());
    }
    return {};
}

BootReport bootReport(const std::vector<std::uint8_t>& flash) {
    auto span = [&](std::uint32_t address) {
        return address < flash.size() ? Span{flash.data() + address, flash.size() - address} : Span{};
    };
    auto no = [](std::string why) { return BootReport{false, "would not boot: " + why}; };
    const Span bootSpan = span(kBootloaderAddress);
    const auto boot = bootSpan ? readEspImage(bootSpan.data, bootSpan.size, kBootloaderAddress, false) : std::nullopt;
    if (!boot) return no("no bootloader image at 0x1000");
    if (boot->chipId != kEsp32ChipId) return no("the bootloader at 0x1000 is for " + espChipName(boot->chipId));
    if (!boot->sound()) return no(boot->problem);
    const Span tableSpan = span(kPartitionTableAddress);
    const auto table = tableSpan ? readPartitionTable(tableSpan.data, tableSpan.size, kPartitionTableAddress)
                                 : std::nullopt;
    if (!table) return no("no partition table at 0x8000");
    if (!table->sound()) return no(table->problem);
    const Partition* part = table->bootApp();
    if (!part) return no("the partition table has no app partition");
    const Span appSpan = span(part->offset);
    const auto app = appSpan ? readEspImage(appSpan.data, std::min<std::size_t>(appSpan.size, part->size),
                                            part->offset, true)
                             : std::nullopt;
    if (!app) return no(printfText("no app image in partition '%s' at 0x%x", part->label.c_str(), part->offset));
    if (app->chipId != kEsp32ChipId) return no("the app is for " + espChipName(app->chipId));
    if (!app->sound()) return no(app->problem);
    const std::string name = app->app ? "'" + app->app->projectName + "' " + app->app->version : "(no description)";
    return {true, printfText("would boot: bootloader at 0x1000, partition table at 0x8000 (%zu entries), app %s in "
                             "'%s' at 0x%x",
                             table->entries.size(), name.c_str(), part->label.c_str(), part->offset)};
}

}  // namespace lumaret
