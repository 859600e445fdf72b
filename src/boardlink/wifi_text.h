#pragma once
// Tests of what the Wi-Fi window sends and reads back.

#include <optional>
#include <string>
#include <string_view>

namespace lumaret {

enum class WifiTextCheck {
    Ok,
    TooLong,   // more than 32 characters
    NotAlnum,  // a character other than an ASCII letter or digit
};

// A Wi-Fi name or password (UTF-8, not empty): 1 to 32 characters, each an ASCII
// letter or digit. Length is counted in characters, so 33 letters are "too long"
// while 20 Chinese characters are "not letters or digits".
WifiTextCheck validateWIFI(std::string_view utf8);

// A dotted quad: exactly four parts separated by ".", each a whole decimal number
// (optional sign, blanks around it) from 0 to 255.
bool validateIP(std::string_view text);

// The address in the board's answer to "[ESP111]" collected so far: nothing until a
// "\r\n" arrived; then the first piece between "\r\n"s (the one after the last
// included) that is a dotted quad, unchanged.
std::optional<std::string> findIpAddress(std::string_view collected);

// The address a board gives itself as its own access point (it did not join the network).
bool isAccessPointAddress(std::string_view ip);

}  // namespace lumaret
