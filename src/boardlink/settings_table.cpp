#include "boardlink/settings_table.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <utility>

#include "boardlink/grbl_errors.h"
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

namespace {

// A row of the table; its flags start at their defaults (on the board, not extra).
SettingRow row(std::string key, std::string value, std::string name, std::string unit, std::string description,
               SettingType type, double min, double max) {
    SettingRow r;
    r.key = std::move(key);
    r.value = std::move(value);
    r.name = std::move(name);
    r.unit = std::move(unit);
    r.description = std::move(description);
    r.type = type;
    r.min = min;
    r.max = max;
    return r;
}

}  // namespace

SettingsTable SettingsTable::standard() {
    using T = SettingType;
    const char* const travel =
        "travel distance from homing switch. Determines valid machine space for soft-limits and homing search "
        "distances.";
    const char* const accel = "acceleration. Used for motion planning to not exceed motor torque and lose steps.";
    SettingsTable table;
    table.rows_ = {
        row("$0", "0", "Step pulse time", "microseconds", "Sets time length per step. Minimum 3usec.", T::Int, 5, 15),
        row("$1", "0", "Step idle delay", "microseconds",
         "Sets a short hold delay when stopping to let dynamics settle before disabling steppers. Value 255 keeps "
         "motors enabled with no delay.",
         T::Int, 0, 255),
        row("$2", "0", "Step pulse invert", "mask", "Inverts the step signal. Set axis bit to invert (00000ZYX).", T::Int,
         0, 7),
        row("$3", "0", "Step direction invert", "mask",
         "Inverts the direction signal. Set axis bit to invert (00000ZYX).", T::Int, 0, 7),
        row("$4", "0", "Invert step enable pin", "boolean", "Inverts the stepper driver enable pin signal.", T::Bool, 0, 1),
        row("$5", "0", "Invert limit pins", "boolean", "Inverts the all of the limit input pins.", T::Bool, 0, 1),
        row("$6", "0", "Invert probe pin", "boolean", "Inverts the probe input pin signal.", T::Bool, 0, 1),
        // A bit mask in the firmware (0 to 3), not a yes/no.
        row("$10", "0", "Status report options", "mask", "Alters data included in status reports.", T::Int, 0, 3),
        row("$11", "0", "Junction deviation", "mm",
         "Sets how fast Grbl travels through consecutive motions. Lower value slows it down.", T::Int, 0, 0.1),
        row("$12", "0", "Arc tolerance", "mm",
         "Sets the G2 and G3 arc tracing accuracy based on radial error. Beware: A very small value may effect "
         "performance.",
         T::Int, 0, 0.1),
        row("$13", "0", "Report in inches", "boolean",
         "Enables inch units when returning any position and rate value that is not a settings value.", T::Bool, 0, 1),
        row("$20", "0", "Soft limits enable", "boolean",
         "Enables soft limits checks within machine travel and sets alarm when exceeded. Requires homing.", T::Bool, 0,
         1),
        row("$21", "0", "Hard limits enable", "boolean",
         "Enables hard limits. Immediately halts motion and throws an alarm when switch is triggered.", T::Bool, 0, 1),
        row("$22", "0", "Homing cycle enable", "boolean", "Enables homing cycle. Requires limit switches on all axes.",
         T::Bool, 0, 1),
        row("$23", "0", "Homing direction invert", "mask",
         "Homing searches for a switch in the positive direction. Set axis bit (00000ZYX) to search in negative "
         "direction.",
         T::Int, 0, 7),
        row("$24", "0", "Homing locate feed rate", "mm/min",
         "Feed rate to slowly engage limit switch to determine its location accurately.", T::Int, 0, 10000),
        row("$25", "0", "Homing search seek rate", "mm/min",
         "Seek rate to quickly find the limit switch before the slower locating phase.", T::Int, 0, 10000),
        row("$26", "0", "Homing switch debounce delay", "milliseconds",
         "Sets a short delay between phases of homing cycle to let a switch debounce.", T::Int, 0, 1000),
        row("$27", "0", "Homing switch pull-off distance", "mm",
         "Retract distance after triggering switch to disengage it. Homing will fail if switch isn't cleared.", T::Int,
         0, 10000),
        row("$28", "0", "Spindle frequency", "Hz",
         "It is used to modify the output frequency of the spindle. It is suitable for laser/CNC. \n(Note: After "
         "modification, it may cause permanent damage to the spindle, please confirm the value and then modify)",
         T::Int, 0, 10000),
        row("$30", "0", "Maximum spindle speed", "RPM", "Maximum spindle speed. Sets PWM to 100% duty cycle.", T::Int, 0,
         10000),
        row("$31", "0", "Minimum spindle speed", "RPM", "Minimum spindle speed. Sets PWM to 0.4% or lowest duty cycle.",
         T::Int, 0, 10000),
        row("$100", "0", "X-axis travel resolution", "steps/mm", "X-axis travel resolution in steps per millimeter.",
         T::Int, 0, 10000),
        row("$101", "0", "Y-axis travel resolution", "steps/mm", "Y-axis travel resolution in steps per millimeter.",
         T::Int, 0, 10000),
        row("$102", "0", "Z-axis travel resolution", "steps/mm", "Z-axis travel resolution in steps per millimeter.",
         T::Int, 0, 10000),
        row("$110", "0", "X-axis maximum rate", "mm/min", "X-axis maximum rate. Used as G0 rapid rate.", T::Int, 0, 10000),
        row("$111", "0", "Y-axis maximum rate", "mm/min", "Y-axis maximum rate. Used as G0 rapid rate.", T::Int, 0, 10000),
        row("$112", "0", "Z-axis maximum rate", "mm/min", "Z-axis maximum rate. Used as G0 rapid rate.", T::Int, 0, 10000),
        row("$120", "0", "X-axis acceleration", "mm/sec^2", std::string("X-axis ") + accel, T::Int, 0, 10000),
        row("$121", "0", "Y-axis acceleration", "mm/sec^2", std::string("Y-axis ") + accel, T::Int, 0, 10000),
        row("$122", "0", "Z-axis acceleration", "mm/sec^2", std::string("Z-axis ") + accel, T::Int, 0, 10000),
        row("$130", "0", "X-axis maximum travel", "mm", std::string("Maximum X-axis ") + travel, T::Int, 0, 10000),
        row("$131", "0", "Y-axis maximum travel", "mm", std::string("Maximum Y-axis ") + travel, T::Int, 0, 10000),
        row("$132", "0", "Z-axis maximum travel", "mm", std::string("Maximum Z-axis ") + travel, T::Int, 0, 10000),
    };
    return table;
}

SettingRow SettingsTable::extraRow(const std::string& key) {
    // Grbl 1.1's standard settings beyond the table (the others are the table's rows).
    if (key == "$32")
        return row(key, "", textKey("Laser mode enable"), textKey("boolean"),
                textKey("Turns on laser mode: motion goes on through changes of the laser power, and the power "
                        "follows the speed."),
                   SettingType::Bool, 0, 1);
    // A setting of the board's own: any number the firmware can store.
    return row(key, "", "", "", textKey("Reported by the board; not one of Grbl's standard settings."), SettingType::Int,
               0, 1e6);
}

bool SettingsTable::isSettingKey(std::string_view key) {
    if (key.size() < 2 || key.size() > 5 || key[0] != '$') return false;
    for (char c : key.substr(1))
        if (!isDigit(c)) return false;
    return true;
}

SettingRow* SettingsTable::find(std::string_view key) {
    for (auto& row : rows_)
        if (row.key == key) return &row;
    return nullptr;
}

const SettingRow* SettingsTable::find(std::string_view key) const {
    return const_cast<SettingsTable*>(this)->find(key);
}

SettingRow& SettingsTable::addExtra(const std::string& key) {
    SettingRow row = extraRow(key);
    row.extra = true;
    if (translate_) {
        for (std::string* text : {&row.name, &row.unit, &row.description})
            if (!text->empty()) *text = translate_(*text);
    }
    rows_.push_back(std::move(row));
    return rows_.back();
}

std::vector<std::string> SettingsTable::assign(const std::vector<std::pair<std::string, std::string>>& values) {
    std::vector<std::string> absent;
    auto leaveOut = [&](const std::string& key) {
        if (std::find(absent.begin(), absent.end(), key) == absent.end()) absent.push_back(key);
    };
    for (auto& [key, value] : values) {
        SettingRow* row = find(key);
        if (!row) {
            if (!isSettingKey(key)) continue;
            // Before any read every setting of a file is presumed on the board.
            if (boardRead_) {
                leaveOut(key);
                continue;
            }
            row = &addExtra(key);
        }
        if (row->onBoard)
            row->value = value;
        else
            leaveOut(key);
    }
    return absent;
}

void SettingsTable::takeBoardAnswer(const std::vector<std::pair<std::string, std::string>>& values) {
    if (values.empty()) return;
    boardRead_ = true;
    rows_.erase(std::remove_if(rows_.begin(), rows_.end(), [](const SettingRow& r) { return r.extra; }), rows_.end());
    for (auto& row : rows_) row.onBoard = false;
    for (auto& [key, value] : values) {
        SettingRow* row = find(key);
        if (!row) {
            if (!isSettingKey(key)) continue;
            row = &addExtra(key);
        }
        row->onBoard = true;
        row->value = value;
        row->boardValue = value;
    }
    for (auto& row : rows_) {
        if (row.onBoard) continue;
        row.value.clear();
        row.boardValue.reset();
    }
}

std::string boundText(double bound) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, bound, std::chars_format::fixed);
    return ec == std::errc() ? std::string(buffer, end) : std::string();
}

std::string_view trimmedValue(std::string_view text) { return trimmed(text); }

std::optional<double> readNumber(std::string_view text) {
    // The firmware reads sign, digits and one point; an exponent or anything else
    // after the number makes it refuse the line, so the tests refuse it first.
    std::string_view s = trimmed(text);
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < s.size() && isDigit(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && isDigit(s[i])) ++i, ++digits;
    }
    if (digits == 0 || i != s.size()) return std::nullopt;
    // from_chars takes no leading '+'; the shape was checked above.
    if (s.front() == '+') s.remove_prefix(1);
    double value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (end != s.data() + s.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // More digits than a double holds: still a number, outside every bound.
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

bool sameSettingValue(std::string_view a, std::string_view b) {
    std::optional<double> x = readNumber(a);
    std::optional<double> y = readNumber(b);
    if (x && y) return *x == *y;
    return trimmed(a) == trimmed(b);
}

namespace {

bool sameAsBoard(const SettingRow& row, std::string_view text) {
    return row.boardValue && sameSettingValue(text, *row.boardValue);
}

}  // namespace

WritePlan planWrite(const SettingsTable& table, const std::vector<std::string>& cellTexts) {
    WritePlan plan;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const SettingRow& row = table[i];
        const std::string& text = i < cellTexts.size() ? cellTexts[i] : std::string();
        // A value the board already holds is never tested: the firmware took it, and a
        // range held stricter here than there must not block the write of another row.
        if (!row.onBoard || (!text.empty() && sameAsBoard(row, text))) {
            plan.accepted = i + 1;
            continue;
        }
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
                Message rest = between(textKey(" must be between "), row);
                message.insert(message.end(), rest.begin(), rest.end());
                plan.problem = std::move(message);
                return plan;
            }
        } else if (text != "0" && text != "1") {
            plan.problem = Message{{row.key, false}, {" must be 0 or 1, 0 for false and 1 for true", true}};
            return plan;
        }
        const std::string value(trimmed(text));
        plan.steps.push_back({row.key, row.key + "=" + value + "\n", value});
        plan.accepted = i + 1;
    }
    return plan;
}

AnswerLine classifyAnswerLine(std::string_view line) {
    AnswerLine result;
    std::string_view s = trimmed(line);
    if (auto answer = parseGrblAnswer(s)) {
        result.kind = answer->ok ? AnswerLine::Kind::Ok : AnswerLine::Kind::Error;
        result.error = answer->error;
        return result;
    }
    // "Grbl 1.1h ['$' for help]", "GrblHAL 1.1f ['$' or '$HELP' for help]", "Grbl 3.7
    // [FluidNC v3.7.8 (noradio) '$' for help]": the firmware has just started.
    if ((s.substr(0, 5) == "Grbl " || s.substr(0, 8) == "GrblHAL ") && s.find(" for help]") != std::string_view::npos) {
        result.kind = AnswerLine::Kind::Banner;
        return result;
    }
    std::size_t eq = s.find('=');
    if (eq == std::string_view::npos || !SettingsTable::isSettingKey(s.substr(0, eq))) return result;
    std::string_view rest = s.substr(eq + 1);
    result.kind = AnswerLine::Kind::Setting;
    result.key = std::string(s.substr(0, eq));
    result.value = std::string(rest.substr(0, rest.find('=')));
    return result;
}

SettingsAnswer parseSettingsAnswer(std::string_view collected) {
    SettingsAnswer answer;
    std::size_t start = 0;
    while (start < collected.size() && !answer.complete) {
        std::size_t nl = collected.find('\n', start);
        std::string_view line = collected.substr(start, nl == std::string_view::npos ? nl : nl - start);
        start = nl == std::string_view::npos ? collected.size() : nl + 1;
        AnswerLine parsed = classifyAnswerLine(line);
        switch (parsed.kind) {
            case AnswerLine::Kind::Setting:
                answer.values.emplace_back(std::move(parsed.key), std::move(parsed.value));
                break;
            case AnswerLine::Kind::Ok:
                answer.complete = true;
                break;
            case AnswerLine::Kind::Error:
                answer.complete = true;
                answer.error = parsed.error;
                break;
            case AnswerLine::Kind::Banner:
                answer.values.clear();  // a reset cut the answer off
                break;
            case AnswerLine::Kind::Other:
                break;
        }
    }
    return answer;
}

}  // namespace lumaret
