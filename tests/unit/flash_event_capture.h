#pragma once
// A flash job's event sink for tests: keeps every event and the console writes made
// from them (a line end written apart is a write of its own, as a console gets it).

#include <mutex>
#include <string>
#include <vector>

#include "flasher/flash_events.h"

namespace lumaret {

class EventCapture final : public FlashEventSink {
public:
    void report(const FlashEvent& event) override {
        std::lock_guard lock(mutex_);
        events_.push_back(event);
        for (const ConsoleWrite& w : consoleWrites(event)) {
            writes_.push_back(w.text());
            if (w.endApart) writes_.push_back("\n");
        }
    }
    std::vector<FlashEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<std::string> writes() const {
        std::lock_guard lock(mutex_);
        return writes_;
    }
    std::string text() const {
        std::string all;
        for (const auto& w : writes()) all += w;
        return all;
    }
    // The events of one kind, in order.
    template <typename T>
    std::vector<T> all() const {
        std::vector<T> found;
        for (const auto& e : events())
            if (const T* t = std::get_if<T>(&e.what)) found.push_back(*t);
        return found;
    }

private:
    mutable std::mutex mutex_;
    std::vector<FlashEvent> events_;
    std::vector<std::string> writes_;
};

}  // namespace lumaret
