// lumaret-cli image-info: what a firmware file holds, as the flasher reads it, before
// anything is written: its layout, each image's header facts, the partition table and
// the application description, and whether it would be refused.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/commands.h"
#include "firmware/firmware_file.h"
#include "flasher/fatal_error.h"
#include "flasher/intel_hex.h"
#include "text/printf_text.h"

namespace lumaret::cli {
namespace {

const char* const kImageInfoUsage =
    "usage: lumaret-cli image-info FILE [--address ADDR]\n"
    "Shows what FILE holds when written at ADDR (default 0x0; a .hex file places its own\n"
    "data): the layout (merged, bootloader, app, image at 0x0, partition table, data), each\n"
    "image's header (segments, entry, flash mode, size and frequency, chip, revision range,\n"
    "checksum, SHA-256), the partition table and the application description. Exit 0 for\n"
    "a file the flasher would write, 1 for one it refuses (the reason on standard error) or\n"
    "cannot read, 2 on a usage error.\n";

std::string sizeText(std::uint64_t bytes) {
    if (bytes >= (1u << 20)) return printfText("%.1f MB", bytes / 1048576.0);
    if (bytes >= 1024) return printfText("%.1f KB", bytes / 1024.0);
    return printfText("%llu bytes", static_cast<unsigned long long>(bytes));
}

std::string revisionRange(const EspImage& image) {
    const auto max = image.maxRevision();
    return revisionText(image.minRevision()) + (max ? " to " + revisionText(*max) : " or later");
}

void printImage(std::string& out, const char* what, const EspImage& image) {
    out += printfText("%s at 0x%x: %s, %zu bytes, %u segments, entry 0x%08x\n", what, image.address,
                      espChipName(image.chipId).c_str(), std::size_t(image.length), unsigned(image.segmentCount),
                      image.entry);
    out += printfText("  flash %s, %s, %s; chip revision %s\n", image.flashModeName().c_str(),
                      image.flashSizeName().c_str(), image.flashFreqName().c_str(), revisionRange(image).c_str());
    for (std::size_t i = 0; i < image.segments.size(); ++i)
        out += printfText("  segment %zu: load 0x%08x, %u bytes at 0x%x\n", i, image.segments[i].loadAddress,
                          image.segments[i].length, image.address + image.segments[i].offset);
    if (image.sound())
        out += printfText("  checksum 0x%02x OK; SHA-256 %s\n", image.checksum,
                          image.hashAppended ? "OK" : "not appended");
    else
        out += "  " + image.problem + "\n";
    if (image.app) {
        const AppDescription& app = *image.app;
        out += "  project " + app.projectName + "\n";
        out += "  version " + app.version + "\n";
        out += "  built   " + app.isoDate() + " " + app.time + "\n";
        out += "  IDF     " + app.idfVersion + "\n";
        out += printfText("  secure version %u, ELF SHA-256 %s\n", app.secureVersion, app.elfSha256.c_str());
    }
}

}  // namespace

int imageInfo(const Args& args) {
    std::string path;
    std::uint32_t address = 0;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kImageInfoUsage, stdout);
            return kExitOk;
        } else if (arg == "--address" && i + 1 < args.size()) {
            const std::string& text = args[++i];
            char* end = nullptr;
            errno = 0;
            const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
            if (text.empty() || text[0] == '-' || *end != '\0' || errno != 0 || value > 0xFFFFFFFFull) {
                std::fprintf(stderr, "image-info: bad address '%s'\n%s", text.c_str(), kImageInfoUsage);
                return kExitUsage;
            }
            address = std::uint32_t(value);
        } else if (path.empty() && (arg.empty() || arg[0] != '-')) {
            path = arg;
        } else {
            std::fprintf(stderr, "image-info: unknown or incomplete argument '%s'\n%s", arg.c_str(), kImageInfoUsage);
            return kExitUsage;
        }
    }
    if (path.empty()) {
        std::fprintf(stderr, "image-info: no file given\n%s", kImageInfoUsage);
        return kExitUsage;
    }
    if (isIntelHexName(path) && address != 0) {
        std::fprintf(stderr, "image-info: %s carries its own addresses: leave out --address\n", path.c_str());
        return kExitUsage;
    }
    FirmwareFacts facts;
    try {
        facts = inspectFirmwareFiles({{address, path}});
    } catch (const FatalError& e) {
        std::fprintf(stderr, "image-info: %s\n", e.what());
        return kExitFailed;
    }
    // Built whole and written once: one write for the whole report.
    std::string out = printfText("%s: %s, 0x%x..0x%llx (%s)\n", path.c_str(), facts.layoutName(), facts.start,
                                 static_cast<unsigned long long>(facts.end), sizeText(facts.end - facts.start).c_str());
    if (facts.bootloader) printImage(out, "Bootloader", *facts.bootloader);
    if (facts.partitions) {
        const PartitionTable& table = *facts.partitions;
        out += printfText("Partition table at 0x%x: %zu entries, MD5 %s\n", table.address, table.entries.size(),
                          !table.hasMd5 ? "none" : table.md5Matches ? "OK" : "does not match");
        for (const Partition& p : table.entries)
            out += printfText("  %-16s %-4s %-8s 0x%08x 0x%08x (%s)\n", p.label.c_str(), p.typeName().c_str(),
                              p.subtypeName().c_str(), p.offset, p.size, sizeText(p.size).c_str());
        if (!table.sound()) out += "  " + table.problem + "\n";
    }
    for (const EspImage& app : facts.apps)
        printImage(out, facts.layout == FirmwareLayout::ImageAtZero ? "Image" : "App", app);
    for (const std::string& note : facts.notes) out += "Note: " + note + "\n";
    // An empty file is no firmware: the flasher refuses to report it written.
    const std::string reason = facts.layout == FirmwareLayout::Empty ? "holds no data" : facts.reason;
    out += reason.empty() ? "Would be written.\n" : "Refused.\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    if (!reason.empty()) {
        std::fprintf(stderr, "image-info: %s: %s\n", path.c_str(), reason.c_str());
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace lumaret::cli
