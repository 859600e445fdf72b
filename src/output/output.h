#pragma once
// The program's standard output. Every line the toolkit "prints" (window handlers,
// flash workers, the flasher itself) goes through out(), one call per write. The
// window built last installs its redirector here, so it receives all of it.

#include <memory>
#include <string>
#include <string_view>
#include <mutex>
#include <vector>

namespace lumaret {

// Receives each written text whole, on whichever thread wrote it.
class OutputSink {
public:
    virtual ~OutputSink() = default;
    virtual void write(std::string_view text) = 0;
};

// Replaces the current sink (safe against concurrent writers); nullptr restores the
// process's stdout.
// Returns the previous sink.
std::shared_ptr<OutputSink> setOutput(std::shared_ptr<OutputSink> sink);
std::shared_ptr<OutputSink> currentOutput();

// One write of `text` to the current sink.
void out(std::string_view text);
// A line as two writes: the text, then "\n" on its own (how the worker's lines are written).
void outLine(std::string_view text);

// A developer's trace line (what a handler did): standard error, never a window.
void trace(std::string_view text);

// Ends the process at once with `status`, without destructors (detached workers may
// still run). Standard output and error are flushed unless a thread is inside a write
// of them; other files are left alone: a worker held up in a write (a temporary copy
// on a slow or blocked device) must not keep the program from ending.
[[noreturn]] void endProcess(int status);

// Writes to the process's real standard output; the sink in use before any window exists.
class StdoutSink final : public OutputSink {
public:
    void write(std::string_view text) override;
};

// Collects everything written; for tests and for the command-line companion's capture.
class CaptureSink final : public OutputSink {
public:
    void write(std::string_view text) override;
    std::string text() const;
    std::vector<std::string> writes() const;
private:
    mutable std::mutex mutex_;
    std::vector<std::string> writes_;
};

// Captures everything written while it exists, then puts the previous sink back.
class ScopedCapture {
public:
    ScopedCapture() : sink_(std::make_shared<CaptureSink>()), previous_(setOutput(sink_)) {}
    ~ScopedCapture() { setOutput(previous_); }
    ScopedCapture(const ScopedCapture&) = delete;
    ScopedCapture& operator=(const ScopedCapture&) = delete;
    std::string text() const { return sink_->text(); }

private:
    std::shared_ptr<CaptureSink> sink_;
    std::shared_ptr<OutputSink> previous_;
};

}  // namespace lumaret
