#include "flashjob/flash_job.h"

#include <thread>

#include "output/output.h"
#include "flasher/flasher_tools.h"
#include "serial/serial_error.h"

namespace lumaret {
namespace {

std::string joined(const std::vector<std::string>& argv) {
    std::string text;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        if (i) text += ' ';
        text += argv[i];
    }
    return text;
}

// Stands for the OS message that the specified file cannot be found.
constexpr const char* kFileNotFoundLine = "The system cannot find the file specified.";

}  // namespace

std::atomic<int>* FlashStates::panel(int n) {
    switch (n) {
        case 1: return &ESP_FDL_STATE1;
        case 2: return &ESP_FDL_STATE2;
        case 3: return &ESP_FDL_STATE3;
        case 4: return &ESP_FDL_STATE4;
        default: return nullptr;
    }
}

FlasherTools defaultFlasherTools() {
    FlasherTools tools;
    tools.esptool = [](const std::vector<std::string>& argv, int num) { esptoolMain(argv, num); };
    tools.espefuse = [](const std::vector<std::string>& argv, std::optional<int> num) { espefuseMain(argv, num); };
    return tools;
}

std::vector<std::string> flashArguments(const FlashConfig& c) {
    if (c.isUpload)
        return {"--port", c.port, "--baud", c.baud, "--after", "no_reset", "write_flash", "--flash_size",
                c.flashSize, "--flash_mode", c.mode, "0x00", c.firmware};
    if (c.isBurn) return {"set_flash_voltage", "3.3V", "--port", c.port};
    return {"--port", c.port, "erase_flash"};
}

FlashingThread::FlashingThread(std::shared_ptr<FlashStates> states, std::function<void()> refresh,
                               FlashConfig config, FlasherTools tools)
    : states_(std::move(states)), refresh_(std::move(refresh)), config_(std::move(config)), tools_(std::move(tools)) {}

void FlashingThread::start() {
    std::thread([self = shared_from_this()] { self->run(); }).detach();
}

void FlashingThread::stop() { quit_.store(true); }

void FlashingThread::setPanel(int state) {
    if (auto* field = states_->panel(config_.num)) field->store(state);
}

void FlashingThread::refreshWindow() {
    if (refresh_) refresh_();
}

void FlashingThread::ended(JobEnd::Kind kind, std::string message) {
    if (endHook_) endHook_(JobEnd{kind, std::move(message)});
}

// What a failed job does to the panel: an eFuse job runs the eFuse tool once more without
// a panel number (its output then reaches no factory console) and marks the check failed.
void FlashingThread::failureStates(const std::vector<std::string>& argv) {
    const std::string tag = "Panel-" + std::to_string(config_.num);
    if (!config_.isUpload && config_.isBurn) {
        try {
            tools_.espefuse(argv, std::nullopt);
        } catch (const std::exception& e) {
            // The panel must still leave its "checking" state, so this is only reported.
            outLine(tag + "eFuse check failed again: " + e.what());
        } catch (...) {
            outLine(tag + "eFuse check failed again.");
        }
        setPanel(ESP_BURN_CHECK_FAIL);
    } else {
        setPanel(ESP_DL_FAIL);
    }
}

void FlashingThread::run() {
    const std::string tag = "Panel-" + std::to_string(config_.num);
    const bool efuseJob = !config_.isUpload && config_.isBurn;
    JobEnd::Kind endKind = JobEnd::Kind::FatalError;
    std::string endMessage = "the job did not run";
    while (retrytime.load() > 0) {
        const std::vector<std::string> argv = flashArguments(config_);
        const std::string args = joined(argv);
        bool failed = true;
        std::string fatalText;
        try {
            outLine("\n" + tag + "Command: " + args + "\n");
            if (efuseJob) {
                tools_.espefuse(argv, config_.num);
                setPanel(ESP_BURN_CHECK_FINISH);
            } else {
                outLine("Running " + args + "...");
                tools_.esptool(argv, config_.num);
                setPanel(ESP_DL_FINISH);
                outLine("\n" + tag +
                        "Firmware successfully flashed. Unplug/replug or reset device \nto switch back to normal boot mode.");
            }
            refreshWindow();
            states_->ESP_FDL_STATE.store(ESP_DL_FINISH);
            retrytime.store(0);
            failed = false;
            endKind = JobEnd::Kind::Finished;
            endMessage.clear();
        } catch (const SerialError& e) {
            outLine(tag + "------SerialException-------\n");
            outLine(tag + e.what());
            states_->ESP_FDL_STATE.store(ESP_DL_FAIL);
            outLine(tag + (e.code() != 0 ? std::to_string(e.code()) : std::string("(no error number)")));
            failureStates(argv);
            refreshWindow();
            outLine(e.systemMessage().empty() ? std::string("(no system message)") : e.systemMessage());
            outLine(kFileNotFoundLine);
            ended(JobEnd::Kind::SerialError, e.what());
            return;  // a serial error ends the worker at once
        } catch (const FatalError& e) {
            fatalText = e.what();
        } catch (const std::exception& e) {
            // Any other failure counts as fatal, so the job still ends in a final state.
            fatalText = e.what();
        } catch (...) {
            fatalText = "unexpected error";
        }
        if (failed) {
            outLine(tag + "----------FatalError------------");
            outLine(fatalText);
            states_->ESP_FDL_STATE.store(ESP_DL_FAIL);
            failureStates(argv);
            refreshWindow();
            endKind = JobEnd::Kind::FatalError;
            endMessage = fatalText;
        }
        retrytime.fetch_sub(1);
    }
    stop();
    ended(endKind, endMessage);
}

}  // namespace lumaret
