#pragma once
// The board's motion-controller settings as the parameter window knows them: the
// fixed table of 34 rows (key, stored value, name, unit, description, type, bounds),
// which of them the board has, rows for settings the board has beyond the table, the
// tests a value must pass before it is written, and the parse of the board's answer
// to "$$". No wx here: the window translates and shows what these return.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "text/message.h"

namespace lumaret {

enum class SettingType { Int, Bool };

struct SettingRow {
    std::string key;          // "$0"; matched against answers and files, sent when writing
    std::string value;        // the stored value ("0" until read, imported or written)
    std::string name;
    std::string unit;
    std::string description;
    SettingType type = SettingType::Int;
    double min = 0;
    double max = 0;
    // False when the board's last "$$" answer did not list the key: no value, not
    // written, not exported.
    bool onBoard = true;
    // A row for a setting the board reported (or a file held) beyond the table.
    bool extra = false;
    // What the board last reported (or took with "ok"); nothing before the first read.
    std::optional<std::string> boardValue;
};

class SettingsTable {
public:
    // Looks a text up in the catalog (the window's); names, units and descriptions of
    // rows added later pass through it.
    using Translate = std::function<std::string(const std::string&)>;

    // The 34 rows in table order, every stored value "0".
    static SettingsTable standard();
    // A row for a key beyond the table: Grbl 1.1's name, unit, description and range
    // where the key is one of its standard settings, else a plain number row.
    static SettingRow extraRow(const std::string& key);
    // True for "$" followed by one to four digits, the form Grbl's settings take.
    static bool isSettingKey(std::string_view key);

    void setTranslate(Translate translate) { translate_ = std::move(translate); }

    std::vector<SettingRow>& rows() { return rows_; }
    const std::vector<SettingRow>& rows() const { return rows_; }
    std::size_t size() const { return rows_.size(); }
    SettingRow& operator[](std::size_t i) { return rows_[i]; }
    const SettingRow& operator[](std::size_t i) const { return rows_[i]; }

    // The first row with exactly this key, or nullptr.
    SettingRow* find(std::string_view key);
    const SettingRow* find(std::string_view key) const;

    // Each pair (key, value) sets the stored value of the first row with that key; a
    // later pair for the same key wins. Rows the board does not have stay empty. A
    // setting key beyond the table gets an extra row, unless the board has been read
    // and did not list it; other keys are ignored. (An import.) Returns the setting keys
    // that were left out because the board does not have them, in file order, once each.
    std::vector<std::string> assign(const std::vector<std::pair<std::string, std::string>>& values);

    // The board's answer to "$$": every listed row takes the value as stored and as the
    // board's; table rows it did not list are marked not on the board; the extra rows
    // become the listed keys beyond the table, in answer order. An answer without any
    // setting changes nothing.
    void takeBoardAnswer(const std::vector<std::pair<std::string, std::string>>& values);

    // Whether a "$$" answer has been taken since the table was made.
    bool boardRead() const { return boardRead_; }

private:
    SettingRow& addExtra(const std::string& key);

    std::vector<SettingRow> rows_;
    Translate translate_;
    bool boardRead_ = false;
};

// A bound in its shortest plain decimal text (never an exponent, which the number
// test refuses): 5 -> "5", 0.1 -> "0.1", 1000000 -> "1000000".
std::string boundText(double bound);

// Reads a value text as a real number the way the firmware reads one: decimal with
// optional sign and fraction, blanks before and after allowed. Nothing for anything
// else ("abc", "0x10", "inf", "1e3", "").
std::optional<double> readNumber(std::string_view text);

// Two setting values that are the same: as numbers where both are ("80" and "80.000"),
// else as texts without blanks around them.
bool sameSettingValue(std::string_view a, std::string_view b);

// The text without blanks before and after (what is sent for a value).
std::string_view trimmedValue(std::string_view text);

// What the edit test of a value cell asks the window to do.
struct EditCheck {
    std::optional<Message> message;       // shown when set
    std::optional<std::string> cellText;  // the cell's new text when set
};
// The test run after the user changed a value cell (the guard is the window's).
EditCheck checkEdit(const SettingRow& row, const std::string& cellText);

// One setting line of a write.
struct WriteStep {
    std::string key;    // "$0"
    std::string line;   // "$0=10\n"
    std::string value;  // "10" (what the board should hold afterwards)
};

// The test run over the rows the board has before a write.
struct WritePlan {
    // Rows 0..accepted-1 passed (or are not on the board); the window makes the cell
    // texts of those on the board their stored values.
    std::size_t accepted = 0;
    // Set when a row failed (row `accepted`); nothing may be sent then.
    std::optional<Message> problem;
    // A line per row whose value differs from what the board last reported (every row
    // on the board before the first read), in row order, the value without blanks
    // around it; complete only when there is no problem.
    std::vector<WriteStep> steps;
};
WritePlan planWrite(const SettingsTable& table, const std::vector<std::string>& cellTexts);

// The board's answer to "$$".
struct SettingsAnswer {
    bool complete = false;  // an "ok" or "error:N" line ended it
    std::optional<int> error;  // N when "error:N" ended it (-1: no number)
    std::vector<std::pair<std::string, std::string>> values;  // "$N=V" lines in answer order
};

// One received line (line end removed): a "$N=V" setting, the end of the answer, the
// firmware's start-up banner (it was reset: a "$$" sent before is lost), or other.
struct AnswerLine {
    enum class Kind { Other, Setting, Ok, Error, Banner };
    Kind kind = Kind::Other;
    std::string key, value;  // Setting
    int error = 0;           // Error (-1: no number)
};
AnswerLine classifyAnswerLine(std::string_view line);

// A whole collected text at once (lines ended by "\n", a "\r" before it ignored; a
// last line without its end counts).
SettingsAnswer parseSettingsAnswer(std::string_view collected);

}  // namespace lumaret
