#include "flasher/esp32_chip.h"

#include <cmath>
#include <cstdio>

namespace lumaret::esp32 {

std::optional<std::string> chipFamily(std::uint32_t magic) {
    switch (magic) {
        case 0x00F01D83: return "ESP32";
        case 0xFFF0C101: return "ESP8266";
        case 0x000007C6: return "ESP32-S2";
        case 0x00000009: return "ESP32-S3";
        case 0x6921506F: case 0x1B31506F: case 0x4881606F: case 0x4361606F: return "ESP32-C3";
        case 0x6F51306F: case 0x7C41A06F: case 0x0C21E06F: return "ESP32-C2";
        case 0x2CE0806F: return "ESP32-C6";
        case 0xD7B73E80: return "ESP32-H2";
        case 0x1101406F: case 0x5FD1406F: return "ESP32-C5";
        case 0x7211606F: return "ESP32-C61";
        default: return std::nullopt;
    }
}

int Identity::majorRevision() const {
    int b0 = (words[3] >> 15) & 1;
    int b1 = (words[5] >> 20) & 1;
    int b2 = (apbCtlDate >> 31) & 1;
    switch ((b2 << 2) | (b1 << 1) | b0) {
        case 1: return 1;
        case 3: return 2;
        case 7: return 3;
        default: return 0;
    }
}

int Identity::minorRevision() const { return (words[5] >> 24) & 3; }

std::string Identity::chipName() const {
    int pkg = ((words[3] >> 9) & 7) + (((words[3] >> 2) & 1) << 3);
    bool singleCore = words[3] & 1;
    bool rev3 = majorRevision() == 3;
    switch (pkg) {
        case 0: return singleCore ? "ESP32-S0WDQ6" : rev3 ? "ESP32-D0WDQ6-V3" : "ESP32-D0WDQ6";
        case 1: return singleCore ? "ESP32-S0WD" : rev3 ? "ESP32-D0WD-V3" : "ESP32-D0WD";
        case 2: return "ESP32-D2WD";
        case 4: return "ESP32-U4WDH";
        case 5: return rev3 ? "ESP32-PICO-V3" : "ESP32-PICO-D4";
        case 6: return "ESP32-PICO-V3-02";
        case 7: return "ESP32-D0WDR2-V3";
        default: return "unknown ESP32";
    }
}

std::string Identity::description() const {
    return chipName() + " (revision v" + std::to_string(majorRevision()) + "." + std::to_string(minorRevision()) + ")";
}

std::string Identity::features() const {
    std::string f = "WiFi";
    const std::uint32_t w3 = words[3];
    if (!(w3 & (1u << 1))) f += ", BT";
    f += (w3 & 1) ? ", Single Core" : ", Dual Core";
    if (w3 & (1u << 13)) f += (w3 & (1u << 12)) ? ", 160MHz" : ", 240MHz";
    int pkg = ((w3 >> 9) & 7) + (((w3 >> 2) & 1) << 3);
    if (pkg == 2 || pkg == 4 || pkg == 5 || pkg == 6) f += ", Embedded Flash";
    if (pkg == 6) f += ", Embedded PSRAM";
    if ((words[4] >> 8) & 0x1F) f += ", VRef calibration in efuse";
    if (w3 & (1u << 14)) f += ", BLK3 partially reserved";
    static const char* schemes[] = {"None", "3/4", "Repeat (UNSUPPORTED)", "None (may contain encoding data)"};
    f += std::string(", Coding Scheme ") + schemes[words[6] & 3];
    return f;
}

std::array<std::uint8_t, 6> Identity::mac() const {
    const std::uint32_t w1 = words[1], w2 = words[2];
    return {std::uint8_t(w2 >> 8), std::uint8_t(w2), std::uint8_t(w1 >> 24),
            std::uint8_t(w1 >> 16), std::uint8_t(w1 >> 8), std::uint8_t(w1)};
}

std::string Identity::macText() const {
    auto m = mac();
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return text;
}

bool Identity::macCrcOk() const {
    std::uint8_t crc = 0;
    for (std::uint8_t byte : mac()) {
        crc ^= byte;
        for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0x8C : crc >> 1;
    }
    return crc == ((words[2] >> 16) & 0xFF);
}

std::uint32_t Identity::spiAttachConfig() const {
    const std::uint32_t w5 = words[5];
    std::uint32_t clk = w5 & 0x1F, q = (w5 >> 5) & 0x1F, d = (w5 >> 10) & 0x1F, cs = (w5 >> 15) & 0x1F;
    std::uint32_t hd = (words[3] >> 4) & 0x1F;
    if ((clk | q | d | cs | hd) == 0) return 0;
    return hd << 24 | cs << 18 | d << 12 | q << 6 | clk;
}

int crystalMhz(std::uint32_t uartClkDiv, int baud) {
    double est = double(baud) * double(uartClkDiv & 0xFFFFF) / 1e6;
    return est > 33 ? 40 : 26;
}

std::uint32_t compensatedBaud(int baud, std::uint32_t rtcCaliCfg1, std::uint32_t efuseWord4) {
    const double cali = double((rtcCaliCfg1 >> 7) & 0x1FFFFFF);
    const double ck8m = double(efuseWord4 & 0xFF);
    const double romXtal = cali * 15625.0 * ck8m / 40.0;
    if (romXtal < 20e6 || romXtal > 50e6) return static_cast<std::uint32_t>(baud);
    const double nominal = romXtal > 33e6 ? 40e6 : 26e6;
    return static_cast<std::uint32_t>(std::floor(double(baud) * romXtal / nominal));
}

VoltagePlan planFlashVoltage33(std::uint32_t word0, std::uint32_t word4) {
    VoltagePlan plan;
    const std::uint32_t current = word4 & kFlashVoltageMask;
    plan.mask = kFlashVoltageMask & ~current;
    if (plan.mask == 0) {
        plan.kind = VoltagePlan::Kind::NothingToBurn;
        return plan;
    }
    // Fuses only go from 0 to 1. Once FORCE is burned the voltage is fixed by REG/TIEH,
    // and moving a fixed 1.8 V or an external supply to 3.3 V could destroy the flash.
    if (current & kXpdSdioForce) {
        if (!(current & kXpdSdioReg)) {
            plan.kind = VoltagePlan::Kind::RegulatorOff;
            plan.reason = "the flash voltage regulator is already disabled by eFuse (flash powered externally)";
        } else {
            plan.kind = VoltagePlan::Kind::FixedAt18V;
            plan.reason = "the flash voltage is already fixed at 1.8V by eFuse";
        }
        plan.mask = 0;
        return plan;
    }
    if (word0 & kWrDisXpdSdio) {
        plan.kind = VoltagePlan::Kind::WriteProtected;
        plan.reason = "XPD_SDIO_FORCE is write-protected";
        plan.mask = 0;
        return plan;
    }
    plan.kind = VoltagePlan::Kind::Burn;
    return plan;
}

std::optional<std::uint32_t> flashSizeBytes(const std::string& text) {
    if (text == "1MB") return 1u << 20;
    if (text == "2MB") return 2u << 20;
    if (text == "4MB") return 4u << 20;
    if (text == "8MB") return 8u << 20;
    if (text == "16MB") return 16u << 20;
    return std::nullopt;
}

std::optional<std::uint32_t> flashSizeFromJedec(std::uint32_t id) {
    if (id == 0 || id == 0xFFFFFF || id == 0xFFFF3F) return std::nullopt;
    std::uint32_t sizeId = (id >> 16) & 0xFF;
    switch (sizeId) {
        case 0x14: case 0x34: return 1u << 20;
        case 0x15: case 0x35: return 2u << 20;
        case 0x16: case 0x36: return 4u << 20;
        case 0x17: case 0x37: return 8u << 20;
        case 0x18: case 0x38: return 16u << 20;
        default: return std::nullopt;
    }
}

}  // namespace lumaret::esp32
