#pragma once
// A program (lumaret-cli unless named) as a child process, the way a script runs it:
// its standard output and error kept apart, run in a given folder with the given
// variables added to the environment, and bounded (a run that outlives its limit is
// killed and reported with status -1).
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace lumaret::test {

struct CliRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Writes `text` to `fd`; a reader that is gone gives EPIPE here and no SIGPIPE (the
// signal is blocked for this thread meanwhile, and a pending one taken back).
inline void writeIgnoringPipeSignal(int fd, const std::string& text) {
    sigset_t pipeSignal, old;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &old);
    const ssize_t put = write(fd, text.data(), text.size());
    if (put < 0 && errno == EPIPE) {
        const timespec none{0, 0};
        sigtimedwait(&pipeSignal, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// `program` is looked up on PATH when it has no slash; `env` entries are "NAME=value".
// `input`, when given, is the child's standard input (then closed); else it inherits ours.
inline CliRun runChild(const std::string& program, const std::vector<std::string>& args,
                       const std::filesystem::path& dir = {}, std::chrono::seconds limit = std::chrono::seconds(120),
                       const std::vector<std::string>& env = {}, const std::string* input = nullptr) {
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0) return {};
    if (pipe(errPipe) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return {};
    }
    int inPipe[2] = {-1, -1};
    if (input && pipe(inPipe) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input) {
        posix_spawn_file_actions_adddup2(&actions, inPipe[0], STDIN_FILENO);
        posix_spawn_file_actions_addclose(&actions, inPipe[1]);
    }
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, outPipe[0]);
    posix_spawn_file_actions_addclose(&actions, errPipe[0]);
    if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    for (char** e = environ; *e; ++e) envp.push_back(*e);  // the first of a name wins
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(outPipe[1]);
    close(errPipe[1]);
    if (input) {
        close(inPipe[0]);
        // Small texts only: they fit the pipe, so this never waits for the child. A child
        // that refuses its arguments may be gone before its input is written (likely on
        // a loaded machine): that is EPIPE for this write, never a SIGPIPE that would end
        // the whole test program.
        if (rc == 0) writeIgnoringPipeSignal(inPipe[1], *input);
        close(inPipe[1]);
    }
    CliRun run;
    if (rc != 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        return run;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    while (open > 0 && std::chrono::steady_clock::now() < deadline) {
        if (poll(fds, 2, 100) <= 0) continue;
        for (int k = 0; k < 2; ++k) {
            if (fds[k].fd < 0 || fds[k].revents == 0) continue;
            char buf[4096];
            const ssize_t n = read(fds[k].fd, buf, sizeof buf);
            if (n > 0) {
                (k == 0 ? run.out : run.err).append(buf, static_cast<std::size_t>(n));
            } else {
                close(fds[k].fd);
                fds[k].fd = -1;
                --open;
            }
        }
    }
    if (open > 0) kill(pid, SIGKILL);
    for (auto& f : fds)
        if (f.fd >= 0) close(f.fd);
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = open == 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

inline CliRun runCli(const std::vector<std::string>& args, const std::filesystem::path& dir = {},
                     std::chrono::seconds limit = std::chrono::seconds(120), const std::vector<std::string>& env = {}) {
    return runChild(LUMARET_CLI, args, dir, limit, env);
}

// With `input` as the standard input.
inline CliRun runCliWithInput(const std::vector<std::string>& args, const std::string& input,
                              const std::vector<std::string>& env = {}) {
    return runChild(LUMARET_CLI, args, {}, std::chrono::seconds(120), env, &input);
}

}  // namespace lumaret::test
