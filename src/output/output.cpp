#include "output/output.h"

#include <atomic>
#include <cstdio>

namespace lumaret {
namespace {

std::atomic<std::shared_ptr<OutputSink>>& slot() {
    // Never destroyed: detached workers may still write while the process exits.
    static auto* current = new std::atomic<std::shared_ptr<OutputSink>>(std::make_shared<StdoutSink>());
    return *current;
}

}  // namespace

std::shared_ptr<OutputSink> setOutput(std::shared_ptr<OutputSink> sink) {
    if (!sink) sink = std::make_shared<StdoutSink>();
    return slot().exchange(std::move(sink));
}

std::shared_ptr<OutputSink> currentOutput() { return slot().load(); }

void out(std::string_view text) {
    // The shared_ptr keeps a replaced sink alive until this write is done.
    if (auto sink = slot().load()) sink->write(text);
}

void outLine(std::string_view text) {
    out(text);
    out("\n");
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
