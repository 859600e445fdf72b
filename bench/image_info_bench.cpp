// The firmware reader on a 4 MB merged image as workshops have them (bootloader, partition
// table, a 1.8 MB app with its SHA-256, a file-system image filling the flash), in process.
// bench/image_info_processes.sh times `lumaret-cli image-info` as a whole process.
//
// usage: image_info_bench [--runs N]
//        image_info_bench --generate PATH   (only writes the image, for the script)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../tests/unit/esp_image_fixtures.h"
#include "firmware/firmware_file.h"

namespace {

using namespace lumaret::fixtures;

// 4 MB for 0x0: nvs, otadata, phy, a 1.9 MB factory app partition holding a 1.8 MB app,
// and a SPIFFS partition to the end of the flash, filled.
Bytes fourMegabyteImage() {
    const std::vector<PartitionEntry> parts = {{1, 0x02, 0x9000, 0x4000, "nvs"},
                                              {1, 0x00, 0xd000, 0x2000, "otadata"},
                                              {1, 0x01, 0xf000, 0x1000, "phy_init"},
                                              {0, 0x00, 0x10000, 0x1E0000, "factory"},
                                              {1, 0x82, 0x1F0000, 0x210000, "spiffs"}};
    Bytes file = mergedImage(bootloaderImage(), partitionTable(parts), appImage(1800 * 1024));
    place(file, 0x1F0000, codeBytes(0x210000, 11));
    return file;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 20;
    std::string generate;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--generate" && i + 1 < argc) generate = argv[++i];
        else {
            std::fprintf(stderr, "usage: %s [--runs N] | --generate PATH\n", argv[0]);
            return 2;
        }
    }
    const Bytes image = fourMegabyteImage();
    const std::string path = generate.empty() ? (std::filesystem::temp_directory_path() / "image_info_bench.bin").string()
                                              : generate;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
    if (!generate.empty()) {
        std::printf("%zu bytes: %s\n", image.size(), path.c_str());
        return 0;
    }
    std::vector<double> ms;
    for (int r = 0; r < runs; ++r) {
        const auto start = std::chrono::steady_clock::now();
        const auto facts = lumaret::inspectFirmwareFiles({{0, path}});
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (!facts.ok()) {
            std::fprintf(stderr, "refused: %s\n", facts.reason.c_str());
            return 1;
        }
    }
    std::sort(ms.begin(), ms.end());
    std::printf("read and inspect a %.1f MB merged image in process: median %.2f ms over %d runs\n",
                image.size() / 1048576.0, ms[ms.size() / 2], runs);
    std::filesystem::remove(path);
    return 0;
}
