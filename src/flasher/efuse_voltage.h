#pragma once
// Fixing the classic ESP32's flash voltage (VDD_SDIO) at 3.3 V by burning the
// XPD_SDIO_FORCE / XPD_SDIO_REG / XPD_SDIO_TIEH eFuses. Burning cannot be undone, so
// this refuses whenever the fuses already say something else, burns only the missing
// bits and reports success only after reading them back.

#include <functional>
#include <string>

#include "flasher/bootloader_client.h"

namespace lumaret {

enum class FlashVoltageOutcome { NothingToBurn, Burned };

// The chip must be connected and checked to be a classic ESP32. Throws FatalError
// (having burned nothing) on any refusal, and FatalError when the read-back differs.
// The outcome itself is the caller's to report.
FlashVoltageOutcome setFlashVoltage33(BootloaderClient& client, const std::function<void(const std::string&)>& say);

}  // namespace lumaret
