#include "boardlink/settings_table.h"

#include <charconv>
#include <limits>

#include "platform/text_key.h"

namespace lumaret {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Splits at every occurrence of `sep`, keeping empty pieces (the last one included).
std::vector<std::string_view> splitAll(std::string_view text, std::string_view sep) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        std::size_t at = text.find(sep, start);
        if (at == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, at - start));
        start = at + sep.size();
    }
}

// "key=value" pieces: the key before the first "=", the value up to a second "=".
std::pair<std::string, std::string> keyAndValue(std::string_view piece) {
    std::size_t eq = piece.find('=');
    std::string_view key = piece.substr(0, eq);
    std::string_view rest = piece.substr(eq + 1);
    return {std::string(key), std::string(rest.substr(0, rest.find('=')))};
}

Message between(std::string_view lead, const SettingRow& row) {
    return {{std::string(lead), true}, {boundText(row.min) + " and " + boundText(row.max), false}};
}

const char* const kBoolMessage = textKey("Please change value 0 or 1, 0 for false and 1 for true");

}  // namespace

std::string plainText(const Message& message) {
    std::string text;
    for (auto& piece : message) text += piece.text;
    return text;
}

SettingsTable SettingsTable::standard() {
    using T = SettingType;
    const char* const travel =
        "travel distance from homing switch. Determines valid machine space for soft-limits and homing search "
        "distances.";
    const char* const accel = "acceleration. Used for motion planning to not exceed motor torque and lose steps.";
    SettingsTable table;
    table.rows_ = {
        {"$0", "0", "Step pulse time", "microseconds", "Sets time length per step. Minimum 3usec.", T::Int, 5, 15},
        {"$1", "0", "Step idle delay", "microseconds",
         "Sets a short hold delay when stopping to let dynamics settle before disabling steppers. Value 255 keeps "
         "motors enabled with no delay.",
         T::Int, 0, 255},
        {"$2", "0", "Step pulse invert", "mask", "Inverts the step signal. Set axis bit to invert (00000ZYX).", T::Int,
         0, 7},
        {"$3", "0", "Step direction invert", "mask",
         "Inverts the direction signal. Set axis bit to invert (00000ZYX).", T::Int, 0, 7},
        {"$4", "0", "Invert step enable pin", "boolean", "Inverts the stepper driver enable pin signal.", T::Bool, 0, 1},
        {"$5", "0", "Invert limit pins", "boolean", "Inverts the all of the limit input pins.", T::Bool, 0, 1},
        {"$6", "0", "Invert probe pin", "boolean", "Inverts the probe input pin signal.", T::Bool, 0, 1},
        {"$10", "0", "Status report options", "mask", "Alters data included in status reports.", T::Bool, 0, 1},
        {"$11", "0", "Junction deviation", "mm",
         "Sets how fast Grbl travels through consecutive motions. Lower value slows it down.", T::Int, 0, 0.1},
        {"$12", "0", "Arc tolerance", "mm",
         "Sets the G2 and G3 arc tracing accuracy based on radial error. Beware: A very small value may effect "
         "performance.",
         T::Int, 0, 0.1},
        {"$13", "0", "Report in inches", "boolean",
         "Enables inch units when returning any position and rate value that is not a settings value.", T::Bool, 0, 1},
        {"$20", "0", "Soft limits enable", "boolean",
         "Enables soft limits checks within machine travel and sets alarm when exceeded. Requires homing.", T::Bool, 0,
         1},
        {"$21", "0", "Hard limits enable", "boolean",
         "Enables hard limits. Immediately halts motion and throws an alarm when switch is triggered.", T::Bool, 0, 1},
        {"$22", "0", "Homing cycle enable", "boolean", "Enables homing cycle. Requires limit switches on all axes.",
         T::Bool, 0, 1},
        {"$23", "0", "Homing direction invert", "mask",
         "Homing searches for a switch in the positive direction. Set axis bit (00000ZYX) to search in negative "
         "direction.",
         T::Int, 0, 7},
        {"$24", "0", "Homing locate feed rate", "mm/min",
         "Feed rate to slowly engage limit switch to determine its location accurately.", T::Int, 0, 10000},
        {"$25", "0", "Homing search seek rate", "mm/min",
         "Seek rate to quickly find the limit switch before the slower locating phase.", T::Int, 0, 10000},
        {"$26", "0", "Homing switch debounce delay", "milliseconds",
         "Sets a short delay between phases of homing cycle to let a switch debounce.", T::Int, 0, 1000},
        {"$27", "0", "Homing switch pull-off distance", "mm",
         "Retract distance after triggering switch to disengage it. Homing will fail if switch isn't cleared.", T::Int,
         0, 10000},
        {"$28", "0", "Spindle frequency", "Hz",
         "It is used to modify the output frequency of the spindle. It is suitable for laser/CNC. \n(Note: After "
         "modification, it may cause permanent damage to the spindle, please confirm the value and then modify)",
         T::Int, 0, 10000},
        {"$30", "0", "Maximum spindle speed", "RPM", "Maximum spindle speed. Sets PWM to 100% duty cycle.", T::Int, 0,
         10000},
        {"$31", "0", "Minimum spindle speed", "RPM", "Minimum spindle speed. Sets PWM to 0.4% or lowest duty cycle.",
         T::Int, 0, 10000},
        {"$100", "0", "X-axis travel resolution", "steps/mm", "X-axis travel resolution in steps per millimeter.",
         T::Int, 0, 10000},
        {"$101", "0", "Y-axis travel resolution", "steps/mm", "Y-axis travel resolution in steps per millimeter.",
         T::Int, 0, 10000},
        {"$102", "0", "Z-axis travel resolution", "steps/mm", "Z-axis travel resolution in steps per millimeter.",
         T::Int, 0, 10000},
        {"$110", "0", "X-axis maximum rate", "mm/min", "X-axis maximum rate. Used as G0 rapid rate.", T::Int, 0, 10000},
        {"$111", "0", "Y-axis maximum rate", "mm/min", "Y-axis maximum rate. Used as G0 rapid rate.", T::Int, 0, 10000},
        {"$112", "0", "Z-axis maximum rate", "mm/min", "Z-axis maximum rate. Used as G0 rapid rate.", T::Int, 0, 10000},
        {"$120", "0", "X-axis acceleration", "mm/sec^2", std::string("X-axis ") + accel, T::Int, 0, 10000},
        {"$121", "0", "Y-axis acceleration", "mm/sec^2", std::string("Y-axis ") + accel, T::Int, 0, 10000},
        {"$122", "0", "Z-axis acceleration", "mm/sec^2", std::string("Z-axis ") + accel, T::Int, 0, 10000},
        {"$130", "0", "X-axis maximum travel", "mm", std::string("Maximum X-axis ") + travel, T::Int, 0, 10000},
        {"$131", "0", "Y-axis maximum travel", "mm", std::string("Maximum Y-axis ") + travel, T::Int, 0, 10000},
        {"$132", "0", "Z-axis maximum travel", "mm", std::string("Maximum Z-axis ") + travel, T::Int, 0, 10000},
    };
    return table;
}

SettingRow* SettingsTable::find(std::string_view key) {
    for (auto& row : rows_)
        if (row.key == key) return &row;
    return nullptr;
}

const SettingRow* SettingsTable::find(std::string_view key) const {
    return const_cast<SettingsTable*>(this)->find(key);
}

void SettingsTable::assign(const std::vector<std::pair<std::string, std::string>>& values) {
    for (auto& [key, value] : values)
        if (SettingRow* row = find(key)) row->value = value;
}

std::string boundText(double bound) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, bound);
    return ec == std::errc() ? std::string(buffer, end) : std::string();
}

std::optional<double> readNumber(std::string_view text) {
    std::string_view s = trimmed(text);
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < s.size() && isDigit(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && isDigit(s[i])) ++i, ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t expDigits = 0;
        while (i < s.size() && isDigit(s[i])) ++i, ++expDigits;
        if (expDigits == 0) return std::nullopt;
    }
    if (i != s.size()) return std::nullopt;
    // from_chars takes no leading '+'; the shape was checked above.
    if (s.front() == '+') s.remove_prefix(1);
    double value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (end != s.data() + s.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // Too large or too small to hold: still a number, outside or inside every bound.
        std::size_t e = s.find_first_of("eE");
        bool tiny = e != std::string_view::npos && s[e + 1] == '-';
        if (tiny) return 0.0;
        double huge = std::numeric_limits<double>::infinity();
        return s.front() == '-' ? -huge : huge;
    }
    if (ec != std::errc()) return std::nullopt;
    return value;
}

EditCheck checkEdit(const SettingRow& row, const std::string& cellText) {
    EditCheck check;
    if (cellText.empty()) {
        check.message = Message{{"Please input value", true}};
        return check;
    }
    std::optional<double> number = readNumber(cellText);
    if (!number) {
        // Where the number cannot be read the cell keeps its text; say why.
        check.message = Message{{"Please input a number", true}};
        return check;
    }
    if (row.type == SettingType::Int) {
        if (*number < row.min || *number > row.max) {
            check.message = between(textKey("Please change value between "), row);
            check.cellText = boundText(*number < row.min ? row.min : row.max);
        }
        return check;
    }
    if (cellText != "0" && cellText != "1") {
        check.message = Message{{kBoolMessage, true}};
        check.cellText = boundText(row.min);
    }
    return check;
}

WritePlan planWrite(const SettingsTable& table, const std::vector<std::string>& cellTexts) {
    WritePlan plan;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const SettingRow& row = table[i];
        const std::string& text = i < cellTexts.size() ? cellTexts[i] : std::string();
        if (text.empty()) {
            plan.problem = Message{{"Please input value", true}};
            return plan;
        }
        if (row.type == SettingType::Int) {
            std::optional<double> number = readNumber(text);
            if (!number) {
                plan.problem = Message{{row.key, false}, {" must be a number", true}};
                return plan;
            }
            if (*number < row.min || *number > row.max) {
                Message message{{row.key, false}};
                Message rest = between(textKey(" must between "), row);
                message.insert(message.end(), rest.begin(), rest.end());
                plan.problem = std::move(message);
                return plan;
            }
        } else if (text != "0" && text != "1") {
            plan.problem = Message{{row.key, false}, {" must 0 or 1, 0 for false and 1 for true", true}};
            return plan;
        }
        plan.lines.push_back(row.key + "=" + text + "\n");
        plan.accepted = i + 1;
    }
    return plan;
}

SettingsAnswer parseSettingsAnswer(std::string_view collected) {
    SettingsAnswer answer;
    if (collected.find("ok") == std::string_view::npos) return answer;
    answer.complete = true;
    if (collected.find("\r\n") == std::string_view::npos) return answer;
    answer.refresh = true;
    for (std::string_view piece : splitAll(collected, "\r\n"))
        if (piece.find('=') != std::string_view::npos) answer.values.push_back(keyAndValue(piece));
    return answer;
}

}  // namespace lumaret
