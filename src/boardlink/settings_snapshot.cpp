#include "boardlink/settings_snapshot.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/os.h"
#include "platform/utf8_path.h"

namespace lumaret {
namespace {

constexpr const char* kFormatName = "lumaret-settings";
constexpr int kFormatVersion = 1;
// No settings snapshot comes near this; a bigger file is not one (and is not read whole).
constexpr std::uintmax_t kLargestSnapshot = 4u << 20;

std::string readWhole(const std::string& path) {
    std::ifstream in(pathFromUtf8(path), std::ios::binary);
    if (!in) {
        const int err = errno;
        throw FileError(path, errnoCode(err));
    }
    std::string text;
    char buffer[65536];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (text.size() > kLargestSnapshot) throw FileError(path, std::make_error_code(std::errc::file_too_large));
    }
    if (in.bad()) throw FileError(path, std::make_error_code(std::errc::io_error));
    return text;
}

const nlohmann::json& member(const nlohmann::json& object, const char* name, nlohmann::json::value_t kind,
                             const char* kindName) {
    const auto it = object.find(name);
    if (it == object.end()) throw std::invalid_argument(std::string("no \"") + name + "\"");
    if (it->type() != kind) throw std::invalid_argument(std::string("\"") + name + "\" is not " + kindName);
    return *it;
}

std::string optionalText(const nlohmann::json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end() || it->is_null()) return {};
    if (!it->is_string()) throw std::invalid_argument(std::string("\"") + name + "\" is not a text");
    return it->get<std::string>();
}

}  // namespace

std::string jsonPathBeside(const std::string& paramPath) {
    std::filesystem::path p = pathFromUtf8(paramPath);
    p.replace_extension(".json");
    return utf8FromPath(p);
}

std::string snapshotDate() { return localTimeText("%Y-%m-%dT%H:%M:%S"); }

std::string SettingsJson::format(const SettingsSnapshot& snapshot) {
    nlohmann::ordered_json settings = nlohmann::ordered_json::array();
    for (const ParamFileLine& line : snapshot.settings)
        settings.push_back({{"key", line.key}, {"value", line.value}, {"name", line.name}});
    nlohmann::ordered_json doc = {
        {"format", kFormatName},
        {"formatVersion", kFormatVersion},
        {"date", snapshot.date},
        {"port", snapshot.port},
        {"toolkitVersion", snapshot.toolkitVersion},
        {"identity", snapshot.identity},
        {"settings", std::move(settings)},
    };
    // Invalid UTF-8 (a board's odd byte in its build string) is replaced, never a throw.
    return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

SettingsSnapshot SettingsJson::parse(std::string_view text) {
    const nlohmann::json doc = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (doc.is_discarded()) throw std::invalid_argument("not JSON");
    if (!doc.is_object()) throw std::invalid_argument("not a JSON object");
    SettingsSnapshot snapshot;
    if (optionalText(doc, "format") != kFormatName) throw std::invalid_argument("not a settings file of this toolkit");
    snapshot.date = optionalText(doc, "date");
    snapshot.port = optionalText(doc, "port");
    snapshot.toolkitVersion = optionalText(doc, "toolkitVersion");
    if (doc.contains("identity")) {
        for (const auto& line : member(doc, "identity", nlohmann::json::value_t::array, "a list")) {
            if (!line.is_string()) throw std::invalid_argument("an \"identity\" line is not a text");
            snapshot.identity.push_back(line.get<std::string>());
        }
    }
    for (const auto& entry : member(doc, "settings", nlohmann::json::value_t::array, "a list")) {
        if (!entry.is_object()) throw std::invalid_argument("a setting is not an object");
        ParamFileLine line;
        line.key = optionalText(entry, "key");
        line.value = optionalText(entry, "value");
        line.name = optionalText(entry, "name");
        if (line.key.empty()) throw std::invalid_argument("a setting without \"key\"");
        snapshot.settings.push_back(std::move(line));
    }
    return snapshot;
}

void SettingsJson::write(const std::string& path, const SettingsSnapshot& snapshot) {
    ReplacingFile::replace(path, format(snapshot), ReplacingFile::Sync::ToDisk);
}

SavedSettings saveSettings(const std::string& path, const SettingsSnapshot& snapshot) {
    SavedSettings saved{path, jsonPathBeside(path)};
    // A name that already ends in ".json" gets the JSON form only.
    if (saved.json == path) {
        SettingsJson::write(path, snapshot);
        saved.params.clear();
        return saved;
    }
    ParamFile::write(path, snapshot.settings);
    SettingsJson::write(saved.json, snapshot);
    return saved;
}

SavedSettings backupSettings(const SettingsSnapshot& snapshot) {
    SavedSettings saved;
    saved.params = ParamFile::backup(snapshot.settings);
    saved.json = jsonPathBeside(saved.params);
    SettingsJson::write(saved.json, snapshot);
    return saved;
}

LoadedSettings loadSettingsFile(const std::string& path) {
    LoadedSettings loaded;
    std::string text = readWhole(path);
    const std::size_t first = text.find_first_not_of(" \t\r\n\xEF\xBB\xBF");
    if (first != std::string::npos && text[first] == '{') {
        loaded.snapshot = SettingsJson::parse(std::string_view(text).substr(first));
        for (const ParamFileLine& line : loaded.snapshot->settings) loaded.values.emplace_back(line.key, line.value);
        return loaded;
    }
    ParamImport imported = ParamFile::read(path, ParamForm::FileOrGrbl);
    loaded.values = std::move(imported.values);
    loaded.unused = std::move(imported.unused);
    return loaded;
}

}  // namespace lumaret
