#include "boardlink/settings_diff.h"

#include <unordered_map>

namespace lumaret {
namespace {

// The last value of each key, and the keys in the order of their first appearance.
struct Indexed {
    std::vector<std::string> order;
    std::unordered_map<std::string, std::string> last;
};

Indexed index(const SettingValues& values) {
    Indexed ix;
    for (const auto& [key, value] : values) {
        if (ix.last.find(key) == ix.last.end()) ix.order.push_back(key);
        ix.last[key] = value;
    }
    return ix;
}

std::string nameOf(const std::string& key) {
    if (!SettingsTable::isSettingKey(key)) return {};
    static const SettingsTable table = SettingsTable::standard();
    if (const SettingRow* row = table.find(key)) return row->name;
    return SettingsTable::extraRow(key).name;
}

void appendRow(Message& m, const SettingDifference& d, bool both) {
    m.push_back({"\n" + d.key, false});
    if (!d.name.empty()) {
        m.push_back({" (", false});
        m.push_back({d.name, true});
        m.push_back({")", false});
    }
    if (both) {
        m.push_back({": ", false});
        m.push_back({"控制板 ", true});
        m.push_back({d.first, false});
        m.push_back({" → ", false});
        m.push_back({"文件 ", true});
        m.push_back({d.second, false});
    } else {
        m.push_back({" = " + (d.first.empty() ? d.second : d.first), false});
    }
}

}  // namespace

SettingsDiff diffSettings(const SettingValues& first, const SettingValues& second) {
    const Indexed a = index(first);
    const Indexed b = index(second);
    SettingsDiff diff;
    for (const std::string& key : a.order) {
        const std::string& va = a.last.at(key);
        const auto other = b.last.find(key);
        if (other == b.last.end())
            diff.onlyFirst.push_back({key, nameOf(key), va, {}});
        else if (!sameSettingValue(va, other->second))
            diff.differ.push_back({key, nameOf(key), va, other->second});
    }
    for (const std::string& key : b.order)
        if (a.last.find(key) == a.last.end()) diff.onlySecond.push_back({key, nameOf(key), {}, b.last.at(key)});
    return diff;
}

Message describeImportPreview(const SettingsDiff& d) {
    Message m;
    if (d.differ.empty()) {
        m.push_back({"控制板已保存文件中的所有值，没有要写入的参数。", true});
    } else {
        m.push_back({"导入将写入这些参数：", true});
        for (const SettingDifference& row : d.differ) appendRow(m, row, true);
    }
    if (!d.onlySecond.empty()) {
        m.push_back({"\n\n", false});
        m.push_back({"控制板没有这些参数，不会写入：", true});
        for (const SettingDifference& row : d.onlySecond) appendRow(m, row, false);
    }
    if (!d.onlyFirst.empty()) {
        m.push_back({"\n\n", false});
        m.push_back({"文件中没有这些参数，保持控制板的值：", true});
        for (const SettingDifference& row : d.onlyFirst) appendRow(m, row, false);
    }
    if (!d.differ.empty()) {
        m.push_back({"\n\n", false});
        m.push_back({"写入这些参数吗？", true});
    }
    return m;
}

}  // namespace lumaret
