// A start that fails says why: the real programs, started as a user would, with what
// they need taken away one thing at a time. Each must end by itself with status 1 and
// exactly one line on standard error, never with the windowing toolkit's own crash.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gui_harness.h"

namespace lumaret::test {
namespace {

namespace fs = std::filesystem;

struct Finished {
    int status = -1;  // -1: still running after the time limit (then killed)
    std::string out;
    std::string err;
};

// Starts `program` (a link in `dir`, so the resource folder is dir/resources) in `dir`
// with the environment changed as `env` says (no value: removed), and waits for it.
Finished runIn(const fs::path& dir, const std::string& program, const std::vector<std::string>& args,
          const std::map<std::string, std::optional<std::string>>& env) {
    const fs::path link = dir / fs::path(program).filename();
    if (!fs::exists(link)) fs::create_symlink(program, link);
    const fs::path outFile = dir / "stdout.txt";
    const fs::path errFile = dir / "stderr.txt";
    std::vector<std::string> argvText{link.string()};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(126);
        for (const auto& [name, value] : env) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    Finished run;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return run;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = readFile(outFile);
    run.err = readFile(errFile);
    return run;
}

class ProgramStartTest : public GuiTest {};

TEST_F(ProgramStartTest, AFailedStartSaysWhyInOneLine) {
    const std::optional<std::string> gone;
    const std::map<std::string, std::optional<std::string>> noDisplay{{"DISPLAY", gone},
                                                                      {"WAYLAND_DISPLAY", gone}};
    struct Case {
        std::string what;
        std::string program;
        std::map<std::string, std::optional<std::string>> env;
        std::function<void(const fs::path& resources)> breakIt;
        std::string line;  // what standard error must begin with
    };
    const auto keep = [](const fs::path&) {};
    const std::string res = resources().string();
    const std::vector<Case> cases = {
        {"no display", LUMARET_PROGRAM, noDisplay, keep,
         "lumaret: cannot start: no graphical display (neither DISPLAY nor WAYLAND_DISPLAY is set)"},
        {"factory, no display", LUMARET_FACTORY_PROGRAM, noDisplay, keep,
         "lumaret-factory: cannot start: no graphical display"},
        {"a display that is not there", LUMARET_PROGRAM,
         {{"DISPLAY", ":64999"}, {"WAYLAND_DISPLAY", gone}}, keep,
         "lumaret: cannot start: cannot open the graphical display \":64999\" (DISPLAY)"},
        {"a Wayland display that is not there", LUMARET_PROGRAM,
         {{"DISPLAY", gone}, {"WAYLAND_DISPLAY", "lumaret-none-0"}}, keep,
         "lumaret: cannot start: cannot open the graphical display \"lumaret-none-0\""},
        {"background picture missing", LUMARET_PROGRAM, {},
         [](const fs::path& r) { fs::remove(r / "images" / "bg.bmp"); },
         "lumaret: cannot start: the picture images/bg.bmp is missing in " + res},
        {"factory background picture missing", LUMARET_FACTORY_PROGRAM, {},
         [](const fs::path& r) { fs::remove(r / "images" / "bg_f.bmp"); },
         "lumaret-factory: cannot start: the picture images/bg_f.bmp is missing in " + res},
        {"background picture unreadable", LUMARET_PROGRAM, {},
         [](const fs::path& r) { writeFile(r / "images" / "bg.bmp", "not a picture"); },
         "lumaret: cannot start: the picture " + (resources() / "images" / "bg.bmp").string() +
             " cannot be read"},
        {"language file neither readable nor creatable", LUMARET_PROGRAM, {},
         [](const fs::path& r) { fs::create_directory(r / "l.l"); },
         "lumaret: cannot start: cannot read " + (resources() / "l.l").string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(resources());
        fs::copy(LUMARET_BUILD_RESOURCES, resources(), fs::copy_options::recursive);
        fs::remove(resources() / "l.l");
        c.breakIt(resources());
        const Finished run = runIn(scratch(), c.program, {}, c.env);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(run.err.rfind(c.line, 0), 0u) << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "exactly one line: " << run.err;
    }
}

TEST_F(ProgramStartTest, VersionNeedsNoDisplay) {
    for (const std::string program : {LUMARET_PROGRAM, LUMARET_FACTORY_PROGRAM}) {
        const Finished run = runIn(scratch(), program, {"--version"}, {{"DISPLAY", std::nullopt}});
        EXPECT_EQ(run.status, 0) << program;
        EXPECT_EQ(run.out, fs::path(program).filename().string() + " " LUMARET_VERSION "\n");
        EXPECT_EQ(run.err, "");
    }
}

}  // namespace
}  // namespace lumaret::test
