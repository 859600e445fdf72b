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
#include "flasher/firmware_images.h"
#include "flasher/intel_hex.h"
#include "flasher/md5.h"
#include "serial/serial_error.h"

namespace lumaret {
namespace {

// Prints whole lines, one write each, tagged with the panel so the factory window can
// route them; without a panel number the lines go untagged.
class Console {
public:
    explicit Console(std::optional<int> num) : tag_(num ? "Panel-" + std::to_string(*num) + " " : "") {}
    void operator()(const std::string& text) const { out(tag_ + text + "\n"); }

private:
    std::string tag_;
};

std::string format(const char* pattern, auto... values) {
    // Sized to fit: the messages carry file paths of any length.
    const int length = std::snprintf(nullptr, 0, pattern, values...);
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    std::snprintf(text.data(), text.size() + 1, pattern, values...);
    return text;
}

struct FlashArgs {
    std::string port;
    int baud = BootloaderClient::kRomBaud;
    std::string after = "hard_reset";
    std::string command;
    std::string flashSize = "detect";
    std::string flashMode = "keep";
    std::vector<std::pair<std::uint32_t, std::string>> files;
};

int parseNumber(const std::string& text, const char* what) {
    try {
        std::size_t used = 0;
        long value = std::stol(text, &used, 0);
        if (used == text.size() && value > 0 && value <= 0x7FFFFFFF) return static_cast<int>(value);
    } catch (const std::exception&) {
    }
    throw ArgumentError(std::string("bad ") + what + ": '" + text + "'");
}

std::uint32_t parseAddress(const std::string& text) {
    try {
        std::size_t used = 0;
        unsigned long value = std::stoul(text, &used, 0);
        if (used == text.size() && value <= 0xFFFFFFFFul) return static_cast<std::uint32_t>(value);
    } catch (const std::exception&) {
    }
    throw ArgumentError("bad flash address: '" + text + "'");
}

FlashArgs parseFlashArgs(const std::vector<std::string>& argv) {
    FlashArgs a;
    std::vector<std::string> positional;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        const std::string& arg = argv[i];
        auto value = [&]() -> const std::string& {
            if (i + 1 >= argv.size()) throw ArgumentError("option " + arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--port" || arg == "-p") a.port = value();
        else if (arg == "--baud" || arg == "-b") a.baud = parseNumber(value(), "baud rate");
        else if (arg == "--after" || arg == "-a") a.after = value();
        else if (arg == "--before") value();  // the reset into the loader is always ours
        else if (arg == "--flash_size" || arg == "-fs") a.flashSize = value();
        else if (arg == "--flash_mode" || arg == "-fm") a.flashMode = value();
        else if (arg == "--flash_freq" || arg == "-ff") value();
        else if (arg.rfind("-", 0) == 0 && arg.size() > 1) throw ArgumentError("unknown option " + arg);
        else if (a.command.empty()) a.command = arg;
        else positional.push_back(arg);
    }
    if (a.command != "write_flash" && a.command != "erase_flash")
        throw ArgumentError(a.command.empty() ? "no command given (write_flash or erase_flash)"
                                           : "unknown command '" + a.command + "'");
    if (a.after != "hard_reset" && a.after != "no_reset") throw ArgumentError("bad --after value '" + a.after + "'");
    if (a.command == "write_flash") {
        if (positional.empty() || positional.size() % 2 != 0)
            throw ArgumentError("write_flash needs address and file pairs");
        for (std::size_t i = 0; i < positional.size(); i += 2) {
            const std::uint32_t address = parseAddress(positional[i]);
            const std::string& path = positional[i + 1];
            // A HEX file places its own data; any other address would be a second,
            // contradicting placement.
            if (isIntelHexName(path) && address != 0)
                throw ArgumentError(path + " carries its own addresses: give it at 0x0, not " + positional[i]);
            a.files.emplace_back(address, path);
        }
        static const char* modes[] = {"qio", "qout", "dio", "dout", "keep"};
        if (std::find(std::begin(modes), std::end(modes), a.flashMode) == std::end(modes))
            throw ArgumentError("bad flash mode '" + a.flashMode + "'");
    } else if (!positional.empty()) {
        throw ArgumentError("erase_flash takes no arguments");
    }
    if (a.flashSize != "detect" && a.flashSize != "keep" && !esp32::flashSizeBytes(a.flashSize))
        throw ArgumentError("bad flash size '" + a.flashSize + "' (1MB, 2MB, 4MB, 8MB, 16MB or detect)");
    return a;
}

using Image = FirmwareImage;

std::vector<Image> loadImages(const FlashArgs& args) { return loadFirmwareImages(args.files); }

void checkFits(const std::vector<Image>& images, std::uint32_t flashSize) { checkImagesFit(images, flashSize); }

// Opens the port, connects and checks the chip; prints the usual identity lines.
esp32::Identity connectChip(BootloaderClient& client, LoaderLink& link, const std::string& name,
                            const Console& say, bool showMac) {
    say("Serial port " + name);
    link.open(name, BootloaderClient::kRomBaud);
    client.connect();
    client.checkChip();
    esp32::Identity id = client.readIdentity();
    say("Chip is " + id.description());
    say("Features: " + id.features());
    say(format("Crystal is %dMHz", client.crystalMhz()));
    if (showMac) say("MAC: " + id.macText());
    return id;
}

std::uint32_t configureFlash(BootloaderClient& client, const esp32::Identity& id, const std::string& sizeText,
                             const Console& say) {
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

void writeImages(BootloaderClient& client, const std::vector<Image>& images, const Console& say) {
    // Data images are written too, but a missing image header at 0x0 is usually the
    // wrong file, and the board would not boot from it.
    for (const Image& image : images)
        if (image.address == 0 && !image.data.empty() && image.data[0] != kImageMagic)
            say("Warning: " + image.path +
                " does not start with the ESP32 image magic byte 0xE9; writing it anyway.");
    for (const Image& image : images) {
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
            say(format("Writing at 0x%08x... (%d %%)", at, percent));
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

void finish(BootloaderClient& client, const LoaderLink& link, const FlashArgs& args, const Console& say) {
    say("Leaving...");
    if (args.after == "no_reset") {
        say("Staying in bootloader.");
    } else if (link.modemLinesWork()) {
        say("Hard resetting via RTS pin...");
        client.hardReset();
    } else {
        // A pseudo-terminal or a network bridge: there is no line to pull EN with.
        say(std::string("The port has no RTS line: the chip was not reset. Press the board's EN/RESET button to ") +
            (args.command == "write_flash" ? "start the new firmware." : "restart it."));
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

void runFlash(const std::vector<std::string>& argv, int num, LoaderLink& link, Clock& clock) {
    const Console say(num);
    const FlashArgs args = parseFlashArgs(argv);
    const std::vector<Image> images = loadImages(args);
    if (auto size = esp32::flashSizeBytes(args.flashSize)) checkFits(images, *size);
    BootloaderClient client(link, clock, say);

    const esp32::Identity id = connectChip(client, link, args.port, say, true);
    if (args.baud != client.baud()) {
        say(format("Changing baud rate to %d", args.baud));
        client.changeBaud(args.baud);
        say("Changed.");
    }
    const std::uint32_t flashSize = configureFlash(client, id, args.flashSize, say);
    if (args.command == "erase_flash") {
        say("Erasing flash (this may take a while)...");
        auto started = clock.now();
        client.eraseRegion(0, flashSize);
        double seconds = std::chrono::duration<double>(clock.now() - started).count();
        say(format("Chip erase completed successfully in %.1fs", seconds));
    } else {
        checkFits(images, flashSize);
        writeImages(client, images, say);
    }
    finish(client, link, args, say);
}

void runEfuse(const std::vector<std::string>& argv, std::optional<int> num, LoaderLink& link, Clock& clock) {
    const Console say(num);
    std::string port;
    std::vector<std::string> positional;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        if (argv[i] == "--port" || argv[i] == "-p") {
            if (i + 1 >= argv.size()) throw ArgumentError("option --port needs a value");
            port = argv[++i];
        } else if (argv[i] == "--do-not-confirm") {
            // never asks anyway
        } else if (argv[i].rfind("-", 0) == 0) {
            throw ArgumentError("unknown option " + argv[i]);
        } else {
            positional.push_back(argv[i]);
        }
    }
    if (positional.size() != 2 || positional[0] != "set_flash_voltage")
        throw ArgumentError("usage: set_flash_voltage 3.3V --port PORT");
    if (positional[1] != "3.3V")
        throw ArgumentError("only 3.3V can be set by this tool, not '" + positional[1] + "'");

    BootloaderClient client(link, clock, say);
    // The eFuse job stays at the ROM's baud rate: the timing is derived from it.
    connectChip(client, link, port, say, false);
    setFlashVoltage33(client, say);
}

}  // namespace

void runWriteOrErase(const std::vector<std::string>& argv, int num, LoaderLink& link, Clock& clock) {
    guarded([&] { runFlash(argv, num, link, clock); });
}

void runSetFlashVoltage(const std::vector<std::string>& argv, std::optional<int> num, LoaderLink& link,
                        Clock& clock) {
    guarded([&] { runEfuse(argv, num, link, clock); });
}

}  // namespace lumaret
