// lumaret-cli settings: the parameter window's read and write of a board's settings,
// for scripts and for boards on a machine without a display.
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "boardlink/board_identity.h"
#include "boardlink/grbl_errors.h"
#include "boardlink/param_file.h"
#include "boardlink/settings_diff.h"
#include "boardlink/settings_read.h"
#include "boardlink/settings_snapshot.h"
#include "platform/utf8_path.h"
#include "cli/commands.h"
#include "serial/serial_error.h"

namespace lumaret::cli {
namespace {

const char* kSettingsUsage =
    "usage: lumaret-cli settings --port PORT read [-o FILE]\n"
    "       lumaret-cli settings --port PORT write FILE\n"
    "       lumaret-cli settings --port PORT info\n"
    "       lumaret-cli settings diff A B\n"
    "read: every setting the board reports, in the parameter file's form (to FILE or the\n"
    "      standard output); with -o also FILE's JSON twin (FILE.json: the settings, the\n"
    "      board's $I lines, the date, the port, the toolkit's version). A FluidNC board\n"
    "      keeps its settings in config.yaml: read saves that configuration ($CD) instead.\n"
    "write: the settings of FILE that differ from the board's, one at a time; a refused\n"
    "       one is tried once more at the end. FILE holds parameter file lines\n"
    "       ($100=80 (X-axis travel resolution)) or Grbl's own ($100=80.000), or is a\n"
    "       JSON twin; other lines are named. The board's settings are first kept as a\n"
    "       parameter file and its JSON twin in the user's data folder (their paths are\n"
    "       printed), and read back afterwards: exit status 0 only when the board holds\n"
    "       every written value. Settings of FILE the board does not have are named.\n"
    "info: the board's firmware build ($I): firmware, version, date, options, buffers.\n"
    "diff: A and B are each a port or a settings file (either form); a line per setting\n"
    "      that differs or that one side lacks. Exit status 0 when equal, 1 when they\n"
    "      differ, 2 on an error.\n";

// How long a board has to answer "$I" and "$CD".
constexpr std::chrono::milliseconds kReplyTimeout{3000};

// How long the write waits for the board's answer to each line (as the window).
constexpr std::chrono::milliseconds kAnswerTimeout{3000};

// The board's settings in the table (names as the table has them, untranslated).
bool readTable(SettingsSession& session, SettingsTable& table) {
    std::optional<SettingsAnswer> answer = session.read();
    if (session.restoredDefaults())
        std::fprintf(stderr, "the board had no stored settings and restored its defaults\n");
    if (!answer || answer->values.empty()) {
        if (answer && answer->error)
            std::fprintf(stderr, "the board refused to report its settings: error:%d %s\n", *answer->error,
                         grblErrorMeaning(*answer->error).c_str());
        else if (session.lastReadIncomplete())
            std::fprintf(stderr, "the board's settings report stayed incomplete (no $0) after %d requests\n",
                         SettingsReadWatch::kTries);
        else
            std::fprintf(stderr, "the board sent no settings\n");
        return false;
    }
    table.takeBoardAnswer(answer->values);
    return true;
}

std::vector<ParamFileLine> boardLines(const SettingsTable& table) {
    std::vector<ParamFileLine> lines;
    for (const SettingRow& row : table.rows())
        if (row.onBoard && row.boardValue) lines.push_back({row.key, *row.boardValue, row.name});
    return lines;
}

// The board's answer to "$I" (nothing when it gave none).
BoardIdentity identify(SettingsSession& session) {
    std::optional<ReplyCollector::Reply> reply = session.request("$I\n", kReplyTimeout);
    if (!reply || reply->error) return {};
    return parseBoardIdentity(reply->lines);
}

const char* const kFluidNote = "this board runs FluidNC: its settings live in config.yaml";

SettingsSnapshot snapshotOf(const SettingsTable& table, const BoardIdentity& id, const std::string& port) {
    SettingsSnapshot snapshot;
    snapshot.settings = boardLines(table);
    snapshot.identity = id.lines;
    snapshot.date = snapshotDate();
    snapshot.port = port;
    snapshot.toolkitVersion = LUMARET_VERSION;
    return snapshot;
}

// A FluidNC board's configuration ("$CD") to `output` or the standard output.
int readFluidConfig(SettingsSession& session, const std::string& output) {
    std::fprintf(stderr, "%s\n", kFluidNote);
    std::optional<ReplyCollector::Reply> reply = session.request("$CD\n", kReplyTimeout);
    if (!reply || reply->error || reply->lines.empty()) {
        std::fprintf(stderr, "the board sent no configuration for $CD\n");
        return kExitFailed;
    }
    std::string yaml;
    for (const std::string& line : reply->lines) yaml += line + "\n";
    if (output.empty()) {
        std::fputs(yaml.c_str(), stdout);
        return kExitOk;
    }
    try {
        ReplacingFile::replace(output, yaml, ReplacingFile::Sync::ToDisk);
    } catch (const FileError& e) {
        std::fprintf(stderr, "cannot write %s: %s\n", e.path().c_str(), e.reason().c_str());
        return kExitFailed;
    }
    std::fprintf(stderr, "its configuration was saved to %s\n", output.c_str());
    return kExitOk;
}

int readSettings(SettingsSession& session, const std::string& port, const std::string& output) {
    SettingsTable table = SettingsTable::standard();
    std::optional<SettingsAnswer> answer = session.read();
    const bool incomplete = session.lastReadIncomplete();
    if (session.restoredDefaults())
        std::fprintf(stderr, "the board had no stored settings and restored its defaults\n");
    if (answer && !answer->values.empty() && !answer->error) {
        table.takeBoardAnswer(answer->values);
    } else if (!incomplete) {
        if (answer && answer->error)
            std::fprintf(stderr, "the board refused to report its settings: error:%d %s\n", *answer->error,
                         grblErrorMeaning(*answer->error).c_str());
        else
            std::fprintf(stderr, "the board sent no settings\n");
        return kExitFailed;
    }
    // A report without "$0" may be a board that no longer keeps Grbl's numbers.
    const BoardIdentity id = identify(session);
    if (id.fluidNC()) return readFluidConfig(session, output);
    if (!table.boardRead()) {
        std::fprintf(stderr, "the board's settings report stayed incomplete (no $0) after %d requests\n",
                     SettingsReadWatch::kTries);
        return kExitFailed;
    }
    const SettingsSnapshot snapshot = snapshotOf(table, id, port);
    if (output.empty()) {
        std::fputs(ParamFile::format(snapshot.settings, "\n").c_str(), stdout);
        return kExitOk;
    }
    try {
        saveSettings(output, snapshot);
    } catch (const FileError& e) {
        std::fprintf(stderr, "cannot write %s: %s\n", e.path().c_str(), e.reason().c_str());
        return kExitFailed;
    }
    return kExitOk;
}

int showInfo(SettingsSession& session) {
    const BoardIdentity id = identify(session);
    if (id.lines.empty()) {
        std::fprintf(stderr, "the board did not answer $I\n");
        return kExitFailed;
    }
    std::printf("%s\n", plainText(describeIdentity(id)).c_str());
    if (id.fluidNC()) std::printf("%s\n", kFluidNote);
    return kExitOk;
}

int writeSettingsFile(SettingsSession& session, const std::string& port, const std::string& file,
                      const LoadedSettings& imported) {
    SettingsTable table = SettingsTable::standard();
    const bool read = readTable(session, table);
    // Its "$" numbers are views of config.yaml that it does not keep: nothing is written.
    const BoardIdentity id = identify(session);
    if (id.fluidNC()) {
        std::fprintf(stderr, "%s; nothing was written\n", kFluidNote);
        return kExitFailed;
    }
    if (!read) return kExitFailed;
    const std::vector<std::string> absent = table.assign(imported.values);
    for (const std::string& key : absent) std::fprintf(stderr, "not on the board: %s (not written)\n", key.c_str());
    std::vector<std::string> values;
    for (const SettingRow& row : table.rows()) values.push_back(row.value);
    WritePlan plan = planWrite(table, values);
    if (plan.problem) {
        std::fprintf(stderr, "%s: %s; nothing was written\n", file.c_str(), plainText(*plan.problem).c_str());
        return kExitFailed;
    }
    if (plan.steps.empty()) {
        std::printf("nothing to write: the board holds the file's values\n");
        return kExitOk;
    }
    // What the board holds now, kept before anything changes it.
    try {
        const SavedSettings saved = backupSettings(snapshotOf(table, id, port));
        std::printf("backup of the board's settings: %s\n", saved.params.c_str());
        std::printf("backup with the board's identity: %s\n", saved.json.c_str());
        std::fflush(stdout);
    } catch (const FileError& e) {
        std::fprintf(stderr, "cannot keep a backup (%s: %s); nothing was written\n", e.path().c_str(),
                     e.reason().c_str());
        return kExitFailed;
    }
    WriteOutcome outcome = session.write(plan.steps, kAnswerTimeout);
    for (const std::string& key : outcome.written) std::printf("written %s\n", key.c_str());
    for (const Refusal& r : outcome.refused)
        std::fprintf(stderr, "refused %s error:%d %s\n", r.key.c_str(), r.error, grblErrorMeaning(r.error).c_str());
    switch (outcome.kind) {
        case WriteOutcome::Kind::AllOk:
        case WriteOutcome::Kind::Refused:
            break;
        case WriteOutcome::Kind::NoAnswer:
            std::fprintf(stderr, "no answer to %s; %zu more not sent\n", outcome.key.c_str(), outcome.notSent);
            return kExitFailed;
        case WriteOutcome::Kind::SendFailed:
        case WriteOutcome::Kind::LinkClosed:
            std::fprintf(stderr, "the port failed while writing %s %s\n", outcome.key.c_str(), outcome.detail.c_str());
            return kExitSerial;
    }
    // An "ok" says the line was taken, not what the board keeps: read it back.
    SettingsTable after = SettingsTable::standard();
    if (!readTable(session, after)) {
        std::fprintf(stderr, "the settings could not be read back: the write is not confirmed\n");
        return kExitFailed;
    }
    std::vector<std::pair<std::string, std::string>> held;
    for (const SettingRow& row : after.rows())
        if (row.boardValue) held.emplace_back(row.key, *row.boardValue);
    std::vector<Mismatch> rounded;
    const std::vector<Mismatch> mismatches = verifyWrite(plan.steps, outcome.written, held, &rounded);
    for (const Mismatch& m : rounded)
        std::printf("%s: wrote %s, the board holds %s (rounded to its precision)\n", m.key.c_str(), m.wrote.c_str(),
                    m.holds.value_or("").c_str());
    for (const Mismatch& m : mismatches) {
        if (m.holds)
            std::fprintf(stderr, "%s: wrote %s, board holds %s\n", m.key.c_str(), m.wrote.c_str(), m.holds->c_str());
        else
            std::fprintf(stderr, "%s: wrote %s, the board no longer lists it\n", m.key.c_str(), m.wrote.c_str());
    }
    return outcome.kind == WriteOutcome::Kind::AllOk && mismatches.empty() ? kExitOk : kExitFailed;
}

// One side of a comparison: a settings file when `source` names one, else a port.
bool loadSide(const std::string& source, SettingValues& values) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(pathFromUtf8(source), ec)) {
        try {
            values = loadSettingsFile(source).values;
        } catch (const FileError& e) {
            std::fprintf(stderr, "cannot read %s: %s\n", e.path().c_str(), e.reason().c_str());
            return false;
        } catch (const std::invalid_argument& e) {
            std::fprintf(stderr, "%s: %s\n", source.c_str(), e.what());
            return false;
        }
        if (values.empty()) std::fprintf(stderr, "%s holds no settings\n", source.c_str());
        return !values.empty();
    }
    try {
        SettingsSession session(source);
        SettingsTable table = SettingsTable::standard();
        if (!readTable(session, table)) {
            if (identify(session).fluidNC()) std::fprintf(stderr, "%s: %s\n", source.c_str(), kFluidNote);
            return false;
        }
        for (const SettingRow& row : table.rows())
            if (row.boardValue) values.emplace_back(row.key, *row.boardValue);
        return true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", source.c_str(), e.what());
        return false;
    }
}

int diff(const std::string& first, const std::string& second) {
    SettingValues a, b;
    if (!loadSide(first, a) || !loadSide(second, b)) return kExitUsage;
    const SettingsDiff d = diffSettings(a, b);
    auto named = [](const SettingDifference& row) { return row.name.empty() ? row.key : row.key + " (" + row.name + ")"; };
    for (const SettingDifference& row : d.differ)
        std::printf("%s: %s | %s\n", named(row).c_str(), row.first.c_str(), row.second.c_str());
    for (const SettingDifference& row : d.onlyFirst)
        std::printf("%s: %s | (missing)\n", named(row).c_str(), row.first.c_str());
    for (const SettingDifference& row : d.onlySecond)
        std::printf("%s: (missing) | %s\n", named(row).c_str(), row.second.c_str());
    return d.equal() ? kExitOk : kExitFailed;
}

}  // namespace

int settings(const Args& args) {
    std::string port, action, file, output;
    std::vector<std::string> sides;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kSettingsUsage, stdout);
            return kExitOk;
        }
        if (a == "--port" && i + 1 < args.size()) {
            port = args[++i];
        } else if (a == "-o" && i + 1 < args.size() && action == "read") {
            output = args[++i];
        } else if (action.empty() && (a == "read" || a == "write" || a == "info" || a == "diff")) {
            action = a;
        } else if (action == "write" && file.empty()) {
            file = a;
        } else if (action == "diff" && sides.size() < 2) {
            sides.push_back(a);
        } else {
            std::fprintf(stderr, "bad argument '%s'\n%s", a.c_str(), kSettingsUsage);
            return kExitUsage;
        }
    }
    if (action == "diff") {
        if (sides.size() != 2 || !port.empty()) {
            std::fputs(kSettingsUsage, stderr);
            return kExitUsage;
        }
        return diff(sides[0], sides[1]);
    }
    if (port.empty() || action.empty() || (action == "write" && file.empty())) {
        std::fputs(kSettingsUsage, stderr);
        return kExitUsage;
    }
    // The file first: a file that cannot be read leaves the board untouched.
    LoadedSettings imported;
    if (action == "write") {
        try {
            imported = loadSettingsFile(file);
        } catch (const FileError& e) {
            std::fprintf(stderr, "cannot read %s: %s\n", e.path().c_str(), e.reason().c_str());
            return kExitFailed;
        } catch (const std::invalid_argument& e) {
            std::fprintf(stderr, "%s: %s\n", file.c_str(), e.what());
            return kExitFailed;
        }
        for (const UnusedLine& line : imported.unused)
            std::fprintf(stderr, "%s:%zu: not a setting: %s\n", file.c_str(), line.number, line.text.c_str());
        if (imported.values.empty()) {
            std::fprintf(stderr, "%s holds no settings: expected lines such as \"$100=80.000\" or \"%s\"\n",
                         file.c_str(), std::string(ParamFile::kExampleLine).c_str());
            return kExitFailed;
        }
    }
    try {
        SettingsSession session(port, action != "info");
        if (action == "info") return showInfo(session);
        return action == "read" ? readSettings(session, port, output) : writeSettingsFile(session, port, file, imported);
    } catch (const SerialError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return kExitSerial;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return kExitFailed;
    }
}

}  // namespace lumaret::cli
