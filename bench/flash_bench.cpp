// Flashing throughput on the simulated link at 921600 baud, with the simulator's baud
// model on: a 1 MiB firmware-like image and a 1 MiB random image, one board and four
// boards at once. Prints the effective rate and the share of the link's capacity that
// the compressed stream used (a UART at 8N1 carries baud/10 bytes per second).
#include <chrono>
#include <cstdio>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "output/output.h"
#include "flasher/bootloader_client.h"
#include "flasher/loader_link.h"
#include "serial/serial_port.h"
#include "sim/esp32_sim.h"

namespace {

using lumaret::Bytes;
constexpr int kBaud = 921600;
constexpr std::size_t kImageSize = 1 << 20;

Bytes firmwareLike(unsigned seed) {
    // Code-like runs, string tables, zero padding and some high-entropy data, in the
    // proportions of a typical application image.
    std::mt19937 random(seed);
    Bytes image(kImageSize);
    const char* words[] = {"wifi_connect", "grbl_settings", "spindle", "laser_power", "$$", "ok\r\n", "[ESP100]"};
    for (std::size_t i = 0; i < image.size();) {
        std::size_t region = (i / 2048) % 8;
        if (region < 4) {  // instruction-like: small alphabet with structure
            image[i] = static_cast<std::uint8_t>(0x20 + (random() % 24) * ((i & 3) + 1));
            ++i;
        } else if (region < 6) {  // text tables
            const char* w = words[random() % 7];
            for (const char* p = w; *p && i < image.size(); ++p) image[i++] = static_cast<std::uint8_t>(*p);
        } else if (region == 6) {  // padding
            image[i++] = 0;
        } else {  // constants, keys, compressed assets
            image[i++] = static_cast<std::uint8_t>(random());
        }
    }
    image[0] = 0xE9;
    return image;
}

Bytes randomImage(unsigned seed) {
    std::mt19937 random(seed);
    Bytes image(kImageSize);
    for (auto& b : image) b = static_cast<std::uint8_t>(random());
    return image;
}

struct Figures {
    lumaret::BootloaderClient::WriteResult write;
    double jobSeconds = 0;  // open to verified MD5
    bool verified = false;
    std::string error;
};

Figures flashOnce(const Bytes& image) {
    Figures f;
    lumaret::sim::Esp32SimOptions options;
    options.modelBaud = true;
    lumaret::sim::Esp32Sim sim(options);
    try {
        auto start = std::chrono::steady_clock::now();
        lumaret::SerialPort port;
        port.open(sim.portPath(), lumaret::BootloaderClient::kRomBaud);
        lumaret::SerialLink link(port);
        lumaret::SteadyClock clock;
        lumaret::BootloaderClient client(link, clock, [](const std::string&) {});
        client.connect();
        client.checkChip();
        client.changeBaud(kBaud);
        client.spiAttach(0);
        client.spiSetParams(4u << 20);
        auto plan = lumaret::compressImage(image);
        f.write = client.writeCompressed(plan, 0, nullptr);
        f.verified = client.flashMd5(0, static_cast<std::uint32_t>(plan.prepared.size())) == lumaret::md5Hex(plan.prepared);
        f.jobSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } catch (const std::exception& e) {
        f.error = e.what();
    }
    return f;
}

void report(const char* name, int boards, const std::vector<Figures>& all) {
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Figures& f = all[i];
        if (!f.error.empty()) {
            std::printf("%-15s boards=%d #%zu  FAILED: %s\n", name, boards, i + 1, f.error.c_str());
            continue;
        }
        const double effective = f.write.bytes * 8.0 / f.write.seconds / 1000.0;
        const double linkBytesPerSecond = kBaud / 10.0;
        const double share = f.write.compressed / f.write.seconds / linkBytesPerSecond * 100.0;
        std::printf("%-15s boards=%d #%zu  %7u -> %7u bytes  write %6.2f s  effective %7.1f kbit/s  "
                    "link share %5.1f %%  job %6.2f s  %s\n",
                    name, boards, i + 1, f.write.bytes, f.write.compressed, f.write.seconds, effective, share,
                    f.jobSeconds, f.verified ? "verified" : "MD5 MISMATCH");
    }
}

}  // namespace

int main() {
    // The flasher's console lines are not part of the figures.
    class Quiet final : public lumaret::OutputSink {
    public:
        void write(std::string_view) override {}
    };
    lumaret::setOutput(std::make_shared<Quiet>());

    std::printf("flash bench: simulated ESP32 ROM loader, baud model on, %d baud (%.0f bytes/s line capacity)\n",
                kBaud, kBaud / 10.0);
    std::printf("target: link share >= 85 %% for the compressed stream\n\n");

    const struct {
        const char* name;
        Bytes image;
    } images[] = {{"firmware-like", firmwareLike(1)}, {"random", randomImage(2)}};

    for (const auto& image : images) {
        report(image.name, 1, {flashOnce(image.image)});
        std::vector<std::future<Figures>> jobs;
        for (int i = 0; i < 4; ++i)
            jobs.push_back(std::async(std::launch::async, [&image] { return flashOnce(image.image); }));
        std::vector<Figures> four;
        for (auto& j : jobs) four.push_back(j.get());
        report(image.name, 4, four);
    }
    return 0;
}
