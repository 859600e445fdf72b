// lumaret-cli settings: the parameter window's read and write of a board's settings,
// for scripts and for boards on a machine without a display.
#include <cstdio>
#include <string>

#include "boardlink/grbl_errors.h"
#include "boardlink/param_file.h"
#include "boardlink/settings_read.h"
#include "cli/commands.h"
#include "serial/serial_error.h"

namespace lumaret::cli {
namespace {

const char* kSettingsUsage =
    "usage: lumaret-cli settings --port PORT read [-o FILE]\n"
    "       lumaret-cli settings --port PORT write FILE\n"
    "read: every setting the board reports, in the parameter file's form (to FILE or the\n"
    "      standard output).\n"
    "write: the settings of FILE that differ from the board's, one at a time; a refused\n"
    "       one is tried once more at the end. FILE holds parameter file lines\n"
    "       ($100=80 (X-axis travel resolution)) or Grbl's own ($100=80.000); other lines\n"
    "       are named. The board's settings are first kept as a parameter file in the\n"
    "       user's data folder (its path is printed), and read back afterwards: exit\n"
    "       status 0 only when the board holds every written value. Settings of FILE the\n"
    "       board does not have are named.\n";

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

int readSettings(SettingsSession& session, const std::string& output) {
    SettingsTable table = SettingsTable::standard();
    if (!readTable(session, table)) return kExitFailed;
    std::vector<ParamFileLine> lines = boardLines(table);
    if (output.empty()) {
        std::fputs(ParamFile::format(lines, "\n").c_str(), stdout);
        return kExitOk;
    }
    try {
        ParamFile::write(output, lines);
    } catch (const FileError& e) {
        std::fprintf(stderr, "cannot write %s: %s\n", e.path().c_str(), e.reason().c_str());
        return kExitFailed;
    }
    return kExitOk;
}

int writeSettingsFile(SettingsSession& session, const std::string& file, const ParamImport& imported) {
    SettingsTable table = SettingsTable::standard();
    if (!readTable(session, table)) return kExitFailed;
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
        std::printf("backup of the board's settings: %s\n", ParamFile::backup(boardLines(table)).c_str());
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
    const std::vector<Mismatch> mismatches = verifyWrite(plan.steps, outcome.written, held);
    for (const Mismatch& m : mismatches) {
        if (m.holds)
            std::fprintf(stderr, "%s: wrote %s, board holds %s\n", m.key.c_str(), m.wrote.c_str(), m.holds->c_str());
        else
            std::fprintf(stderr, "%s: wrote %s, the board no longer lists it\n", m.key.c_str(), m.wrote.c_str());
    }
    return outcome.kind == WriteOutcome::Kind::AllOk && mismatches.empty() ? kExitOk : kExitFailed;
}

}  // namespace

int settings(const Args& args) {
    std::string port, action, file, output;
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
        } else if (action.empty() && (a == "read" || a == "write")) {
            action = a;
        } else if (action == "write" && file.empty()) {
            file = a;
        } else {
            std::fprintf(stderr, "bad argument '%s'\n%s", a.c_str(), kSettingsUsage);
            return kExitUsage;
        }
    }
    if (port.empty() || action.empty() || (action == "write" && file.empty())) {
        std::fputs(kSettingsUsage, stderr);
        return kExitUsage;
    }
    // The file first: a file that cannot be read leaves the board untouched.
    ParamImport imported;
    if (action == "write") {
        try {
            imported = ParamFile::read(file, ParamForm::FileOrGrbl);
        } catch (const FileError& e) {
            std::fprintf(stderr, "cannot read %s: %s\n", e.path().c_str(), e.reason().c_str());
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
        SettingsSession session(port);
        return action == "read" ? readSettings(session, output) : writeSettingsFile(session, file, imported);
    } catch (const SerialError& e) {
        printSerialError(e);
        return kExitSerial;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return kExitFailed;
    }
}

}  // namespace lumaret::cli
