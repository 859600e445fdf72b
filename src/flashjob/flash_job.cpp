#include "flashjob/flash_job.h"

#include <cerrno>
#include <thread>

#include "flasher/flasher_tools.h"
#include "serial/port_open_text.h"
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

// Whether the port failed because its device does not exist.
bool portNotFound(const SerialError& e) {
#ifdef _WIN32
    return e.code() == 2 || e.code() == 3;  // ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND
#else
    return e.code() == ENOENT;
#endif
}

}  // namespace

namespace {

// A job of `kind` for the board on `port`, reporting as panel `num`.
FlashConfig jobFor(FlashJobKind kind, std::string port, int num) {
    FlashConfig c;
    c.kind = kind;
    c.num = num;
    c.port = std::move(port);
    return c;
}

}  // namespace

FlashConfig FlashConfig::writeJob(std::string port, std::string baud, std::string flashSize, std::string firmware,
                                  int num) {
    FlashConfig c = jobFor(FlashJobKind::Write, std::move(port), num);
    c.baud = std::move(baud);
    c.mode = "dout";
    c.flashSize = std::move(flashSize);
    c.firmware = std::move(firmware);
    return c;
}

FlashConfig FlashConfig::eraseJob(std::string port, int num) { return jobFor(FlashJobKind::Erase, std::move(port), num); }

FlashConfig FlashConfig::efuseJob(std::string port, int num) { return jobFor(FlashJobKind::Efuse, std::move(port), num); }

FlashStates::FlashStates() {
    for (auto& state : panels) state.store(ESP_DL_IDLE);
}

std::atomic<int>* FlashStates::panel(int n) {
    if (n < 1 || n > kFlashPanels) return nullptr;
    return &panels[static_cast<std::size_t>(n - 1)];
}

FlasherTools defaultFlasherTools() {
    FlasherTools tools;
    tools.run = [](const FlashRequest& request, FlashEventSink& events) { runFlasher(request, events); };
    return tools;
}

std::vector<std::string> flashArguments(const FlashConfig& c) {
    switch (c.kind) {
        case FlashJobKind::Write: {
            std::vector<std::string> args{"--port",  c.port, "--baud",       c.baud,   "--after",  "no_reset",
                                          "write_flash", "--flash_size", c.flashSize, "--flash_mode", c.mode,
                                          "0x00",        c.firmware};
            if (!c.useStub) args.emplace_back("--no-stub");
            return args;
        }
        case FlashJobKind::Efuse: return {"set_flash_voltage", "3.3V", "--port", c.port};
        case FlashJobKind::Erase: break;
    }
    return {"--port", c.port, "erase_flash"};
}

FlashRequest flashRequest(const FlashConfig& c) {
    FlashRequest r;
    r.port = c.port;
    r.panel = c.num;
    switch (c.kind) {
        case FlashJobKind::Write:
            r.action = FlashAction::Write;
            r.baud = parseBaud(c.baud);
            r.after = AfterFlash::NoReset;
            r.flashSize = c.flashSize;
            r.flashMode = c.mode;
            r.files = {{0, c.firmware}};
            r.useStub = c.useStub;
            r.skipUnchanged = c.skipUnchanged;
            break;
        case FlashJobKind::Erase: r.action = FlashAction::Erase; break;
        case FlashJobKind::Efuse: r.action = FlashAction::SetFlashVoltage; break;
    }
    checkRequest(r);
    return r;
}

FlashingThread::FlashingThread(std::shared_ptr<FlashStates> states, std::function<void()> refresh,
                               FlashConfig config, std::shared_ptr<FlashEventSink> events, FlasherTools tools)
    : states_(std::move(states)),
      refresh_(std::move(refresh)),
      config_(std::move(config)),
      events_(events ? std::move(events) : std::make_shared<NoFlashEvents>()),
      tools_(std::move(tools)) {}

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

void FlashingThread::report(const FlashEvent& event) { events_->report(event); }

void FlashingThread::line(JobLine::Kind kind, std::string detail) {
    report(FlashEvent{config_.num, JobLine{kind, std::move(detail)}});
}

void FlashingThread::ended(JobEnd::Kind kind, std::string message, FatalCause cause,
                           std::shared_ptr<const PortOpenFailure> openFailure) {
    JobEnd end{kind, std::move(message), cause, std::move(openFailure)};
    report(FlashEvent{config_.num, end});
    if (endHook_) endHook_(end);
}

// What a failed job does to the panel: an eFuse job runs the eFuse tool once more and
// marks the check failed. That run may burn the fuse, so it carries the panel's number
// like the first: its outcome reaches the panel and its board's result line.
void FlashingThread::failureStates() {
    if (config_.kind == FlashJobKind::Efuse) {
        try {
            tools_.run(flashRequest(config_), *events_);
        } catch (const std::exception& e) {
            // The panel must still leave its "checking" state, so this is only reported.
            line(JobLine::Kind::CheckAgainFailed, e.what());
        } catch (...) {
            line(JobLine::Kind::CheckAgainFailed);
        }
        setPanel(ESP_BURN_CHECK_FAIL);
    } else {
        setPanel(ESP_DL_FAIL);
    }
}

void FlashingThread::run() {
    const bool efuseJob = config_.kind == FlashJobKind::Efuse;
    JobEnd::Kind endKind = JobEnd::Kind::FatalError;
    std::string endMessage = "the job did not run";
    FatalCause endCause = FatalCause::Other;
    while (retrytime.load() > 0) {
        const std::string args = joined(flashArguments(config_));
        bool failed = true;
        std::string fatalText;
        FatalCause fatalCause = FatalCause::Other;
        try {
            line(JobLine::Kind::Command, args);
            if (efuseJob) {
                tools_.run(flashRequest(config_), *events_);
                setPanel(ESP_BURN_CHECK_FINISH);
            } else {
                line(JobLine::Kind::Running, args);
                tools_.run(flashRequest(config_), *events_);
                setPanel(ESP_DL_FINISH);
                line(JobLine::Kind::Flashed);
            }
            refreshWindow();
            states_->ESP_FDL_STATE.store(ESP_DL_FINISH);
            retrytime.store(0);
            failed = false;
            endKind = JobEnd::Kind::Finished;
            endMessage.clear();
        } catch (const SerialError& e) {
            line(JobLine::Kind::SerialHeader);
            line(JobLine::Kind::SerialText, e.what());
            states_->ESP_FDL_STATE.store(ESP_DL_FAIL);
            line(JobLine::Kind::SerialNumber, e.code() != 0 ? std::to_string(e.code()) : "(no error number)");
            failureStates();
            refreshWindow();
            line(JobLine::Kind::SystemMessage,
                 e.systemMessage().empty() ? std::string("(no system message)") : e.systemMessage());
            // Said only when it is the cause: a busy or refused port is another story.
            if (portNotFound(e)) line(JobLine::Kind::FileNotFound);
            if (const PortOpenFailure* why = e.openFailure()) {
                const PortOpenText text = describeOpenFailure(*why);
                line(JobLine::Kind::PortHint, plainText(text.reason));
                if (!text.hint.empty()) line(JobLine::Kind::PortHint, plainText(text.hint));
            }
            ended(JobEnd::Kind::SerialError, e.what(), FatalCause::Other, e.sharedOpenFailure());
            return;  // a serial error ends the worker at once
        } catch (const FatalError& e) {
            fatalText = e.what();
            fatalCause = e.cause();
        } catch (const std::exception& e) {
            // Any other failure counts as fatal, so the job still ends in a final state.
            fatalText = e.what();
        } catch (...) {
            fatalText = "unexpected error";
        }
        if (failed) {
            line(JobLine::Kind::FatalHeader);
            line(JobLine::Kind::FatalText, fatalText);
            states_->ESP_FDL_STATE.store(ESP_DL_FAIL);
            failureStates();
            refreshWindow();
            endKind = JobEnd::Kind::FatalError;
            endMessage = fatalText;
            endCause = fatalCause;
        }
        retrytime.fetch_sub(1);
    }
    stop();
    ended(endKind, endMessage, endCause);
}

}  // namespace lumaret
