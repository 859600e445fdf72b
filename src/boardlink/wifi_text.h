#pragma once
// Tests of what the Wi-Fi window sends and reads back.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "boardlink/settings_table.h"

namespace lumaret {

// The result of testing a Wi-Fi name or password.
struct WifiTextCheck {
    enum class Kind {
        Ok,
        TooLong,       // more than 32 characters
        BadCharacter,  // a character outside printable ASCII (space to "~")
        // "?", "!" or "~": the firmware's serial reader takes them as commands (status,
        // feed hold, cycle start) wherever they come, so they would never arrive.
        RealtimeCharacter,
    };
    Kind kind = Kind::Ok;
    std::size_t position = 0;  // BadCharacter: the first such character, counted from 1
    char32_t character = 0;    // and its code point (U+FFFD for a byte that is not UTF-8)
};

// A Wi-Fi name or password (UTF-8, not empty): 1 to 32 characters, each printable
// ASCII but "?", "!" and "~", as the board's firmware takes them. Length is counted in characters and
// tested first, so 33 Chinese characters are "too long".
WifiTextCheck validateWIFI(std::string_view utf8);

// The message for a failed test (nothing when it passed). A refused character of a
// name is shown with its code; one of a password only by its place, since the
// password is never shown.
std::optional<Message> describeWifiTextCheck(const WifiTextCheck& check, bool password);

// True for the characters the firmware acts on wherever they arrive.
constexpr bool isRealtimeCharacter(char32_t c) { return c == '?' || c == '!' || c == '~'; }

// A dotted quad: exactly four parts separated by ".", each a whole decimal number
// (optional sign, blanks around it) from 0 to 255.
bool validateIP(std::string_view text);

// The address in the board's answer to "[ESP111]" collected so far: nothing until a
// "\r\n" arrived; then the first piece between "\r\n"s that is a dotted quad, without
// the blanks around it. The piece after the last "\r\n" counts once its own "\r" came.
std::optional<std::string> findIpAddress(std::string_view collected);

// A piece that validateIP takes, without the blanks around it ("\r" included).
std::string trimmedAddress(std::string_view piece);

// The address a board gives itself as its own access point (it did not join the network).
bool isAccessPointAddress(std::string_view ip);

}  // namespace lumaret
