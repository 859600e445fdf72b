#include "flasher/flash_request.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "flasher/esp32_chip.h"
#include "flasher/intel_hex.h"

namespace lumaret {
namespace {

std::uint32_t parseAddress(const std::string& text) {
    try {
        std::size_t used = 0;
        unsigned long value = std::stoul(text, &used, 0);
        if (used == text.size() && value <= 0xFFFFFFFFul) return static_cast<std::uint32_t>(value);
    } catch (const std::exception&) {
    }
    throw ArgumentError("bad flash address: '" + text + "'");
}

void checkFlashSize(const std::string& size) {
    if (size != "detect" && size != "keep" && !esp32::flashSizeBytes(size))
        throw ArgumentError("bad flash size '" + size + "' (1MB, 2MB, 4MB, 8MB, 16MB or detect)");
}

}  // namespace

int parseBaud(const std::string& text) {
    try {
        std::size_t used = 0;
        long value = std::stol(text, &used, 0);
        if (used == text.size() && value > 0 && value <= 0x7FFFFFFF) return static_cast<int>(value);
    } catch (const std::exception&) {
    }
    throw ArgumentError("bad baud rate: '" + text + "'");
}

void checkRequest(const FlashRequest& r) {
    if (r.action == FlashAction::Write) {
        if (r.files.empty()) throw ArgumentError("write_flash needs address and file pairs");
        for (const FlashFile& f : r.files) {
            // A HEX file places its own data; any other address would be a second,
            // contradicting placement.
            if (isIntelHexName(f.path) && f.address != 0) {
                char given[16];
                std::snprintf(given, sizeof given, "0x%x", f.address);
                throw ArgumentError(f.path + " carries its own addresses: give it at 0x0, not " + given);
            }
        }
        static const char* modes[] = {"qio", "qout", "dio", "dout", "keep"};
        if (std::find(std::begin(modes), std::end(modes), r.flashMode) == std::end(modes))
            throw ArgumentError("bad flash mode '" + r.flashMode + "'");
    } else if (r.action == FlashAction::Read) {
        if (r.files.size() != 1) throw ArgumentError("read_flash needs an address, a size and a file");
        if (r.readSize == 0) throw ArgumentError("bad size: read_flash reads at least one byte");
        if (!r.useStub) throw ArgumentError("read_flash needs the flasher stub: leave out --no-stub");
    } else if (r.action == FlashAction::Verify) {
        if (r.files.size() != 1) throw ArgumentError("verify_flash needs an address and a file");
    } else if (!r.files.empty()) {
        throw ArgumentError("erase_flash takes no arguments");
    }
    if (r.action != FlashAction::SetFlashVoltage) checkFlashSize(r.flashSize);
}

FlashRequest parseFlashArguments(const std::vector<std::string>& argv, std::optional<int> panel) {
    FlashRequest r;
    r.panel = panel;
    std::string command;
    std::string after = "hard_reset";
    std::vector<std::string> positional;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        const std::string& arg = argv[i];
        auto value = [&]() -> const std::string& {
            if (i + 1 >= argv.size()) throw ArgumentError("option " + arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--port" || arg == "-p") r.port = value();
        else if (arg == "--baud" || arg == "-b") r.baud = parseBaud(value());
        else if (arg == "--after" || arg == "-a") after = value();
        else if (arg == "--before") value();  // the reset into the loader is always ours
        else if (arg == "--flash_size" || arg == "-fs") r.flashSize = value();
        else if (arg == "--flash_mode" || arg == "-fm") r.flashMode = value();
        else if (arg == "--flash_freq" || arg == "-ff") value();
        else if (arg == "--no-stub") r.useStub = false;
        else if (arg == "--force") r.force = true;
        else if (arg.rfind("-", 0) == 0 && arg.size() > 1) throw ArgumentError("unknown option " + arg);
        else if (command.empty()) command = arg;
        else positional.push_back(arg);
    }
    if (command != "write_flash" && command != "erase_flash" && command != "read_flash" &&
        command != "verify_flash")
        throw ArgumentError(command.empty() ? "no command given (write_flash, erase_flash, read_flash or verify_flash)"
                                            : "unknown command '" + command + "'");
    if (after != "hard_reset" && after != "no_reset") throw ArgumentError("bad --after value '" + after + "'");
    r.after = after == "no_reset" ? AfterFlash::NoReset : AfterFlash::HardReset;
    if (command == "write_flash") {
        r.action = FlashAction::Write;
        if (positional.empty() || positional.size() % 2 != 0)
            throw ArgumentError("write_flash needs address and file pairs");
        for (std::size_t i = 0; i < positional.size(); i += 2) {
            const std::uint32_t address = parseAddress(positional[i]);
            const std::string& path = positional[i + 1];
            // Said here with the address as typed.
            if (isIntelHexName(path) && address != 0)
                throw ArgumentError(path + " carries its own addresses: give it at 0x0, not " + positional[i]);
            r.files.push_back({address, path});
        }
    } else if (command == "read_flash") {
        r.action = FlashAction::Read;
        if (positional.size() != 3) throw ArgumentError("read_flash needs an address, a size and a file");
        r.files.push_back({parseAddress(positional[0]), positional[2]});
        const std::uint32_t size = parseAddress(positional[1]);
        if (size == 0) throw ArgumentError("bad size: '" + positional[1] + "'");
        r.readSize = size;
    } else if (command == "verify_flash") {
        r.action = FlashAction::Verify;
        if (positional.size() != 2) throw ArgumentError("verify_flash needs an address and a file");
        r.files.push_back({parseAddress(positional[0]), positional[1]});
    } else {
        r.action = FlashAction::Erase;
        if (!positional.empty()) throw ArgumentError("erase_flash takes no arguments");
    }
    checkRequest(r);
    return r;
}

FlashRequest parseEfuseArguments(const std::vector<std::string>& argv, std::optional<int> panel) {
    FlashRequest r;
    r.action = FlashAction::SetFlashVoltage;
    r.panel = panel;
    std::vector<std::string> positional;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        if (argv[i] == "--port" || argv[i] == "-p") {
            if (i + 1 >= argv.size()) throw ArgumentError("option --port needs a value");
            r.port = argv[++i];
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
    return r;
}

}  // namespace lumaret
