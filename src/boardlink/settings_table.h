#pragma once
// The board's motion-controller settings as the parameter window knows them: the
// fixed table of 34 rows (key, stored value, name, unit, description, type, bounds),
// the tests a value must pass before it is written, and the parse of the board's
// answer to "$$". No wx here: the window translates and shows what these return.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
};

// A text for the user made of pieces; the window looks up the translatable ones in
// the current catalog and joins them.
struct MessagePiece {
    std::string text;
    bool translate = false;
};
using Message = std::vector<MessagePiece>;
// The pieces joined untranslated (what a test compares against).
std::string plainText(const Message& message);

class SettingsTable {
public:
    // The 34 rows in table order, every stored value "0".
    static SettingsTable standard();

    std::vector<SettingRow>& rows() { return rows_; }
    const std::vector<SettingRow>& rows() const { return rows_; }
    std::size_t size() const { return rows_.size(); }
    SettingRow& operator[](std::size_t i) { return rows_[i]; }
    const SettingRow& operator[](std::size_t i) const { return rows_[i]; }

    // The first row with exactly this key, or nullptr.
    SettingRow* find(std::string_view key);
    const SettingRow* find(std::string_view key) const;

    // Each pair (key, value) sets the stored value of the first row with that key;
    // unknown keys are ignored; a later pair for the same key wins.
    void assign(const std::vector<std::pair<std::string, std::string>>& values);

private:
    std::vector<SettingRow> rows_;
};

// A bound in its shortest text: 5 -> "5", 0.1 -> "0.1", 10000 -> "10000".
std::string boundText(double bound);

// Reads a value text as a real number: decimal with optional sign, fraction and
// exponent, blanks before and after allowed. Nothing for anything else ("abc",
// "0x10", "inf", "").
std::optional<double> readNumber(std::string_view text);

// What the edit test of a value cell asks the window to do.
struct EditCheck {
    std::optional<Message> message;       // shown when set
    std::optional<std::string> cellText;  // the cell's new text when set
};
// The test run after the user changed a value cell (the guard is the window's).
EditCheck checkEdit(const SettingRow& row, const std::string& cellText);

// The test run over all rows before a write.
struct WritePlan {
    // Rows 0..accepted-1 passed; the window makes their cell texts their stored values.
    std::size_t accepted = 0;
    // Set when a row failed (row `accepted`); nothing may be sent then.
    std::optional<Message> problem;
    // One line per row, "key=value\n" with the value exactly as typed; complete only
    // when there is no problem.
    std::vector<std::string> lines;
};
WritePlan planWrite(const SettingsTable& table, const std::vector<std::string>& cellTexts);

// The board's answer to "$$", collected so far.
struct SettingsAnswer {
    bool complete = false;  // an "ok" stands somewhere: reading ends, the text is dropped
    bool refresh = false;   // the text held a "\r\n": the grid is refreshed
    std::vector<std::pair<std::string, std::string>> values;  // in answer order
};
SettingsAnswer parseSettingsAnswer(std::string_view collected);

}  // namespace lumaret
