#include "flasher/flasher_run.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>

#include "platform/files.h"
#include "platform/utf8_path.h"
#include "output/output.h"
#include "firmware/firmware_file.h"
#include "flasher/bootloader_client.h"
#include "flasher/efuse_voltage.h"
#include "flasher/esp32_chip.h"
#include "flasher/firmware_images.h"
#include "flasher/intel_hex.h"
#include "flasher/md5.h"
#include "flasher/stub_flasher.h"
#include "flasher/stub_image.h"
#include "serial/serial_error.h"
#include "text/printf_text.h"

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

using Image = FirmwareImage;

// Every file read and checked, in address order, before the board is touched.
std::vector<Image> loadImages(const FlashRequest& request) {
    if (request.action != FlashAction::Write) return {};
    std::vector<std::pair<std::uint32_t, std::string>> files;
    for (const auto& file : request.files) files.emplace_back(file.address, file.path);
    return loadFirmwareImages(files);
}

void checkFits(const std::vector<Image>& images, std::uint32_t flashSize) { checkImagesFit(images, flashSize); }

// A refusal of the firmware check: fatal, or with --force one warning line.
void refuseFirmware(const FlashRequest& request, const std::string& why, const Reporter& say) {
    if (request.force) {
        say("Warning: " + why + "; writing it anyway (--force).");
        return;
    }
    throw FatalError(why + ". Nothing was written (--force writes it anyway).");
}

// What the files hold, checked before the board is touched: an image for another chip,
// a corrupt image or table, or no image where a file for 0x0 must have one.
std::optional<FirmwareFacts> checkFirmwareFiles(const FlashRequest& request, const std::vector<Image>& images,
                                                const Reporter& say) {
    if (request.action != FlashAction::Write) return std::nullopt;
    FirmwareFacts facts = inspectFirmware(images);
    if (facts.ok()) return facts;
    // Named by its file when there is one; the reason carries the flash address.
    const bool oneFile = std::all_of(images.begin(), images.end(),
                                     [&](const Image& image) { return image.path == images.front().path; });
    const std::string why = (oneFile ? images.front().path + ": " : std::string()) + facts.reason;
    // Data at 0x0 may be meant (a flash dump written back); the board will not boot it.
    if (facts.verdict == FirmwareVerdict::NoImage) say("Warning: " + why + "; writing it anyway.");
    else refuseFirmware(request, why, say);
    return facts;
}

// The flash the layout needs (the partition table's last partition included) against
// the flash the board has or was said to have.
void checkLayoutFits(const FlashRequest& request, const std::optional<FirmwareFacts>& facts, std::uint32_t flashSize,
                     const Reporter& say) {
    if (!facts || !facts->partitions || facts->flashNeeded() <= flashSize) return;
    refuseFirmware(request,
                   printfText("the partition table at 0x8000 needs %lluMB of flash (its last partition ends at 0x%llx); "
                          "the flash holds %uMB",
                          static_cast<unsigned long long>((facts->flashNeeded() + 0xFFFFF) >> 20),
                          static_cast<unsigned long long>(facts->flashNeeded()), flashSize >> 20),
                   say);
}

// Opens the port, connects and checks the chip; reports what answered.
esp32::Identity connectChip(BootloaderClient& client, LoaderLink& link, const std::string& name,
                            const Reporter& say, bool showMac) {
    say("Serial port " + name);
    link.open(name, BootloaderClient::kRomBaud);
    client.connect();
    client.checkChip();
    esp32::Identity id = client.readIdentity();
    say.report(ChipConnected{name, id.description(), id.features(), client.crystalMhz(), id.macText(), showMac,
                             "v" + std::to_string(id.majorRevision()) + "." + std::to_string(id.minorRevision())});
    return id;
}

void changeBaud(BootloaderClient& client, int baud, const Reporter& say) {
    if (baud == client.baud()) return;
    say(printfText("Changing baud rate to %d", baud));
    client.changeBaud(baud);
    say("Changed.");
}

std::uint32_t configureFlash(BootloaderClient& client, const esp32::Identity& id, const std::string& sizeText,
                             const Reporter& say) {
    const std::uint32_t attach = id.spiAttachConfig();
    say(attach == 0 ? "Enabling default SPI flash mode..." : "Enabling SPI flash mode from eFuse pin settings...");
    client.spiAttach(attach);
    // Which flash chip the board carries goes to the records, whatever size is asked.
    const std::optional<std::uint32_t> jedec = client.readFlashId();
    const std::optional<std::uint32_t> detected = jedec ? esp32::flashSizeFromJedec(*jedec) : std::nullopt;
    if (jedec) say.report(FlashIdentified{*jedec, detected.value_or(0)});
    std::optional<std::uint32_t> size = esp32::flashSizeBytes(sizeText);
    if (!size) {
        size = detected;
        if (size) {
            say(printfText("Auto-detected Flash size: %uMB", *size >> 20));
        } else {
            size = 4u << 20;
            say("WARNING: Could not auto-detect Flash size, defaulting to 4MB");
        }
    }
    say("Configuring flash size...");
    client.spiSetParams(*size);
    return *size;
}

void writeImages(BootloaderClient& client, StubFlasher* stub, const std::vector<Image>& images, bool skipUnchanged,
                 const Reporter& say) {
    for (std::size_t index = 0; index < images.size(); ++index) {
        const Image& image = images[index];
        const std::uint32_t address = image.address;
        if (image.data.empty()) {
            say("File " + image.path + " is empty; nothing to write.");
            continue;
        }
        CompressedImage plan = compressImage(image.data);
        if (skipUnchanged) {
            // The chip's own digest of the region, as after a write: equal means it holds
            // the image already, and writing it again would only wear the flash.
            const std::string expected = md5Hex(plan.prepared);
            if (client.flashMd5(address, static_cast<std::uint32_t>(plan.prepared.size())) == expected) {
                say.report(ImageHeld{index, address, expected});
                continue;
            }
        }
        say(printfText("Flash will be erased from 0x%08x to 0x%08x...", address, address + plan.writeSize - 1));
        say(printfText("Compressed %zu bytes to %zu...", plan.prepared.size(), plan.compressed.size()));
        int lastPercent = -1;
        auto progress = [&](std::uint32_t at, int percent) {
            // One line per percent step keeps the console readable for megabyte images.
            if (percent == lastPercent) return;
            lastPercent = percent;
            say.report(WriteProgress{index, at, percent});
        };
        // A restarted image counts its percentages again from the start.
        auto result = stub ? stub->write(plan, address,
                                         [&](std::uint32_t at, int percent) {
                                             if (percent < lastPercent) lastPercent = -1;
                                             progress(at, percent);
                                         })
                           : client.writeCompressed(plan, address, progress);
        if (result.seconds > 0)
            say(printfText("Wrote %u bytes (%u compressed) at 0x%08x in %.1f seconds (effective %.1f kbit/s)...",
                       result.bytes, result.compressed, address, result.seconds,
                       result.bytes * 8.0 / result.seconds / 1000.0));
        else
            say(printfText("Wrote %u bytes (%u compressed) at 0x%08x in 0.0 seconds...", result.bytes, result.compressed,
                       address));
        const std::string expected = md5Hex(plan.prepared);
        const std::string actual = client.flashMd5(address, static_cast<std::uint32_t>(plan.prepared.size()));
        if (actual != expected) {
            say("File  md5: " + expected);
            say("Flash md5: " + actual);
            throw FatalError("MD5 of file does not match data in flash!", FatalCause::Verify);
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

// Uploads and starts the flasher stub, at the job's baud rate when that is faster than the
// ROM's (set through the ROM first, so the upload is quick). When the stub does not greet,
// the chip is reset and the job goes on through the ROM loader. Returns whether the stub runs.
bool startFastPath(BootloaderClient& client, const FlashRequest& request, const Reporter& say) {
    if (client.stubRunning()) {
        // Left running by an earlier job on a port that cannot reset the chip.
        changeBaud(client, request.baud, say);
        return true;
    }
    if (!request.useStub) {
        changeBaud(client, request.baud, say);
        return false;
    }
    const bool romChanged = request.baud > client.baud();
    if (romChanged) changeBaud(client, request.baud, say);
    if (startStub(client, esp32Stub())) {
        // The stub sets the rate it is told exactly, without the ROM's clock error.
        if (romChanged) client.changeBaud(request.baud);
        else changeBaud(client, request.baud, say);
        return true;
    }
    say("The flasher stub did not start; going on with the ROM loader (slower).");
    client.connect();
    client.checkChip();
    changeBaud(client, request.baud, say);
    return false;
}

// Read: the flash region through the stub, checked against its MD5, then the file put in
// place whole.
void readToFile(StubFlasher& stub, const FlashRequest& request, std::uint32_t flashSize, const Reporter& say,
                Clock& clock) {
    const std::uint32_t address = request.files.at(0).address;
    const std::string& path = request.files.at(0).path;
    const std::uint32_t size = request.readSize;
    if (std::uint64_t(address) + size > flashSize)
        throw FatalError(printfText("Cannot read 0x%x bytes at 0x%08x: the flash holds %u bytes.", size, address, flashSize));
    int lastPercent = -1;
    const auto started = clock.now();
    const Bytes data = stub.read(address, size, [&](std::uint32_t done, int percent) {
        if (percent == lastPercent) return;
        lastPercent = percent;
        say(printfText("Reading at 0x%08x... (%d %%)", address + done, percent));
    });
    const double seconds = std::chrono::duration<double>(clock.now() - started).count();
    say(printfText("Read %u bytes at 0x%08x in %.1f seconds (%.1f kbit/s)...", size, address, seconds,
               seconds > 0 ? size * 8.0 / seconds / 1000.0 : 0.0));
    say("MD5 of the data read matches the chip's: " + md5Hex(data));
    ReplacingFile::replace(path, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()),
                           ReplacingFile::Sync::ToDisk);
    say("Saved " + path);
}

// Verify: the file against the flash region, by MD5.
void verifyFile(BootloaderClient& client, const FlashRequest& request, std::uint32_t flashSize, const Reporter& say) {
    const std::uint32_t address = request.files.at(0).address;
    const std::string& path = request.files.at(0).path;
    Bytes prepared = readFirmwareFile(path);
    while (prepared.size() % 4 != 0) prepared.push_back(0xFF);
    if (std::uint64_t(address) + prepared.size() > flashSize)
        throw FatalError(printfText("%s (length %zu) at 0x%08x reaches past the end of the flash (%u bytes).",
                                path.c_str(), prepared.size(), address, flashSize));
    say(printfText("Verifying 0x%zx (%zu) bytes @ 0x%08x in flash against %s...", prepared.size(), prepared.size(),
               address, path.c_str()));
    const std::string expected = md5Hex(prepared);
    const std::string actual = client.flashMd5(address, static_cast<std::uint32_t>(prepared.size()));
    if (actual != expected) {
        say("File  md5: " + expected);
        say("Flash md5: " + actual);
        throw FatalError("Verify failed: the flash does not hold " + path + ".");
    }
    say("-- verify OK (digest matched)");
}

void runFlash(const FlashRequest& request, FlashEventSink& sink, LoaderLink& link, Clock& clock) {
    const Reporter say(sink, request.panel);
    checkRequest(request);
    const std::vector<Image> images = loadImages(request);
    // A job whose files hold nothing at all is the wrong file: reporting it written would
    // leave the board with whatever an earlier write left behind.
    if (request.action == FlashAction::Write &&
        std::all_of(images.begin(), images.end(), [](const Image& image) { return image.data.empty(); }))
        throw FatalError("File " + (images.empty() ? std::string("(none)") : images.front().path) +
                         " is empty; nothing was written.");
    const std::optional<FirmwareFacts> facts = checkFirmwareFiles(request, images, say);
    if (auto size = esp32::flashSizeBytes(request.flashSize)) {
        checkFits(images, *size);
        checkLayoutFits(request, facts, *size, say);
    }
    BootloaderClient client(link, clock, [&say](const std::string& text) { say(text); });

    const esp32::Identity id = connectChip(client, link, request.port, say, true);
    if (facts) {
        const std::string why = revisionRefusal(*facts, unsigned(id.majorRevision() * 100 + id.minorRevision()));
        if (!why.empty()) refuseFirmware(request, why, say);
    }
    std::optional<StubFlasher> stub;
    if (startFastPath(client, request, say)) stub.emplace(client);
    const std::uint32_t flashSize = configureFlash(client, id, request.flashSize, say);
    if (!esp32::flashSizeBytes(request.flashSize)) checkLayoutFits(request, facts, flashSize, say);
    if (request.action == FlashAction::Erase) {
        say("Erasing flash (this may take a while)...");
        auto started = clock.now();
        if (stub) stub->eraseChip();
        else client.eraseRegion(0, flashSize);
        double seconds = std::chrono::duration<double>(clock.now() - started).count();
        say(printfText("Chip erase completed successfully in %.1fs", seconds));
    } else if (request.action == FlashAction::Read) {
        if (!stub) throw FatalError("read_flash needs the flasher stub, which did not start on this board.");
        readToFile(*stub, request, flashSize, say, clock);
    } else if (request.action == FlashAction::Verify) {
        verifyFile(client, request, flashSize, say);
    } else {
        checkFits(images, flashSize);
        writeImages(client, stub ? &*stub : nullptr, images, request.skipUnchanged, say);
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
