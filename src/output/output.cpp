#include "output/output.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace lumaret {
namespace {

// The current sink. A mutex guards the pointer itself; writes run on a copy taken
// under it, outside the lock, so a sink may be replaced while writers are inside it.
// (libstdc++ 12's std::atomic<std::shared_ptr> releases its internal lock with relaxed
// ordering, which ThreadSanitizer rightly cannot prove safe.)
struct Slot {
    std::mutex mutex;
    std::shared_ptr<OutputSink> sink = std::make_shared<StdoutSink>();
};

Slot& slot() {
    // Never destroyed: detached workers may still write while the process exits.
    static auto* current = new Slot;
    return *current;
}

}  // namespace

std::shared_ptr<OutputSink> setOutput(std::shared_ptr<OutputSink> sink) {
    if (!sink) sink = std::make_shared<StdoutSink>();
    Slot& s = slot();
    std::lock_guard lock(s.mutex);
    s.sink.swap(sink);
    return sink;  // the previous one, released outside the lock by the caller
}

std::shared_ptr<OutputSink> currentOutput() {
    Slot& s = slot();
    std::lock_guard lock(s.mutex);
    return s.sink;
}

void out(std::string_view text) {
    // The copy keeps a replaced sink alive until this write is done.
    if (auto sink = currentOutput()) sink->write(text);
}

void outLine(std::string_view text) {
    // One write per line: text and its end must not be split by another thread's output.
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text);
    line += '\n';
    out(line);
}

void trace(std::string_view text) {
    std::string line(text);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

void endProcess(int status) {
    for (std::FILE* stream : {stdout, stderr}) {
#ifdef _WIN32
        std::fflush(stream);
#else
        if (ftrylockfile(stream) == 0) {
            fflush_unlocked(stream);
            funlockfile(stream);
        }
#endif
    }
    std::_Exit(status);
}

void StdoutSink::write(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void CaptureSink::write(std::string_view text) {
    std::lock_guard lock(mutex_);
    writes_.emplace_back(text);
}

std::string CaptureSink::text() const {
    std::lock_guard lock(mutex_);
    std::string all;
    for (const auto& w : writes_) all += w;
    return all;
}

std::vector<std::string> CaptureSink::writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

}  // namespace lumaret
