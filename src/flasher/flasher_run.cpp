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
#include "flasher/bootloader_client.h"
#include "flasher/efuse_voltage.h"
#include "flasher/esp32_chip.h"
#include "flasher/intel_hex.h"
#include "flasher/md5.h"
#include "flasher/stub_flasher.h"
#include "flasher/stub_image.h"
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
    bool useStub = true;  // --no-stub: the ROM loader does all the work
    // read_flash ADDR SIZE FILE / verify_flash ADDR FILE
    std::uint32_t readAddress = 0;
    std::uint32_t readSize = 0;
    std::string readFile;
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
        else if (arg == "--no-stub") a.useStub = false;
        else if (arg.rfind("-", 0) == 0 && arg.size() > 1) throw ArgumentError("unknown option " + arg);
        else if (a.command.empty()) a.command = arg;
        else positional.push_back(arg);
    }
    if (a.command != "write_flash" && a.command != "erase_flash" && a.command != "read_flash" &&
        a.command != "verify_flash")
        throw ArgumentError(a.command.empty()
                                ? "no command given (write_flash, erase_flash, read_flash or verify_flash)"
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
    } else if (a.command == "read_flash") {
        if (positional.size() != 3) throw ArgumentError("read_flash needs an address, a size and a file");
        a.readAddress = parseAddress(positional[0]);
        a.readSize = static_cast<std::uint32_t>(parseNumber(positional[1], "size"));
        a.readFile = positional[2];
    } else if (a.command == "verify_flash") {
        if (positional.size() != 2) throw ArgumentError("verify_flash needs an address and a file");
        a.readAddress = parseAddress(positional[0]);
        a.readFile = positional[1];
    } else if (!positional.empty()) {
        throw ArgumentError("erase_flash takes no arguments");
    }
    if (a.flashSize != "detect" && a.flashSize != "keep" && !esp32::flashSizeBytes(a.flashSize))
        throw ArgumentError("bad flash size '" + a.flashSize + "' (1MB, 2MB, 4MB, 8MB, 16MB or detect)");
    return a;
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
std::vector<Image> loadImages(const FlashArgs& args) {
    std::vector<Image> images;
    for (const auto& [address, path] : args.files) {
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

void writeImages(BootloaderClient& client, StubFlasher* stub, const std::vector<Image>& images, const Console& say) {
    // Data images are written too, but a missing image header at 0x0 is usually the
    // wrong file, and the board would not boot from it.
    for (const Image& image : images)
        if (image.address == 0 && !image.data.empty() && image.data[0] != 0xE9)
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
        auto progress = [&](std::uint32_t at, int percent) {
            // One line per percent step keeps the console readable for megabyte images.
            if (percent == lastPercent) return;
            lastPercent = percent;
            say(format("Writing at 0x%08x... (%d %%)", at, percent));
        };
        // A restarted image counts its percentages again from the start.
        auto result = stub ? stub->write(plan, address, [&](std::uint32_t at, int percent) {
            if (percent < lastPercent) lastPercent = -1;
            progress(at, percent);
        })
                           : client.writeCompressed(plan, address, progress);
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

// Uploads and starts the flasher stub, at the job's baud rate when that is faster than the
// ROM's (set through the ROM first, so the upload is quick). When the stub does not greet,
// the chip is reset and the job goes on through the ROM loader. Returns whether the stub runs.
bool startFastPath(BootloaderClient& client, const FlashArgs& args, const Console& say) {
    auto toJobBaud = [&] {
        if (args.baud == client.baud()) return;
        say(format("Changing baud rate to %d", args.baud));
        client.changeBaud(args.baud);
        say("Changed.");
    };
    if (client.stubRunning()) {
        // Left running by an earlier job on a port that cannot reset the chip.
        toJobBaud();
        return true;
    }
    if (!args.useStub) {
        toJobBaud();
        return false;
    }
    const bool romChanged = args.baud > client.baud();
    if (romChanged) toJobBaud();
    if (startStub(client, esp32Stub())) {
        // The stub sets the rate it is told exactly, without the ROM's clock error.
        if (romChanged) client.changeBaud(args.baud);
        else toJobBaud();
        return true;
    }
    say("The flasher stub did not start; going on with the ROM loader (slower).");
    client.connect();
    client.checkChip();
    toJobBaud();
    return false;
}

// read_flash: the flash region through the stub, checked against its MD5, then the file
// put in place whole.
void readToFile(StubFlasher& stub, const FlashArgs& args, std::uint32_t flashSize, const Console& say,
                Clock& clock) {
    if (std::uint64_t(args.readAddress) + args.readSize > flashSize)
        throw FatalError(format("Cannot read 0x%x bytes at 0x%08x: the flash holds %u bytes.", args.readSize,
                                args.readAddress, flashSize));
    int lastPercent = -1;
    const auto started = clock.now();
    const Bytes data = stub.read(args.readAddress, args.readSize, [&](std::uint32_t done, int percent) {
        if (percent == lastPercent) return;
        lastPercent = percent;
        say(format("Reading at 0x%08x... (%d %%)", args.readAddress + done, percent));
    });
    const double seconds = std::chrono::duration<double>(clock.now() - started).count();
    say(format("Read %u bytes at 0x%08x in %.1f seconds (%.1f kbit/s)...", args.readSize, args.readAddress, seconds,
               seconds > 0 ? args.readSize * 8.0 / seconds / 1000.0 : 0.0));
    say("MD5 of the data read matches the chip's: " + md5Hex(data));
    ReplacingFile::replace(args.readFile, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()),
                           ReplacingFile::Sync::ToDisk);
    say("Saved " + args.readFile);
}

// verify_flash: the file against the flash region, by MD5.
void verifyFile(BootloaderClient& client, const FlashArgs& args, std::uint32_t flashSize, const Console& say) {
    Bytes prepared = readImage(args.readFile);
    while (prepared.size() % 4 != 0) prepared.push_back(0xFF);
    if (std::uint64_t(args.readAddress) + prepared.size() > flashSize)
        throw FatalError(format("%s (length %zu) at 0x%08x reaches past the end of the flash (%u bytes).",
                                args.readFile.c_str(), prepared.size(), args.readAddress, flashSize));
    say(format("Verifying 0x%zx (%zu) bytes @ 0x%08x in flash against %s...", prepared.size(), prepared.size(),
               args.readAddress, args.readFile.c_str()));
    const std::string expected = md5Hex(prepared);
    const std::string actual = client.flashMd5(args.readAddress, static_cast<std::uint32_t>(prepared.size()));
    if (actual != expected) {
        say("File  md5: " + expected);
        say("Flash md5: " + actual);
        throw FatalError("Verify failed: the flash does not hold " + args.readFile + ".");
    }
    say("-- verify OK (digest matched)");
}

void runFlash(const std::vector<std::string>& argv, int num, LoaderLink& link, Clock& clock) {
    const Console say(num);
    const FlashArgs args = parseFlashArgs(argv);
    const std::vector<Image> images = loadImages(args);
    if (auto size = esp32::flashSizeBytes(args.flashSize)) checkFits(images, *size);
    if (args.command == "read_flash" && !args.useStub)
        throw ArgumentError("read_flash needs the flasher stub: leave out --no-stub");
    BootloaderClient client(link, clock, say);

    const esp32::Identity id = connectChip(client, link, args.port, say, true);
    const bool stubRunning = startFastPath(client, args, say);
    std::optional<StubFlasher> stub;
    if (stubRunning) stub.emplace(client);
    const std::uint32_t flashSize = configureFlash(client, id, args.flashSize, say);
    if (args.command == "erase_flash") {
        say("Erasing flash (this may take a while)...");
        auto started = clock.now();
        if (stub) stub->eraseChip();
        else client.eraseRegion(0, flashSize);
        double seconds = std::chrono::duration<double>(clock.now() - started).count();
        say(format("Chip erase completed successfully in %.1fs", seconds));
    } else if (args.command == "read_flash") {
        if (!stub) throw FatalError("read_flash needs the flasher stub, which did not start on this board.");
        readToFile(*stub, args, flashSize, say, clock);
    } else if (args.command == "verify_flash") {
        verifyFile(client, args, flashSize, say);
    } else {
        checkFits(images, flashSize);
        writeImages(client, stub ? &*stub : nullptr, images, say);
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
