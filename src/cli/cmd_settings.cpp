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
    "write: the settings of FILE (a parameter file) that differ from the board's, one at\n"
    "       a time; a refused one is tried once more at the end. Exit status 1 names\n"
    "       every setting still refused, with the board's error.\n";

// How long the write waits for the board's answer to each line (as the window).
constexpr std::chrono::milliseconds kAnswerTimeout{3000};

// The board's settings in the table (names as the table has them, untranslated).
bool readTable(SettingsSession& session, SettingsTable& table) {
    std::optional<SettingsAnswer> answer = session.read();
    if (!answer || answer->values.empty()) {
        if (answer && answer->error)
            std::fprintf(stderr, "the board refused to report its settings: error:%d %s\n", *answer->error,
                         grblErrorMeaning(*answer->error).c_str());
        else
            std::fprintf(stderr, "the board sent no settings\n");
        return false;
    }
    table.takeBoardAnswer(answer->values);
    return true;
}

int readSettings(SettingsSession& session, const std::string& output) {
    SettingsTable table = SettingsTable::standard();
    if (!readTable(session, table)) return kExitFailed;
    std::vector<ParamFileLine> lines;
    for (const SettingRow& row : table.rows())
        if (row.onBoard) lines.push_back({row.key, row.value, row.name});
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
    table.assign(imported.values);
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
    WriteOutcome outcome = session.write(plan.steps, kAnswerTimeout);
    for (const std::string& key : outcome.written) std::printf("written %s\n", key.c_str());
    for (const Refusal& r : outcome.refused)
        std::fprintf(stderr, "refused %s error:%d %s\n", r.key.c_str(), r.error, grblErrorMeaning(r.error).c_str());
    switch (outcome.kind) {
        case WriteOutcome::Kind::AllOk:
            return kExitOk;
        case WriteOutcome::Kind::Refused:
            return kExitFailed;
        case WriteOutcome::Kind::NoAnswer:
            std::fprintf(stderr, "no answer to %s; %zu more not sent\n", outcome.key.c_str(), outcome.notSent);
            return kExitFailed;
        case WriteOutcome::Kind::SendFailed:
        case WriteOutcome::Kind::LinkClosed:
            std::fprintf(stderr, "the port failed while writing %s %s\n", outcome.key.c_str(), outcome.detail.c_str());
            return kExitSerial;
    }
    return kExitFailed;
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
        imported = ParamFile::read(file);
        if (imported.error) {
            std::fprintf(stderr, "cannot read %s: %s\n", imported.error->path().c_str(),
                         imported.error->reason().c_str());
            return kExitFailed;
        }
    }
    try {
        SettingsSession session(port);
        return action == "read" ? readSettings(session, output) : writeSettingsFile(session, file, imported);
    } catch (const SerialError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return kExitSerial;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return kExitFailed;
    }
}

}  // namespace lumaret::cli
