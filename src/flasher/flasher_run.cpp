#include "flasher/flasher_run.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>

#include "platform/utf8_path.h"
#include "output/output.h"
#include "flasher/bootloader_client.h"
#include "flasher/efuse_voltage.h"
#include "flasher/esp32_chip.h"
#include "flasher/intel_hex.h"
#include "flasher/md5.h"
#include "serial/serial_error.h"

namespace lumaret {
namespace {

// Hands the run's events to the sink, stamped with the request's panel.
class Reporter {
public:
    Reporter(FlashEventSink& sink, std::optional<int> panel) : sink_(sink), panel_(panel) {}
    void operator()(const std::string& text) const { report(ToolLine{text}); }
    template <typename Event>
    void report(Event event) const {
        sink_.report(FlashEvent{panel_, std::move(event)});
    }

private:
    FlashEventSink& sink_;
    std::optional<int> panel_;
};

std::string format(const char* pattern, auto... values) {
    // Sized to fit: the messages carry file paths of any length.
    const int length = std::snprintf(nullptr, 0, pattern, values...);
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    std::snprintf(text.data(), text.size() + 1, pattern, values...);
    return text;
}

Bytes readImage(const std::string& path) {
    std::ifstream file(pathFromUtf8(path), std::ios::binary);
    if (!file) {
        int code = errno;
        throw FatalError("Could not read firmware file " + path + ": " + std::strerror(code ? code : ENOENT));
    }
    Bytes data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) throw FatalError("Could not read firmware file " + path);
    return data;
}

constexpr std::uint32_t kSector = 0x1000;  // the flash erases in these

// One piece of flash to write: a binary file, or a HEX file's data in one stretch.
struct Image {
    std::uint32_t address = 0;
    Bytes data;
    std::string path;
    std::uint64_t end() const { return std::uint64_t(address) + data.size(); }
};

// A HEX file's runs as images. Runs that share a sector go into one image, the gap
// filled with 0xFF: written apart, the second write's erase would wipe the first run,
// and 0xFF is what the erase leaves in the gap anyway.
void addHexImages(const std::string& path, std::vector<Image>& images) {
    const Bytes text = readImage(path);
    const auto runs = parseIntelHex(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()), path);
    if (runs.empty()) {
        images.push_back({0, {}, path});  // reported as empty when writing
        return;
    }
    const std::size_t first = images.size();
    for (const HexRun& run : runs) {
        if (images.size() > first && run.address / kSector <= (images.back().end() - 1) / kSector) {
            Image& last = images.back();
            last.data.resize(run.address - last.address, 0xFF);
            last.data.insert(last.data.end(), run.data.begin(), run.data.end());
        } else {
            images.push_back({run.address, run.data, path});
        }
    }
    for (std::size_t i = first; i < images.size(); ++i) {
        const std::uint32_t address = images[i].address;
        if (address % kSector != 0)
            throw FatalError(format("%s: data at 0x%08x does not start on a 4 KB flash sector; writing it would "
                                    "erase 0x%08x..0x%08x, which the file does not hold.",
                                    path.c_str(), address, address / kSector * kSector, address - 1));
    }
}

// Every file read and checked, in address order, before the board is touched.
std::vector<Image> loadImages(const FlashRequest& request) {
    std::vector<Image> images;
    for (const auto& [address, path] : request.files) {
        if (isIntelHexName(path)) {
            addHexImages(path, images);
            continue;
        }
        if (address % kSector != 0)
            throw FatalError(format("Flash address 0x%08x of %s is not 4 KB aligned.", address, path.c_str()));
        images.push_back({address, readImage(path), path});
    }
    std::stable_sort(images.begin(), images.end(), [](const Image& a, const Image& b) { return a.address < b.address; });
    const Image* reach = nullptr;  // the image reaching furthest so far
    for (const Image& image : images) {
        if (image.data.empty()) continue;
        if (reach && image.address < reach->end()) {
            const std::uint64_t overlapEnd = std::min(reach->end(), image.end());
            throw FatalError(format("%s (0x%08x..0x%08llx) and %s (0x%08x..0x%08llx) overlap at 0x%08x..0x%08llx.",
                                    reach->path.c_str(), reach->address, (unsigned long long)(reach->end() - 1),
                                    image.path.c_str(), image.address, (unsigned long long)(image.end() - 1),
                                    image.address, (unsigned long long)(overlapEnd - 1)));
        }
        if (!reach || image.end() > reach->end()) reach = &image;
    }
    return images;
}

void checkFits(const std::vector<Image>& images, std::uint32_t flashSize) {
    for (const Image& image : images)
        if (image.end() > flashSize)
            throw FatalError(format("File %s (length %zu) at offset 0x%x will not fit in %u bytes of flash. "
                                    "Change the --flash_size argument, or flashing address.",
                                    image.path.c_str(), image.data.size(), image.address, flashSize));
}

// Opens the port, connects and checks the chip; reports what answered.
esp32::Identity connectChip(BootloaderClient& client, LoaderLink& link, const std::string& name,
                            const Reporter& say, bool showMac) {
    say("Serial port " + name);
    link.open(name, BootloaderClient::kRomBaud);
    client.connect();
    client.checkChip();
    esp32::Identity id = client.readIdentity();
    say.report(ChipConnected{name, id.description(), id.features(), client.crystalMhz(), id.macText(), showMac});
    return id;
}

void changeBaud(BootloaderClient& client, int baud, const Reporter& say) {
    if (baud == client.baud()) return;
    say(format("Changing baud rate to %d", baud));
    client.changeBaud(baud);
    say("Changed.");
}

std::uint32_t configureFlash(BootloaderClient& client, const esp32::Identity& id, const std::string& sizeText,
                             const Reporter& say) {
    const std::uint32_t attach = id.spiAttachConfig();
    say(attach == 0 ? "Enabling default SPI flash mode..." : "Enabling SPI flash mode from eFuse pin settings...");
    client.spiAttach(attach);
    std::optional<std::uint32_t> size = esp32::flashSizeBytes(sizeText);
    if (!size) {
        size = client.detectFlashSize();
        if (size) {
            say(format("Auto-detected Flash size: %uMB", *size >> 20));
        } else {
            size = 4u << 20;
            say("WARNING: Could not auto-detect Flash size, defaulting to 4MB");
        }
    }
    say("Configuring flash size...");
    client.spiSetParams(*size);
    return *size;
}

void writeImages(BootloaderClient& client, const std::vector<Image>& images, const Reporter& say) {
    // Data images are written too, but a missing image header at 0x0 is usually the
    // wrong file, and the board would not boot from it.
    for (const Image& image : images)
        if (image.address == 0 && !image.data.empty() && image.data[0] != 0xE9)
            say("Warning: " + image.path +
                " does not start with the ESP32 image magic byte 0xE9; writing it anyway.");
    for (std::size_t index = 0; index < images.size(); ++index) {
        const Image& image = images[index];
        const std::uint32_t address = image.address;
        if (image.data.empty()) {
            say("File " + image.path + " is empty; nothing to write.");
            continue;
        }
        CompressedImage plan = compressImage(image.data);
        say(format("Flash will be erased from 0x%08x to 0x%08x...", address, address + plan.writeSize - 1));
        say(format("Compressed %zu bytes to %zu...", plan.prepared.size(), plan.compressed.size()));
        int lastPercent = -1;
        auto result = client.writeCompressed(plan, address, [&](std::uint32_t at, int percent) {
            // One line per percent step keeps the console readable for megabyte images.
            if (percent == lastPercent) return;
            lastPercent = percent;
            say.report(WriteProgress{index, at, percent});
        });
        if (result.seconds > 0)
            say(format("Wrote %u bytes (%u compressed) at 0x%08x in %.1f seconds (effective %.1f kbit/s)...",
                       result.bytes, result.compressed, address, result.seconds,
                       result.bytes * 8.0 / result.seconds / 1000.0));
        else
            say(format("Wrote %u bytes (%u compressed) at 0x%08x in 0.0 seconds...", result.bytes, result.compressed,
                       address));
        const std::string expected = md5Hex(plan.prepared);
        const std::string actual = client.flashMd5(address, static_cast<std::uint32_t>(plan.prepared.size()));
        if (actual != expected) {
            say("File  md5: " + expected);
            say("Flash md5: " + actual);
            throw FatalError("MD5 of file does not match data in flash!");
        }
        say("Hash of data verified.");
    }
}

void finish(BootloaderClient& client, const LoaderLink& link, const FlashRequest& request, const Reporter& say) {
    say("Leaving...");
    if (request.after == AfterFlash::NoReset) {
        say("Staying in bootloader.");
    } else if (link.modemLinesWork()) {
        say("Hard resetting via RTS pin...");
        client.hardReset();
    } else {
        // A pseudo-terminal or a network bridge: there is no line to pull EN with.
        say(std::string("The port has no RTS line: the chip was not reset. Press the board's EN/RESET button to ") +
            (request.action == FlashAction::Write ? "start the new firmware." : "restart it."));
    }
}

// Exactly two kinds of failure leave an entry: anything unexpected becomes fatal.
template <typename Body>
void guarded(Body body) {
    try {
        body();
    } catch (const SerialError&) {
        throw;
    } catch (const FatalError&) {
        throw;
    } catch (const std::exception& e) {
        throw FatalError(e.what());
    } catch (...) {
        throw FatalError("unexpected failure in the flasher");
    }
}

void runFlash(const FlashRequest& request, FlashEventSink& sink, LoaderLink& link, Clock& clock) {
    const Reporter say(sink, request.panel);
    checkRequest(request);
    const std::vector<Image> images = loadImages(request);
    if (auto size = esp32::flashSizeBytes(request.flashSize)) checkFits(images, *size);
    BootloaderClient client(link, clock, [&say](const std::string& text) { say(text); });

    const esp32::Identity id = connectChip(client, link, request.port, say, true);
    changeBaud(client, request.baud, say);
    const std::uint32_t flashSize = configureFlash(client, id, request.flashSize, say);
    if (request.action == FlashAction::Erase) {
        say("Erasing flash (this may take a while)...");
        auto started = clock.now();
        client.eraseRegion(0, flashSize);
        double seconds = std::chrono::duration<double>(clock.now() - started).count();
        say(format("Chip erase completed successfully in %.1fs", seconds));
    } else {
        checkFits(images, flashSize);
        writeImages(client, images, say);
    }
    finish(client, link, request, say);
}

void runEfuse(const FlashRequest& request, FlashEventSink& sink, LoaderLink& link, Clock& clock) {
    const Reporter say(sink, request.panel);
    BootloaderClient client(link, clock, [&say](const std::string& text) { say(text); });
    // The eFuse job stays at the ROM's baud rate: the timing is derived from it.
    connectChip(client, link, request.port, say, false);
    const FlashVoltageOutcome outcome = setFlashVoltage33(client, say);
    say.report(outcome == FlashVoltageOutcome::NothingToBurn ? EfuseOutcome::AlreadySet : EfuseOutcome::BurnedNow);
}

// Writes each event's console text to the program's output, a line per write.
class PrintedEvents final : public FlashEventSink {
public:
    void report(const FlashEvent& event) override { printConsoleWrites(event); }
};

}  // namespace

void printConsoleWrites(const FlashEvent& event) {
    for (const ConsoleWrite& w : consoleWrites(event)) {
        out(w.text());
        if (w.endApart) out("\n");
    }
}

void runFlashRequest(const FlashRequest& request, FlashEventSink& events, LoaderLink& link, Clock& clock) {
    guarded([&] {
        if (request.action == FlashAction::SetFlashVoltage) runEfuse(request, events, link, clock);
        else runFlash(request, events, link, clock);
    });
}

void runWriteOrErase(const std::vector<std::string>& argv, int num, LoaderLink& link, Clock& clock) {
    PrintedEvents printed;
    guarded([&] { runFlash(parseFlashArguments(argv, num), printed, link, clock); });
}

void runSetFlashVoltage(const std::vector<std::string>& argv, std::optional<int> num, LoaderLink& link,
                        Clock& clock) {
    PrintedEvents printed;
    guarded([&] { runEfuse(parseEfuseArguments(argv, num), printed, link, clock); });
}

}  // namespace lumaret
