#pragma once
// Download and eFuse state codes, shared by both download windows, the flash worker
// and the command line. 15 is deliberately no code.

#include <array>

namespace lumaret {

constexpr int ESP_DL_OK = 0;
constexpr int ESP_DL_IDLE = 1;
constexpr int ESP_DL_CONNECT_ERROR = 2;
constexpr int ESP_DL_SYNC = 3;
constexpr int ESP_DL_SYNC_ERROR = 4;
constexpr int ESP_DL_ERASE = 5;
constexpr int ESP_DL_ERASE_ERROR = 6;
constexpr int ESP_DL_DOWNLOADING = 7;
constexpr int ESP_DL_DOWNLOAD_ERROR = 8;
constexpr int ESP_DL_FAIL = 9;
constexpr int ESP_DL_FINISH = 10;
constexpr int ESP_DL_STOP = 11;
constexpr int ESP_BURN_FINISH = 12;
constexpr int ESP_BURN_FAIL = 13;
constexpr int ESP_BURN_READY = 14;
constexpr int ESP_BURN_CHECKING = 16;
constexpr int ESP_BURN_CHECK_FINISH = 17;
constexpr int ESP_BURN_CHECK_UNFINISH = 18;
constexpr int ESP_BURN_CHECK_FAIL = 19;
constexpr int ESP_BURN_BURNED = 20;

inline constexpr std::array<int, 20> kAllStateCodes{
    ESP_DL_OK,          ESP_DL_IDLE,          ESP_DL_CONNECT_ERROR,    ESP_DL_SYNC,         ESP_DL_SYNC_ERROR,
    ESP_DL_ERASE,       ESP_DL_ERASE_ERROR,   ESP_DL_DOWNLOADING,      ESP_DL_DOWNLOAD_ERROR, ESP_DL_FAIL,
    ESP_DL_FINISH,      ESP_DL_STOP,          ESP_BURN_FINISH,         ESP_BURN_FAIL,       ESP_BURN_READY,
    ESP_BURN_CHECKING,  ESP_BURN_CHECK_FINISH, ESP_BURN_CHECK_UNFINISH, ESP_BURN_CHECK_FAIL, ESP_BURN_BURNED};

}  // namespace lumaret
