#include "flasher/loader_link.h"

#include <thread>

namespace lumaret {

Clock::TimePoint SteadyClock::now() { return std::chrono::steady_clock::now(); }

void SteadyClock::sleep(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

Bytes SerialLink::readSome(std::chrono::milliseconds timeout) {
    // Wait for one byte, then take whatever else is already there: a reply is picked up
    // as soon as it starts to arrive instead of after the whole timeout.
    Bytes first = port_.read(1, timeout);
    if (first.empty()) return first;
    std::size_t more = port_.bytesWaiting();
    if (more > 0) {
        Bytes rest = port_.read(more, std::chrono::milliseconds(0));
        first.insert(first.end(), rest.begin(), rest.end());
    }
    return first;
}

}  // namespace lumaret
