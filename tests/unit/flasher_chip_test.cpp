// ESP32 identity decoding, the flash-voltage eFuse rules and the compressed write plan.
#include "flasher/bootloader_client.h"
#include "flasher/esp32_chip.h"

#include <gtest/gtest.h>

#include <random>

#include <zlib.h>

namespace lumaret {
namespace {

using esp32::Identity;
using esp32::VoltagePlan;

TEST(FlasherChip, IdentityOfARealChip) {
    Identity id;
    id.words = {0x00000000, 0x7e5a6e58, 0x00e294b9, 0x0000a200, 0x00000333, 0x00100000, 0x00000004};
    id.apbCtlDate = 0x80000000;
    EXPECT_EQ(id.description(), "ESP32-D0WD-V3 (revision v3.0)");
    EXPECT_EQ(id.macText(), "94:b9:7e:5a:6e:58");
    EXPECT_TRUE(id.macCrcOk());
    EXPECT_EQ(id.features(), "WiFi, BT, Dual Core, 240MHz, VRef calibration in efuse, Coding Scheme None");
    EXPECT_EQ(id.spiAttachConfig(), 0u);

    Identity bad = id;
    bad.words[2] ^= 0x00010000;  // CRC byte off by one bit
    EXPECT_FALSE(bad.macCrcOk());
}

TEST(FlasherChip, RevisionsAndPackages) {
    struct Case {
        std::uint32_t w3, w5, apb;
        const char* description;
    };
    const std::vector<Case> cases = {
        {0x00000200, 0x00000000, 0, "ESP32-D0WD (revision v0.0)"},
        {0x00008200, 0x00000000, 0, "ESP32-D0WD (revision v1.0)"},
        {0x00008200, 0x00100000, 0, "ESP32-D0WD (revision v2.0)"},
        {0x00008200, 0x01100000, 0x80000000, "ESP32-D0WD-V3 (revision v3.1)"},
        {0x00000201, 0x00000000, 0, "ESP32-S0WD (revision v0.0)"},
        {0x00000400, 0x00000000, 0, "ESP32-D2WD (revision v0.0)"},
        {0x00008a00, 0x00100000, 0x80000000, "ESP32-PICO-V3 (revision v3.0)"},
        {0x00000a00, 0x00000000, 0, "ESP32-PICO-D4 (revision v0.0)"},
        {0x00000e04, 0x00000000, 0, "unknown ESP32 (revision v0.0)"},
    };
    for (const auto& c : cases) {
        Identity id;
        id.words[3] = c.w3;
        id.words[5] = c.w5;
        id.apbCtlDate = c.apb;
        EXPECT_EQ(id.description(), c.description) << std::hex << c.w3;
    }
}

TEST(FlasherChip, ChipFamiliesByMagic) {
    EXPECT_EQ(esp32::chipFamily(0x00F01D83), "ESP32");
    EXPECT_EQ(esp32::chipFamily(0x00000009), "ESP32-S3");
    EXPECT_EQ(esp32::chipFamily(0x1B31506F), "ESP32-C3");
    EXPECT_EQ(esp32::chipFamily(0x12345678), std::nullopt);
}

struct VoltageCase {
    const char* name;
    std::uint32_t word0;
    std::uint32_t word4;
    VoltagePlan::Kind kind;
    std::uint32_t mask;
};

TEST(FlasherChip, FlashVoltagePlanForEveryFuseState) {
    constexpr std::uint32_t F = esp32::kXpdSdioForce, R = esp32::kXpdSdioReg, T = esp32::kXpdSdioTieh;
    constexpr std::uint32_t WP = esp32::kWrDisXpdSdio;
    constexpr std::uint32_t other = 0x333;  // CK8M and ADC_VREF bits, untouched by the plan
    const std::vector<VoltageCase> cases = {
        {"strap decides", 0, other, VoltagePlan::Kind::Burn, F | R | T},
        {"already 3.3 V", 0, other | F | R | T, VoltagePlan::Kind::NothingToBurn, 0},
        {"already 3.3 V and protected", WP, F | R | T, VoltagePlan::Kind::NothingToBurn, 0},
        {"fixed 1.8 V", 0, F | R, VoltagePlan::Kind::FixedAt18V, 0},
        {"regulator off", 0, F, VoltagePlan::Kind::RegulatorOff, 0},
        {"regulator off, TIEH set", 0, F | T, VoltagePlan::Kind::RegulatorOff, 0},
        {"partial without force", 0, R, VoltagePlan::Kind::Burn, F | T},
        {"TIEH alone without force", 0, T, VoltagePlan::Kind::Burn, F | R},
        {"write protected", WP, 0, VoltagePlan::Kind::WriteProtected, 0},
        {"other write protections do not matter", 0xFFFF & ~WP, 0, VoltagePlan::Kind::Burn, F | R | T},
    };
    for (const auto& c : cases) {
        auto plan = esp32::planFlashVoltage33(c.word0, c.word4);
        EXPECT_EQ(plan.kind, c.kind) << c.name;
        EXPECT_EQ(plan.mask, c.mask) << c.name;
        EXPECT_EQ(plan.reason.empty(), c.kind == VoltagePlan::Kind::Burn || c.kind == VoltagePlan::Kind::NothingToBurn)
            << c.name;
    }
}

TEST(FlasherChip, BaudCompensationAndCrystal) {
    // cali chosen so the ROM's crystal estimate is 40.2 MHz with CK8M = 0x33.
    const std::uint32_t word4 = 0x333;
    const double cali = 40.2e6 * 40 / (15625.0 * 0x33);
    const std::uint32_t rtc = static_cast<std::uint32_t>(cali) << 7;
    const std::uint32_t sent = esp32::compensatedBaud(921600, rtc, word4);
    EXPECT_NEAR(double(sent), 921600 * 40.2 / 40.0, 921600 * 0.001);
    EXPECT_EQ(esp32::compensatedBaud(921600, 0, word4), 921600u);  // nothing to go by
    EXPECT_EQ(esp32::compensatedBaud(921600, rtc, 0), 921600u);

    EXPECT_EQ(esp32::crystalMhz(40000000 / 115200, 115200), 40);
    EXPECT_EQ(esp32::crystalMhz(26000000 / 115200, 115200), 26);
}

TEST(FlasherChip, FlashSizes) {
    EXPECT_EQ(esp32::flashSizeBytes("4MB"), 4u << 20);
    EXPECT_EQ(esp32::flashSizeBytes("16MB"), 16u << 20);
    EXPECT_EQ(esp32::flashSizeBytes("4mb"), std::nullopt);
    EXPECT_EQ(esp32::flashSizeBytes(""), std::nullopt);
    EXPECT_EQ(esp32::flashSizeFromJedec(0x1640EF), 4u << 20);
    EXPECT_EQ(esp32::flashSizeFromJedec(0x184068), 16u << 20);
    EXPECT_EQ(esp32::flashSizeFromJedec(0xFFFFFF), std::nullopt);
    EXPECT_EQ(esp32::flashSizeFromJedec(0), std::nullopt);
}

TEST(FlasherChip, CompressedWritePlan) {
    struct Case {
        std::size_t size;
        std::size_t prepared;
        std::uint32_t writeSize;
    };
    std::mt19937 random(7);
    for (const auto& c : std::vector<Case>{{1, 4, 1024}, {1023, 1024, 1024}, {1025, 1028, 2048}, {4096, 4096, 4096},
                                           {100001, 100004, 98 * 1024}}) {
        Bytes image(c.size);
        for (auto& b : image) b = static_cast<std::uint8_t>(random());
        CompressedImage plan = compressImage(image);
        EXPECT_EQ(plan.prepared.size(), c.prepared) << c.size;
        EXPECT_TRUE(std::equal(image.begin(), image.end(), plan.prepared.begin())) << c.size;
        EXPECT_TRUE(std::all_of(plan.prepared.begin() + c.size, plan.prepared.end(), [](auto b) { return b == 0xFF; }));
        EXPECT_EQ(plan.writeSize, c.writeSize) << c.size;
        EXPECT_EQ(plan.blocks, (plan.compressed.size() + 1023) / 1024) << c.size;
        // The stream is a zlib stream that inflates back to the prepared image.
        Bytes back(plan.prepared.size());
        uLongf length = back.size();
        ASSERT_EQ(uncompress(back.data(), &length, plan.compressed.data(), plan.compressed.size()), Z_OK);
        EXPECT_EQ(back, plan.prepared);
    }
    EXPECT_EQ(md5Hex({}), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(md5Hex({'a', 'b', 'c'}), "900150983cd24fb0d6963f7d28e17f72");
}

}  // namespace
}  // namespace lumaret
