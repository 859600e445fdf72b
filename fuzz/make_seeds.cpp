// Writes the starting inputs of every fuzz target into <corpus>/<target>/: small
// hand-made ones, the Wi-Fi tools' outputs from the test fixtures, and for the
// bootloader client the byte streams the simulated ROM sends during whole jobs.
//   make_seeds <corpus folder> <fixtures folder>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "../tests/unit/esp_image_fixtures.h"
#include "../tests/unit/flasher_fakes.h"
#include "../tests/unit/intel_hex_writer.h"
#include "flasher/flasher_run.h"
#include "flasher/loader_protocol.h"
#include "fuzz_support.h"
#include "scripted_board.h"

namespace fs = std::filesystem;
using namespace lumaret;

namespace {

std::string text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Passes everything to the simulated board and keeps each read's bytes.
class RecordingLink final : public LoaderLink {
public:
    explicit RecordingLink(FakeBoardLink& board) : board_(board) {}
    void open(const std::string& name, int baud) override { board_.open(fuzz::kPort == name ? board_.portName() : name, baud); }
    void write(const Bytes& bytes) override { board_.write(bytes); }
    Bytes readSome(std::chrono::milliseconds timeout) override {
        Bytes got = board_.readSome(timeout);
        if (!got.empty()) reads.push_back(got);
        return got;
    }
    void flushInput() override { board_.flushInput(); }
    void setBaud(int baud) override { board_.setBaud(baud); }
    void setDtrRts(bool dtr, bool rts) override { board_.setDtrRts(dtr, rts); }
    void setDtr(bool asserted) override { board_.setDtr(asserted); }
    void setRts(bool asserted) override { board_.setRts(asserted); }
    bool modemLinesWork() const override { return board_.modemLinesWork(); }

    std::vector<Bytes> reads;

private:
    FakeBoardLink& board_;
};

// The reads in the scripted board's form: a length byte before every piece of up to 64.
std::string scripted(fuzz::Job job, const std::vector<Bytes>& reads) {
    std::string out(1, static_cast<char>(job));
    for (const Bytes& read : reads)
        for (std::size_t at = 0; at < read.size(); at += 64) {
            const std::size_t n = std::min<std::size_t>(64, read.size() - at);
            out.push_back(static_cast<char>(n - 1));
            out.append(read.begin() + static_cast<long>(at), read.begin() + static_cast<long>(at + n));
        }
    return out;
}

std::string recordJob(fuzz::Job job, sim::Esp32SimOptions options) {
    FakeClock clock;
    FakeBoardLink board(clock, options);
    RecordingLink link(board);
    try {
        if (job == fuzz::Job::Efuse) runSetFlashVoltage(fuzz::jobArgs(job), 1, link, clock);
        else runWriteOrErase(fuzz::jobArgs(job), 1, link, clock);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_seeds: recorded job ended with: %s\n", e.what());
    }
    return scripted(job, link.reads);
}

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string slipSeed() {
    Bytes stream = {'r', 's', 't', ':', '0', 'x', '1', '\r', '\n'};
    for (const Bytes& reply : {Bytes{0x01, 0x08, 0x04, 0x00, 0x07, 0x07, 0x12, 0x20, 0, 0, 0, 0},
                               Bytes{0x01, 0x03, 0x04, 0x00, 0, 0, 0, 0, 0x01, 0x07, 0xC0, 0xDB}}) {
        const Bytes framed = slip::encode(reply);
        stream.push_back(static_cast<std::uint8_t>(framed.size() - 1));
        stream.insert(stream.end(), framed.begin(), framed.end());
    }
    return {stream.begin(), stream.end()};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_seeds <corpus folder> <fixtures folder>\n");
        return 2;
    }
    fuzz::silenceOutput();
    const fs::path corpus = argv[1];
    const fs::path fixtures = argv[2];
    using Fault = sim::Esp32SimOptions::Fault;
    sim::Esp32SimOptions fused;
    fused.fault = Fault::FusesAt33V;
    sim::Esp32SimOptions garbled;
    garbled.fault = Fault::GarbleReplies;
    sim::Esp32SimOptions wrongChip;
    wrongChip.fault = Fault::WrongChip;

    std::string wifiTools;
    for (const char* f : {"nmcli_home_active.txt", "nmcli_home_ssid.txt", "nmcli_home_psk.txt"})
        wifiTools += readFile(fixtures / f) + "\f";
    std::string netsh = readFile(fixtures / "netsh_en_interfaces.txt") + "\f" + readFile(fixtures / "netsh_en_profile.txt");

    const std::map<std::string, std::vector<std::string>> seeds = {
        {"slip", {slipSeed()}},
        {"bootloader",
         {recordJob(fuzz::Job::Write, {}), recordJob(fuzz::Job::Erase, {}), recordJob(fuzz::Job::Efuse, {}),
          recordJob(fuzz::Job::Efuse, fused), recordJob(fuzz::Job::Write, garbled),
          recordJob(fuzz::Job::Write, wrongChip)}},
        {"nc_scan",
         {"G21\nG90\nG0 X1.5 Y-2\nG1 X10 Y20 F300\nG1 X-3.25Y4e1\r\nM5\n",
          "; Lumaret Bounds: X0 Y0 to X10 Y10\nG0 X1\n", "G0X.5Y-.5\n(comment X99)\nG1 x7 y8\n"}},
        {"grbl_answers",
         {"$0=10\r\n$1=25\r\n$100=80.000\r\nok\r\n", "[MSG:IP 192.168.4.1]\r\nok\r\nerror:9\r\n",
          "ALARM:1\r\nerror:20\r\nok\r\n<Idle|MPos:0.000,0.000,0.000>\r\n"}},
        {"param_file", {"$0=10 (Step pulse, microseconds)\r\n$1=25 (Step idle delay)\n$100=80.000 (X steps/mm)\n"}},
        {"wifi_output", {wifiTools, netsh}},
        {"output_routing",
         {"--port COM3 --baud 921600 --after no_reset write_flash --flash_size 4MB --flash_mode dout 0x00 a.bin\n",
          "set_flash_voltage 3.3V --port /dev/Panel-1 MAC:\n", "--port COM3 erase_flash\n"}},
        {"firmware_file",
         {std::string(1, '\0') + text(fixtures::mergedImage(fixtures::bootloaderImage(), fixtures::partitionTable(),
                                                            fixtures::appImage(2000))),
          std::string(1, '\3') + text(fixtures::appImage(500)), std::string(1, '\0') + text(fixtures::mergedS3Image()),
          std::string(1, '\2') + text(fixtures::partitionTable())}},
        {"intel_hex",
         {hex_test::intelHexText({{0x1000, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}},
                                  {0x10000, {0xE9, 0, 0, 0}}}),
          ":020000021000EC\n:0400000001020304F2\n:00000001FF\n"}},
    };
    for (const auto& [target, inputs] : seeds) {
        fs::create_directories(corpus / target);
        for (std::size_t i = 0; i < inputs.size(); ++i)
            std::ofstream(corpus / target / ("seed" + std::to_string(i)), std::ios::binary) << inputs[i];
    }
    return 0;
}
