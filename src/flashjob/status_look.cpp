#include "flashjob/status_look.h"

#include "flashjob/state_codes.h"

namespace lumaret {
namespace {

std::optional<StatusLook> downloadLook(int state) {
    switch (state) {
        case ESP_DL_IDLE: return StatusLook{"IDLE", kStatusGreen, false};
        case ESP_DL_DOWNLOADING: return StatusLook{"DOWNLOADING", kStatusGreen, true};
        case ESP_DL_FAIL: return StatusLook{"FAIL", kStatusRed, false};
        case ESP_DL_FINISH: return StatusLook{"FINISH", kStatusGreen, false};
        default: return std::nullopt;
    }
}

std::optional<StatusLook> factoryLook(int state) {
    switch (state) {
        case ESP_DL_IDLE: return StatusLook{"空闲中", kStatusGreen, false};
        case ESP_BURN_CHECKING: return StatusLook{"检测熔丝中", kStatusGreen, false};
        case ESP_BURN_BURNED: return StatusLook{"已熔丝", kStatusGreen, false};
        case ESP_BURN_FINISH: return StatusLook{"熔丝完成", kStatusGreen, false};
        case ESP_DL_DOWNLOADING: return StatusLook{"下载中", kStatusGreen, true};
        case ESP_DL_FINISH: return StatusLook{"完成", kStatusGreen, false};
        case ESP_DL_FAIL: return StatusLook{"失败", kStatusRed, false};
        default: return std::nullopt;
    }
}

}  // namespace

std::optional<StatusLook> statusLook(StatusTable table, int state) {
    return table == StatusTable::Download ? downloadLook(state) : factoryLook(state);
}

}  // namespace lumaret
