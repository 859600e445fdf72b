#pragma once
// A flash job (write, erase or eFuse) and the worker thread that runs it.
//
// The worker shares two things with its window: a FlashStates object of atomics that
// the window reads, and a refresh function that posts the window's status repaint to
// the UI thread. Both outlive the window (the window makes refresh a no-op when it
// closes), so a worker that ends after its window is gone touches nothing of it.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "flashjob/state_codes.h"

namespace lumaret {

// One job. Text fields hold what the window chose; empty means "no value" and is
// passed on as it is.
struct FlashConfig {
    bool isUpload = true;  // write job
    bool isBurn = false;   // eFuse job (only when isUpload is false); neither: erase job
    int num = 0;           // panel number: 1..4 in the factory window, 0 in the download window
    std::string port;
    std::string baud;
    std::string mode;
    std::string flashSize;
    std::string firmware;

    static FlashConfig loadConfig() { return FlashConfig{}; }
};

// The state fields of a download window, written by workers, read on the UI thread.
struct FlashStates {
    std::atomic<int> ESP_FDL_STATE{ESP_DL_IDLE};
    std::atomic<int> ESP_FDL_STATE1{ESP_DL_IDLE};
    std::atomic<int> ESP_FDL_STATE2{ESP_DL_IDLE};
    std::atomic<int> ESP_FDL_STATE3{ESP_DL_IDLE};
    std::atomic<int> ESP_FDL_STATE4{ESP_DL_IDLE};

    // The field of factory panel n (1..4); nullptr for any other number.
    std::atomic<int>* panel(int n);
};

// The flasher entries a worker calls; tests put fakes here.
struct FlasherTools {
    std::function<void(const std::vector<std::string>& argv, int num)> esptool;
    std::function<void(const std::vector<std::string>& argv, std::optional<int> num)> espefuse;
};
FlasherTools defaultFlasherTools();

// The tool's argument vector for a job.
std::vector<std::string> flashArguments(const FlashConfig& config);

// How a job ended, for owners that keep a record (the factory line's result log).
struct JobEnd {
    enum class Kind { Finished, SerialError, FatalError };
    Kind kind = Kind::Finished;
    std::string message;  // the error's text; empty when finished
    bool ok() const { return kind == Kind::Finished; }
};

class FlashingThread : public std::enable_shared_from_this<FlashingThread> {
public:
    // `refresh` posts the window's update_picNewPort to the UI thread.
    FlashingThread(std::shared_ptr<FlashStates> states, std::function<void()> refresh, FlashConfig config,
                   FlasherTools tools = defaultFlasherTools());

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
    void failureStates(const std::vector<std::string>& argv);
    void ended(JobEnd::Kind kind, std::string message);

    std::shared_ptr<FlashStates> states_;
    std::function<void()> refresh_;
    const FlashConfig config_;
    FlasherTools tools_;
    std::function<void(const JobEnd&)> endHook_;
    std::atomic<bool> quit_{false};
};

}  // namespace lumaret
