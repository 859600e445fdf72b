// The bootloader client, running whole jobs against a board that sends the input.
// Every run must end normally or with one of the two errors of the flasher.
#include <cstdint>
#include <cstdlib>

#include "flasher/flasher_run.h"
#include "fuzz_support.h"
#include "scripted_board.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lumaret;
    if (size == 0) return 0;
    fuzz::silenceOutput();
    const auto job = static_cast<fuzz::Job>(data[0] % static_cast<std::uint8_t>(fuzz::Job::Count));
    fuzz::ModelClock clock;
    fuzz::ScriptedBoard board(clock, data + 1, size - 1);
    try {
        if (job == fuzz::Job::Efuse) runSetFlashVoltage(fuzz::jobArgs(job), 1, board, clock);
        else runWriteOrErase(fuzz::jobArgs(job), 1, board, clock);
    } catch (const FatalError&) {
    } catch (const SerialError&) {
    }
    // Every wait has a limit: even a board that talks nonsense all along is given up on.
    if (clock.now() - fuzz::ModelClock::TimePoint{} > std::chrono::hours(1)) std::abort();
    return 0;
}
