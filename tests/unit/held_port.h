#pragma once
// A pseudo-terminal whose slave side a child process ("sleep") holds open and locked,
// as a laser sender left running would: for tests of a port another program holds.
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lumaret::test {

// The child is killed when this ends.
class HeldPort {
public:
    HeldPort() {
        char name[256] = {};
        int slave = -1;
        if (::openpty(&master_, &slave, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
        ::close(slave);
        path_ = name;
        // Closed on exec: end of file on it means the child now runs "sleep".
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            const int fd = ::open(path_.c_str(), O_RDWR | O_NOCTTY);
            if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) ::_exit(3);
            ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
            ::_exit(4);
        }
        ::close(ready[1]);
        pollfd p{ready[0], POLLIN, 0};
        ::poll(&p, 1, 20000);  // bounded: a child that never gets there fails the test below
        ::close(ready[0]);
    }
    ~HeldPort() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(master_);
    }
    const std::string& path() const { return path_; }
    pid_t pid() const { return pid_; }

private:
    int master_ = -1;
    std::string path_;
    pid_t pid_ = -1;
};

}  // namespace lumaret::test
