#include "flasher/efuse_voltage.h"

#include <chrono>

namespace lumaret {

using namespace std::chrono_literals;

namespace {

// Waits until the controller has finished the command it was given.
void awaitIdle(BootloaderClient& client, const char* what) {
    for (int i = 0; i < 50; ++i)
        if (client.readReg(esp32::kEfuseCmd) == 0) return;
    throw FatalError(std::string("The eFuse controller did not finish the ") + what + " command.");
}

void readEfuses(BootloaderClient& client) {
    client.writeReg(esp32::kEfuseConf, esp32::kEfuseOpRead);
    client.writeReg(esp32::kEfuseCmd, esp32::kEfuseCmdRead);
    awaitIdle(client, "read");
}

// Programming timing for the APB clock, which runs from the crystal in download mode.
void setTiming(BootloaderClient& client, int crystalMhz) {
    std::uint32_t sel0 = 160, sel1 = 255, dacDiv = 80;  // 40 MHz
    if (crystalMhz <= 26) {
        sel0 = 250;
        sel1 = 255;
        dacDiv = 52;
    }
    std::uint32_t dac = client.readReg(esp32::kEfuseDacConf);
    client.writeReg(esp32::kEfuseDacConf, (dac & ~0xFFu) | dacDiv);
    std::uint32_t clk = client.readReg(esp32::kEfuseClk);
    client.writeReg(esp32::kEfuseClk, (clk & ~0xFFFFu) | (sel1 << 8) | sel0);
}

}  // namespace

FlashVoltageOutcome setFlashVoltage33(BootloaderClient& client, const std::function<void(const std::string&)>& say) {
    const std::uint32_t word0 = client.readReg(esp32::kEfuseBlk0Rdata);
    const std::uint32_t word4 = client.readReg(esp32::kEfuseBlk0Rdata + 16);
    const esp32::VoltagePlan plan = esp32::planFlashVoltage33(word0, word4);

    switch (plan.kind) {
        case esp32::VoltagePlan::Kind::NothingToBurn:
            say("Flash voltage (VDD_SDIO) is already set to 3.3V by efuse.");
            return FlashVoltageOutcome::NothingToBurn;
        case esp32::VoltagePlan::Kind::WriteProtected:
        case esp32::VoltagePlan::Kind::FixedAt18V:
        case esp32::VoltagePlan::Kind::RegulatorOff:
            throw FatalError("Refusing to set the flash voltage to 3.3V: " + plan.reason + ". Nothing was burned.",
                             FatalCause::Refused);
        case esp32::VoltagePlan::Kind::Burn:
            break;
    }

    // One program command burns every write register of the controller; refuse if the
    // other blocks' registers hold anything, so nothing but our bits can be burned.
    for (std::uint32_t address = esp32::kEfuseBlk1Wdata; address < esp32::kEfuseBlk3WdataEnd; address += 4)
        if (client.readReg(address) != 0)
            throw FatalError("Refusing to burn: eFuse write register " + loader::wordText(address) +
                             " is not empty. Reset the chip and try again. Nothing was burned.",
                             FatalCause::Refused);

    say("Enable internal flash voltage regulator (VDD_SDIO) to 3.3V.");
    say("Burning eFuse bits " + loader::wordText(plan.mask) + " of BLOCK0 word 4...");
    setTiming(client, client.crystalMhz());

    constexpr int kAttempts = 3;
    std::uint32_t now = word4;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        const std::uint32_t missing = esp32::kFlashVoltageMask & ~now;
        for (std::uint32_t i = 0; i < 7; ++i)
            client.writeReg(esp32::kEfuseBlk0Wdata + 4 * i, i == 4 ? missing : 0);
        client.writeReg(esp32::kEfuseConf, esp32::kEfuseOpWrite);
        client.writeReg(esp32::kEfuseCmd, esp32::kEfuseCmdProgram);
        awaitIdle(client, "program");
        readEfuses(client);  // the read registers change only after a read command
        now = client.readReg(esp32::kEfuseBlk0Rdata + 16);
        if ((now & esp32::kFlashVoltageMask) == esp32::kFlashVoltageMask) {
            say("Flash voltage (VDD_SDIO) set to 3.3V by efuse (read back " + loader::wordText(now) + ").");
            return FlashVoltageOutcome::Burned;
        }
    }
    throw FatalError("eFuse burn could not be verified: BLOCK0 word 4 reads " + loader::wordText(now) + ", expected bits " +
                     loader::wordText(esp32::kFlashVoltageMask) + " set.");
}

}  // namespace lumaret
