#pragma once
// A flash job (write, erase or eFuse) and the worker thread that runs it.
//
// The worker reports to the event sink of whoever started the job (the download
// window's console, a factory panel, the command line): nothing is routed by text.
//
// The worker shares two things with its window: a FlashStates object of atomics that
// the window reads, and a refresh function that posts the window's status repaint to
// the UI thread. Both outlive the window (the window makes refresh a no-op when it
// closes), so a worker that ends after its window is gone touches nothing of it.

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "flasher/flash_events.h"
#include "flasher/flash_request.h"
#include "flashjob/state_codes.h"

namespace lumaret {

enum class FlashJobKind { Write, Erase, Efuse };

// One job. Text fields hold what the window chose; empty means "no value" and is
// passed on as it is. Build it with one of the named shapes below.
struct FlashConfig {
    FlashJobKind kind = FlashJobKind::Write;
    int num = 0;  // panel number: 1..4 in the factory window, 0 in the download window
    std::string port;
    std::string baud;
    std::string mode;
    std::string flashSize;
    std::string firmware;
    bool useStub = true;  // false: the ROM loader does all the work ("--no-stub")
    // Write: a flash region whose MD5 already equals the image's is left as it is.
    bool skipUnchanged = false;

    static FlashConfig loadConfig() { return FlashConfig{}; }
    // A firmware image written at 0 in flash mode "dout", the chip left unreset: the
    // download window's start (num 0) and the factory's delayed write (num 1..4).
    static FlashConfig writeJob(std::string port, std::string baud, std::string flashSize, std::string firmware,
                                int num = 0);
    // The whole flash erased (the download window's erase button).
    static FlashConfig eraseJob(std::string port, int num = 0);
    // The flash-voltage eFuse set to 3.3 V (the factory's check of panel num).
    static FlashConfig efuseJob(std::string port, int num);
};

// Panels of the factory window, each with a board of its own.
constexpr int kFlashPanels = 4;

// The state fields of a download window, written by workers, read on the UI thread.
struct FlashStates {
    FlashStates();
    std::atomic<int> ESP_FDL_STATE{ESP_DL_IDLE};
    // Factory panel n's state at index n-1.
    std::array<std::atomic<int>, kFlashPanels> panels;

    // The field of factory panel n (1..kFlashPanels); nullptr for any other number.
    std::atomic<int>* panel(int n);
};

// The flasher a worker calls; tests put fakes here.
struct FlasherTools {
    std::function<void(const FlashRequest& request, FlashEventSink& events)> run;
};
FlasherTools defaultFlasherTools();

// The tool's argument vector for a job (what the "Command" line shows).
std::vector<std::string> flashArguments(const FlashConfig& config);
// What the flasher is asked to do for a job. Throws ArgumentError for values it cannot
// take (the same texts as the argument-vector entries give).
FlashRequest flashRequest(const FlashConfig& config);

// How a job ended, for owners that keep a record (the factory line's result log).
using JobEnd = FlashResult;

class FlashingThread : public std::enable_shared_from_this<FlashingThread> {
public:
    // `refresh` posts the window's update_picNewPort to the UI thread; `events` is the
    // sink of whoever started the job: every event of the job and of the flasher run
    // goes there, on the worker's thread (nullptr: nowhere).
    FlashingThread(std::shared_ptr<FlashStates> states, std::function<void()> refresh, FlashConfig config,
                   std::shared_ptr<FlashEventSink> events, FlasherTools tools = defaultFlasherTools());

    // Runs run() on a new detached thread that keeps this object alive until it ends;
    // nothing waits for it and it never keeps the process alive. Create with make_shared.
    void start();
    // The job itself, on the calling thread.
    void run();
    // Sets the quit signal.
    void stop();
    bool timeToQuit() const { return quit_.load(); }

    const FlashConfig& config() const { return config_; }

    // Called once on the worker's thread when the job has ended, after the states and
    // the refresh of that ending. Set before start().
    void setEndHook(std::function<void(const JobEnd&)> hook) { endHook_ = std::move(hook); }

    std::atomic<int> retrytime{1};  // attempts left

private:
    void setPanel(int state);
    void refreshWindow();
    void failureStates();
    void ended(JobEnd::Kind kind, std::string message, FatalCause cause = FatalCause::Other,
               std::shared_ptr<const PortOpenFailure> openFailure = nullptr);
    void report(const FlashEvent& event);
    void line(JobLine::Kind kind, std::string detail = {});

    std::shared_ptr<FlashStates> states_;
    std::function<void()> refresh_;
    const FlashConfig config_;
    std::shared_ptr<FlashEventSink> events_;
    FlasherTools tools_;
    std::function<void(const JobEnd&)> endHook_;
    std::atomic<bool> quit_{false};
};

}  // namespace lumaret
