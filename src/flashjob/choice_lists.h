#pragma once
// Choice lists shared by both download windows.

#include <array>

namespace lumaret {

inline constexpr std::array<const char*, 4> spi_list{"40MHz", "26.7MHz", "20MHz", "80MHz"};
inline constexpr std::array<const char*, 3> flash_list_value{"4MB", "8MB", "16MB"};
// The factory window's baud rates ("921600" selected).
inline constexpr std::array<const char*, 3> baudrate_list{"9600", "115200", "921600"};

}  // namespace lumaret
