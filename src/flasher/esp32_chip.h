#pragma once
// Facts about the classic ESP32 that the loader client needs: register addresses,
// identity decoding from the eFuse words, and the flash-voltage eFuse rules. Pure code.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace lumaret::esp32 {

constexpr std::uint32_t kMagicRegister = 0x40001000;
constexpr std::uint32_t kEsp32Magic = 0x00F01D83;

constexpr std::uint32_t kEfuseBase = 0x3FF5A000;
constexpr std::uint32_t kEfuseBlk0Rdata = kEfuseBase + 0x000;  // words 0..6
constexpr std::uint32_t kEfuseBlk0Wdata = kEfuseBase + 0x01C;  // words 0..6
constexpr std::uint32_t kEfuseBlk1Wdata = kEfuseBase + 0x098;  // BLK1..3: 8 words each, back to back
constexpr std::uint32_t kEfuseBlk3WdataEnd = kEfuseBase + 0x0F8;
constexpr std::uint32_t kEfuseClk = kEfuseBase + 0x0F8;        // SEL0 [7:0], SEL1 [15:8]
constexpr std::uint32_t kEfuseConf = kEfuseBase + 0x0FC;       // op code [15:0]
constexpr std::uint32_t kEfuseCmd = kEfuseBase + 0x104;        // bit 0 read, bit 1 program
constexpr std::uint32_t kEfuseDacConf = kEfuseBase + 0x118;    // DAC_CLK_DIV [7:0]
constexpr std::uint32_t kEfuseDecStatus = kEfuseBase + 0x11C;  // warnings [11:0]
constexpr std::uint32_t kEfuseOpWrite = 0x5A5A;
constexpr std::uint32_t kEfuseOpRead = 0x5AA5;
constexpr std::uint32_t kEfuseCmdRead = 0x1;
constexpr std::uint32_t kEfuseCmdProgram = 0x2;

constexpr std::uint32_t kApbCtlDate = 0x3FF6607C;
constexpr std::uint32_t kUartClkDiv = 0x3FF40014;
constexpr std::uint32_t kRtcCaliCfg1 = 0x3FF5F06C;

// Flash-voltage eFuses: BLOCK0 word 4, and their write protection in word 0.
constexpr std::uint32_t kXpdSdioReg = 1u << 14;
constexpr std::uint32_t kXpdSdioTieh = 1u << 15;
constexpr std::uint32_t kXpdSdioForce = 1u << 16;
constexpr std::uint32_t kFlashVoltageMask = kXpdSdioReg | kXpdSdioTieh | kXpdSdioForce;
constexpr std::uint32_t kWrDisXpdSdio = 1u << 5;

// SPI flash controller registers used to read the JEDEC id.
constexpr std::uint32_t kSpiBase = 0x3FF42000;
constexpr std::uint32_t kSpiCmd = kSpiBase + 0x00;
constexpr std::uint32_t kSpiUsr = kSpiBase + 0x1C;
constexpr std::uint32_t kSpiUsr2 = kSpiBase + 0x24;
constexpr std::uint32_t kSpiMisoDlen = kSpiBase + 0x2C;
constexpr std::uint32_t kSpiW0 = kSpiBase + 0x80;

// Name of the chip family behind a magic value, e.g. "ESP32-S3"; nullopt when unknown.
std::optional<std::string> chipFamily(std::uint32_t magic);

struct Identity {
    std::array<std::uint32_t, 7> words{};  // eFuse BLOCK0 words 0..6
    std::uint32_t apbCtlDate = 0;

    int majorRevision() const;
    int minorRevision() const;
    std::string chipName() const;           // "ESP32-D0WD-V3"
    std::string description() const;       // "ESP32-D0WD-V3 (revision v3.0)"
    std::string features() const;           // "WiFi, BT, Dual Core, 240MHz, ..."
    std::array<std::uint8_t, 6> mac() const;
    std::string macText() const;            // "24:0a:c4:12:34:56"
    bool macCrcOk() const;
    // SPI_ATTACH config from the SPI pad eFuses; 0 = default pins.
    std::uint32_t spiAttachConfig() const;
};

// Crystal frequency in MHz (40 or 26) from UART_CLKDIV at a known baud rate.
int crystalMhz(std::uint32_t uartClkDiv, int baud);

// The value the ROM must receive for a new baud rate: the ROM derives its UART clock
// from an estimate of the crystal, so the requested rate is scaled by that estimate.
// Returns `baud` when the calibration values are implausible.
std::uint32_t compensatedBaud(int baud, std::uint32_t rtcCaliCfg1, std::uint32_t efuseWord4);

// What setting the flash voltage to 3.3 V takes, from eFuse words 0 and 4.
struct VoltagePlan {
    enum class Kind {
        NothingToBurn,       // already fixed at 3.3 V
        Burn,                // burn `mask`
        WriteProtected,      // the fuses cannot be written
        FixedAt18V,          // already forced to 1.8 V
        RegulatorOff,        // already forced off (flash powered externally)
    };
    Kind kind = Kind::Burn;
    std::uint32_t mask = 0;  // bits of word 4 to burn
    std::string reason;      // why a refusal was made
};
VoltagePlan planFlashVoltage33(std::uint32_t word0, std::uint32_t word4);

// Flash size text ("4MB") to bytes; nullopt when not one we support.
std::optional<std::uint32_t> flashSizeBytes(const std::string& text);
// Flash size from the JEDEC id's capacity byte; nullopt when unknown or no answer.
std::optional<std::uint32_t> flashSizeFromJedec(std::uint32_t id);

}  // namespace lumaret::esp32
