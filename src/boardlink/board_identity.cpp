#include "boardlink/board_identity.h"

#include <cctype>

#include "platform/text_key.h"

namespace lumaret {
namespace {

struct OptionLetter {
    char letter;
    const char* meaning;
};

// Grbl 1.1's build option letters. The last group is printed when a feature is left
// out, so each says what the board lacks.
const OptionLetter kOptionLetters[] = {
    {'V', textKey("variable spindle")},
    {'N', textKey("line numbers")},
    {'M', textKey("mist coolant")},
    {'C', textKey("CoreXY")},
    {'P', textKey("parking motion")},
    {'Z', textKey("homing sets the origin")},
    {'H', textKey("single-axis homing")},
    {'T', textKey("two limit switches on one pin")},
    {'A', textKey("feed overrides while probing")},
    {'D', textKey("spindle direction pin as enable")},
    {'0', textKey("spindle off at speed 0")},
    {'S', textKey("limit pin debouncing")},
    {'R', textKey("parking override control")},
    {'+', textKey("safety door input")},
    {'*', textKey("no full restore command")},
    {'$', textKey("no settings restore command")},
    {'#', textKey("no parameters restore command")},
    {'I', textKey("no build string command")},
    {'E', textKey("no sync on settings write")},
    {'W', textKey("no sync on offset change")},
    {'L', textKey("no homing lock at start-up")},
};

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

bool allDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

std::optional<int> smallNumber(std::string_view s) {
    s = trimmed(s);
    if (!allDigits(s) || s.size() > 9) return std::nullopt;
    return std::stoi(std::string(s));
}

std::vector<std::string_view> split(std::string_view s, char by) {
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t at = s.find(by);
        parts.push_back(s.substr(0, at));
        if (at == std::string_view::npos) return parts;
        s.remove_prefix(at + 1);
    }
}

// "VER:" followed by "1.1h.20190825:build" or "3.7 FluidNC v3.7.8:".
void readVersion(std::string_view value, BoardIdentity& id) {
    const std::size_t colon = value.find(':');
    std::string_view version = trimmed(value.substr(0, colon));
    if (colon != std::string_view::npos) id.buildString = std::string(value.substr(colon + 1));
    if (const std::size_t fluid = version.find("FluidNC"); fluid != std::string_view::npos) {
        id.family = FirmwareFamily::FluidNC;
        id.firmware = "FluidNC";
        std::string_view own = trimmed(version.substr(fluid + 7));
        if (!own.empty() && (own.front() == 'v' || own.front() == 'V')) own.remove_prefix(1);
        id.version = std::string(own.substr(0, own.find(' ')));
        return;
    }
    // The build date is the last eight-digit part after a point.
    if (const std::size_t dot = version.rfind('.');
        dot != std::string_view::npos && version.size() - dot - 1 == 8 && allDigits(version.substr(dot + 1))) {
        id.buildDate = std::string(version.substr(dot + 1));
        version = version.substr(0, dot);
    }
    id.version = std::string(version);
    if (id.family != FirmwareFamily::GrblHal && !id.version.empty()) {
        id.family = FirmwareFamily::Grbl;
        id.firmware = "Grbl";
    }
}

// "OPT:" followed by letters and numbers: "V,15,128", grblHAL's "VNMSL,100,1024,3,0".
void readOptions(std::string_view value, BoardIdentity& id) {
    const std::vector<std::string_view> fields = split(value, ',');
    for (char c : fields[0]) {
        const std::string meaning = optionMeaning(c);
        id.options.push_back(meaning.empty() ? std::string(1, c) : meaning);
    }
    std::optional<int>* numbers[] = {&id.plannerBlocks, &id.rxBuffer, &id.axes};
    for (std::size_t i = 1; i < fields.size(); ++i) {
        std::optional<int> n = i <= 3 ? smallNumber(fields[i]) : std::nullopt;
        if (n)
            *numbers[i - 1] = n;
        else
            id.other.push_back("OPT " + std::to_string(i + 1) + ": " + std::string(fields[i]));
    }
}

}  // namespace

std::string optionMeaning(char letter) {
    for (const OptionLetter& o : kOptionLetters)
        if (o.letter == letter) return o.meaning;
    return {};
}

BoardIdentity parseBoardIdentity(const std::vector<std::string>& lines) {
    BoardIdentity id;
    for (const std::string& raw : lines) {
        std::string_view line = trimmed(raw);
        if (line.empty()) continue;
        id.lines.emplace_back(line);
        std::string_view inner = line;
        if (inner.size() >= 2 && inner.front() == '[' && inner.back() == ']') inner = inner.substr(1, inner.size() - 2);
        const std::size_t colon = inner.find(':');
        const std::string_view name = colon == std::string_view::npos ? std::string_view() : inner.substr(0, colon);
        const std::string_view value = colon == std::string_view::npos ? inner : inner.substr(colon + 1);
        if (name == "VER") {
            readVersion(value, id);
        } else if (name == "OPT") {
            readOptions(value, id);
        } else if (name == "FIRMWARE") {
            // grblHAL names itself on a line of its own; its version line is Grbl's form.
            id.firmware = std::string(trimmed(value));
            if (id.firmware == "grblHAL") id.family = FirmwareFamily::GrblHal;
            else if (id.firmware.find("FluidNC") != std::string::npos) id.family = FirmwareFamily::FluidNC;
        } else {
            id.other.emplace_back(inner);
        }
    }
    return id;
}

Message describeIdentity(const BoardIdentity& id) {
    Message m;
    if (id.lines.empty()) return {{"The board did not report its firmware", true}};
    const std::string sep = " · ";
    if (id.known()) {
        m.push_back({id.firmware + (id.version.empty() ? "" : " " + id.version), false});
    } else {
        m.push_back({"Unknown firmware", true});
    }
    if (id.buildDate.size() == 8) {
        m.push_back({sep, false});
        m.push_back({"built ", true});
        m.push_back({id.buildDate.substr(0, 4) + "-" + id.buildDate.substr(4, 2) + "-" + id.buildDate.substr(6, 2), false});
    }
    if (!id.options.empty()) {
        m.push_back({sep, false});
        m.push_back({"options: ", true});
        for (std::size_t i = 0; i < id.options.size(); ++i) {
            if (i > 0) m.push_back({", ", false});
            const std::string& o = id.options[i];
            // A letter without a meaning is shown as it came.
            m.push_back({o, o.size() > 1});
        }
    }
    if (id.plannerBlocks || id.rxBuffer) {
        m.push_back({sep, false});
        if (id.plannerBlocks) {
            m.push_back({"planner ", true});
            m.push_back({std::to_string(*id.plannerBlocks), false});
            m.push_back({" blocks", true});
        }
        if (id.plannerBlocks && id.rxBuffer) m.push_back({", ", false});
        if (id.rxBuffer) {
            m.push_back({"receive buffer ", true});
            m.push_back({std::to_string(*id.rxBuffer), false});
            m.push_back({" bytes", true});
        }
    }
    if (id.axes) {
        m.push_back({sep, false});
        m.push_back({"axes ", true});
        m.push_back({std::to_string(*id.axes), false});
    }
    if (!id.buildString.empty()) {
        m.push_back({sep, false});
        m.push_back({"build: ", true});
        m.push_back({id.buildString, false});
    }
    for (const std::string& o : id.other) m.push_back({sep + o, false});
    return m;
}

}  // namespace lumaret
