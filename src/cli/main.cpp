// lumaret-cli: the command-line companion of the toolkit, sharing its code.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/utf8_path.h"
#include "cli/commands.h"

namespace {

const char* kUsage =
    "lumaret-cli " LUMARET_VERSION "\n"
    "\n"
    "usage:\n"
    "  lumaret-cli --version\n"
    "  lumaret-cli flash [--panel N] --port PORT --baud BAUD --after no_reset write_flash\n"
    "                    --flash_size SIZE --flash_mode MODE ADDR FILE [ADDR FILE ...]\n"
    "                    (a .hex file carries its own addresses: give it at 0x0)\n"
    "  lumaret-cli flash [--panel N] --port PORT erase_flash\n"
    "  lumaret-cli flash --port PORT [--baud BAUD] read_flash ADDR SIZE FILE   (flash into FILE)\n"
    "  lumaret-cli flash --port PORT [--baud BAUD] verify_flash ADDR FILE      (FILE against flash)\n"
    "                    (flash jobs run Espressif's flasher stub on the chip; --no-stub\n"
    "                    leaves all work to the chip's ROM loader, slower; read_flash needs the stub;\n"
    "                    a file for another chip or a corrupt one is refused: --force writes it anyway)\n"
    "  lumaret-cli efuse [--panel N] set_flash_voltage 3.3V --port PORT\n"
    "  lumaret-cli factory --firmware FILE --port PORT [--port PORT ...] [--baud BAUD]\n"
    "                      [--flash-size SIZE] [--efuse-only] [--no-stub]\n"
    "                    (up to four boards: eFuse to 3.3V, then write FILE; baud 921600\n"
    "                    and 4MB by default; a line per board goes to ./factory-log.csv)\n"
    "  lumaret-cli ports      (serial ports as the windows list them: name, tab, device\n"
    "                         and USB VID:PID when known; LUMARET_EXTRA_PORTS included)\n"
    "  lumaret-cli nc-bounds INPUT [-o OUTPUT] [--travel X,Y | --settings FILE] [--strict]\n"
    "  lumaret-cli nc-preview INPUT -o PICTURE [--size WxH] [--travel X,Y | --settings FILE]\n"
    "                         [--no-travel-moves]   (the job drawn, PNG or .svg)\n"
    "  lumaret-cli settings --port PORT read [-o FILE]   (a board's settings, parameter file form)\n"
    "  lumaret-cli settings --port PORT write FILE       (the file's changed settings)\n"
    "  lumaret-cli settings --port PORT info            (the board's firmware build, $I)\n"
    "  lumaret-cli settings diff A B                    (two boards or settings files compared)\n"
    "  lumaret-cli wifi --port PORT --ssid NAME [--get-ip] (password on standard input)\n"
    "  lumaret-cli wifi --port PORT --get-ip              (the board's address)\n"
    "  lumaret-cli image-info FILE [--address ADDR]   (what a firmware file holds; exit 1 if refused)\n"
    "  lumaret-cli simulate esp32 [options]   (simulated board on a pseudo-terminal)\n"
    "  lumaret-cli simulate grbl [options]\n"
    "\n"
    "exit status: 0 success; 1 the job failed (a fatal flasher error: no answer, bad\n"
    "response, verification failed; an unreadable file); 2 a usage error (nothing was\n"
    "done); 3 a serial error (the port could not be opened or went away).\n"
    "factory: 0 when every board was written (with --efuse-only: every eFuse check gave\n"
    "a result), 1 otherwise.\n";

int usage(int status) {
    std::fputs(kUsage, status == lumaret::cli::kExitOk ? stdout : stderr);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace lumaret::cli;
    if (argc < 2) return usage(kExitUsage);
    // File names may hold any character, also on Windows.
    const Args all = lumaret::utf8Arguments(argc, argv);
    const std::string command = all[1];
    Args rest(all.begin() + 2, all.end());

    if (command == "--version" || command == "version") {
        std::puts("lumaret-cli " LUMARET_VERSION);
        return kExitOk;
    }
    if (command == "--help" || command == "-h" || command == "help") return usage(kExitOk);
    if (command == "flash") return flash(rest);
    if (command == "efuse") return efuse(rest);
    if (command == "factory") return factory(rest);
    if (command == "ports") return ports(rest);
    if (command == "nc-bounds") return ncBounds(rest);
    if (command == "nc-preview") return ncPreview(rest);
    if (command == "settings") return settings(rest);
    if (command == "wifi") return wifi(rest);
    if (command == "image-info") return imageInfo(rest);
    if (command == "simulate") {
        if (rest.empty()) return usage(kExitUsage);
        const std::string board = rest.front();
        if (board == "--help" || board == "-h") {
            std::puts("usage: lumaret-cli simulate esp32|grbl [options]   (--help after the board lists its options)");
            return kExitOk;
        }
        Args simArgs(rest.begin() + 1, rest.end());
        if (board == "esp32") return simulateEsp32(simArgs);
        if (board == "grbl") return simulateGrbl(simArgs);
        std::fprintf(stderr, "unknown board '%s' (esp32 or grbl)\n", board.c_str());
        return kExitUsage;
    }
    std::fprintf(stderr, "unknown command '%s'\n\n", command.c_str());
    return usage(kExitUsage);
}
