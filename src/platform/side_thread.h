#pragma once
// A worker thread that should start working beside its starter at once.

#include <functional>
#include <thread>

namespace lumaret {

// Runs `work` on a new thread, joined when the returned handle goes.
// A process that has only just started looks idle to the kernel, which then tends to
// queue a new thread on its starter's own core; that thread waits there until a
// scheduler tick (up to 4 ms at 250 Hz) lets another core take it. On Linux the new
// thread therefore starts on another core the process may use, when there is one, and
// may move anywhere once it runs. Elsewhere it is a plain thread.
std::jthread startBeside(std::function<void()> work);

// How many cores this process may run on: on Linux those its CPU affinity allows
// (taskset, container limits), read in one call; elsewhere the machine's count. At
// least 1.
unsigned usableCores();

}  // namespace lumaret
