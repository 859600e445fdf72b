#include "factory/panel_sequence.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

#include "platform/os.h"
#include "platform/utf8_path.h"

namespace lumaret {
namespace {

bool validPanel(int num) { return num >= 1 && num <= kFactoryPanels; }


// Hands a panel's job events to the sequence, as long as it exists.
class PanelEvents final : public FlashEventSink {
public:
    PanelEvents(std::weak_ptr<PanelSequence> sequence, int num) : sequence_(std::move(sequence)), num_(num) {}
    void report(const FlashEvent& event) override {
        if (auto seq = sequence_.lock()) seq->jobEvent(num_, event);
    }

private:
    std::weak_ptr<PanelSequence> sequence_;
    int num_;
};

// Why a job's failure ended the board, from how it ended.
std::string_view failureReason(bool efuseJob, const JobEnd& end) {
    if (end.kind == JobEnd::Kind::SerialError) return efuseJob ? reason::kPortFailed : reason::kLinkLost;
    if (end.cause == FatalCause::NoAnswer) return reason::kNoAnswer;
    if (efuseJob) return end.cause == FatalCause::Refused ? reason::kFuseConflict : reason::kCheckFailed;
    if (end.cause == FatalCause::Verify) return reason::kVerifyFailed;
    return reason::kWriteFailed;
}

}  // namespace

std::chrono::milliseconds factoryWriteDelay(int num) { return std::chrono::milliseconds(1000 * (2 + num)); }

StatusLook panelLook(PanelStatus status) {
    switch (status) {
        case PanelStatus::Idle: return {"空闲中", kStatusGreen, false};
        case PanelStatus::Checking: return {"检测熔丝中", kStatusGreen, false};
        case PanelStatus::FuseAlreadySet: return {"已熔丝", kStatusGreen, false};
        case PanelStatus::FuseBurned: return {"熔丝完成", kStatusGreen, false};
        case PanelStatus::Writing: return {"下载中", kStatusGreen, true};
        case PanelStatus::Finished: return {"完成", kStatusGreen, false};
        case PanelStatus::Failed: return {"失败", kStatusRed, false};
        case PanelStatus::CheckFailed: return {kFuseCheckFailedLabel, kStatusRed, false};
        case PanelStatus::NoResult: return {kNoFuseResultLabel, kStatusRed, false};
        case PanelStatus::NotWritten: return {kNotWrittenLabel, kStatusRed, false};
        case PanelStatus::AlreadyHeld: return {kAlreadyHeldLabel, kStatusGreen, false};
        case PanelStatus::Unplugged: return {kUnpluggedLabel, kStatusRed, false};
    }
    return {"空闲中", kStatusGreen, false};
}

std::string_view panelStatusWord(PanelStatus status) {
    switch (status) {
        case PanelStatus::Idle: return "idle";
        case PanelStatus::Checking: return "checking fuse";
        case PanelStatus::FuseAlreadySet: return "fuse already set";
        case PanelStatus::FuseBurned: return "fuse burned";
        case PanelStatus::Writing: return "writing";
        case PanelStatus::Finished: return "finished";
        case PanelStatus::Failed: return "FAILED";
        case PanelStatus::CheckFailed: return "fuse check failed";
        case PanelStatus::NoResult: return "no fuse result";
        case PanelStatus::NotWritten: return "not written";
        case PanelStatus::AlreadyHeld: return "already holds this firmware";
        case PanelStatus::Unplugged: return "unplugged";
    }
    return "idle";
}

PanelSequence::PanelSequence(std::shared_ptr<FactoryHost> host) : host_(std::move(host)) {
    // Every button starts out showing an idle panel.
    for (auto& shown : lastShown_) shown.status = PanelStatus::Idle;
}

std::atomic<int>& PanelSequence::state(int num) const { return *states_->panel(num); }

bool PanelSequence::active() const {
    const auto open = openPanels();
    return std::find(open.begin(), open.end(), true) != open.end();
}

std::array<bool, kFactoryPanels> PanelSequence::openPanels() const {
    std::array<bool, kFactoryPanels> open{};
    std::lock_guard lock(mutex_);
    for (int k = 0; k < kFactoryPanels; ++k) open[k] = boards_[k].open;
    return open;
}

void PanelSequence::setPresence(std::function<bool(int)> present) {
    std::lock_guard lock(mutex_);
    present_ = std::move(present);
}

void PanelSequence::rememberPassed(std::map<std::string, std::string> passedMacs) {
    std::lock_guard lock(mutex_);
    passedMacs_ = std::move(passedMacs);
}

void PanelSequence::beginBoard(int num, const FactoryRun& run, const std::optional<std::string>& port) {
    {
        // A new board: nothing the previous check found counts for it.
        std::lock_guard lock(mutex_);
        Board& b = boards_[num - 1];
        b = Board{};
        b.check = ++checks_;
        b.run = run;
        b.efuseStarted = port.has_value();
        b.checkPort = port.value_or("");
        b.checkStart = std::chrono::steady_clock::now();
        b.open = port.has_value();
    }
    if (!port) {
        state(num).store(ESP_BURN_CHECK_FAIL);
        return;
    }
    state(num).store(ESP_BURN_CHECKING);
    startJob(num, JobKind::Efuse, FlashConfig::efuseJob(*port, num));
}

bool PanelSequence::startChecks(const FactoryRun& run, const Ports& ports) {
    if (active()) return false;
    for (int num = 1; num <= kFactoryPanels; ++num) beginBoard(num, run, ports[num - 1]);
    requestRepaint();
    return true;
}

bool PanelSequence::startPanel(int num, const FactoryRun& run, const std::string& port) {
    if (!validPanel(num)) return false;
    {
        // A job of the board before (unplugged mid-work) may still be failing on its
        // vanished port; it would write its end into this panel's state.
        std::lock_guard lock(mutex_);
        if (boards_[num - 1].open || jobsRunning_[num - 1] > 0) return false;
    }
    beginBoard(num, run, port);
    requestRepaint();
    return true;
}

void PanelSequence::unplugged(int num) {
    if (!validPanel(num)) return;
    std::optional<FactoryLogLine> line;
    {
        std::lock_guard lock(mutex_);
        Board& b = boards_[num - 1];
        if (b.open) {
            line = cutShortLocked(b, num);
            b.unplugged = true;
            b.reason = reason::kUnplugged;
        } else if (b.unplugged) {
            return;  // its job saw it leave first: the panel says so already
        } else {
            // The verdict was read; the panel waits for the next board.
            b.unplugged = false;
            b.reason = {};
            b.passedBefore.clear();
        }
    }
    state(num).store(line ? ESP_DL_STOP : ESP_DL_IDLE);
    requestRepaint();
    if (line) sendLine(*line);
}

void PanelSequence::startJob(int num, JobKind kind, const FlashConfig& config) {
    std::uint64_t check = 0;
    {
        std::lock_guard lock(mutex_);
        check = boards_[num - 1].check;
        ++jobsRunning_[num - 1];
    }
    // The end hook knows its job: its panel, its kind and the check it belongs to.
    host_->startJob(config, panelEvents(num), [self = weak_from_this(), num, kind, check](const JobEnd& end) {
        if (auto seq = self.lock()) seq->jobEnded(num, kind, check, end);
    });
}

std::shared_ptr<FlashEventSink> PanelSequence::panelEvents(int num) {
    return std::make_shared<PanelEvents>(weak_from_this(), num);
}

void PanelSequence::jobEvent(int num, const FlashEvent& event) {
    if (!validPanel(num) || event.panel != num) return;
    if (const auto* flash = std::get_if<FlashIdentified>(&event.what)) {
        // For the board's line only: nothing of it shows.
        std::lock_guard lock(mutex_);
        boards_[num - 1].flash = *flash;
        return;
    }
    const std::vector<ConsoleWrite> writes = consoleWrites(event);
    const bool shown = std::any_of(writes.begin(), writes.end(), [](const ConsoleWrite& w) { return w.tagged(); });
    if (!shown) return;  // nothing of it reaches the panel (the job's end comes by its hook)

    const auto* outcome = std::get_if<EfuseOutcome>(&event.what);
    const auto* chip = std::get_if<ChipConnected>(&event.what);
    const auto* progress = std::get_if<WriteProgress>(&event.what);
    const bool macShown = chip && chip->showMac;
    if (progress || std::holds_alternative<ImageHeld>(event.what)) {
        std::lock_guard lock(mutex_);
        Board& b = boards_[num - 1];
        (progress ? b.wrote : b.held) = true;
    }
    if (chip && !chip->revision.empty()) {
        std::lock_guard lock(mutex_);
        boards_[num - 1].revision = chip->revision;
    }
    // The log keeps the MAC whenever the chip answered, also from the eFuse job, which
    // leaves it off the console.
    panelText(num, outcome ? std::optional<EfuseOutcome>(*outcome) : std::nullopt, chip ? &chip->mac : nullptr);
    for (const ConsoleWrite& w : writes)
        if (w.tagged()) host_->appendConsole(num, w);
    if (macShown || progress) updateWrite(num);
    if (progress) host_->setGauge(num, std::clamp(progress->percent, 0, 100));
}

// What a shown event does to the panel before it reaches the console: a result of the
// check, the chip's MAC, a repaint, and the delayed write once per check.
void PanelSequence::panelText(int num, std::optional<EfuseOutcome> outcome, const std::string* mac) {
    std::atomic<int>& st = state(num);
    const int before = st.load();
    // Only a panel that has no result yet and is not writing takes one: a second result
    // of the same check, or one inside a write's output, changes nothing.
    if (outcome && before != ESP_BURN_BURNED && before != ESP_BURN_FINISH && before != ESP_DL_DOWNLOADING) {
        const int now = *outcome == EfuseOutcome::AlreadySet ? ESP_BURN_BURNED : ESP_BURN_FINISH;
        st.store(now);
        std::lock_guard lock(mutex_);
        Board& b = boards_[num - 1];
        if (!b.result) {
            b.result = now == ESP_BURN_BURNED ? EfuseResult::AlreadySet : EfuseResult::BurnedNow;
            if (b.efuseStarted) b.checkedPort = b.checkPort;
        }
    }
    if (mac && !mac->empty()) {
        std::lock_guard lock(mutex_);
        Board& b = boards_[num - 1];
        b.mac = *mac;
        const auto earlier = passedMacs_.find(*mac);
        if (earlier != passedMacs_.end()) b.passedBefore = earlier->second;
    }
    requestRepaint();

    const int after = st.load();
    if (after != ESP_BURN_BURNED && after != ESP_BURN_FINISH) return;
    std::uint64_t check = 0;
    std::chrono::milliseconds delay{0};
    {
        std::lock_guard lock(mutex_);
        Board& b = boards_[num - 1];
        // One write per check, also when a refresh let the state take a result again.
        if (!b.run.writeAfter || !b.open || b.writeScheduled) return;
        b.writeScheduled = true;
        check = b.check;
        // The wait lets a just burned fuse settle; a board that burned nothing needs none
        // when it came alone.
        if (!b.run.autoStart || b.result == EfuseResult::BurnedNow) delay = factoryWriteDelay(num);
    }
    st.store(ESP_DL_DOWNLOADING);
    host_->scheduleWrite(num, check, delay);
}

void PanelSequence::updateWrite(int num) {
    if (!validPanel(num)) return;
    state(num).store(ESP_DL_DOWNLOADING);
    requestRepaint();
}

void PanelSequence::delayedWrite(int num, std::uint64_t check, const std::optional<std::string>& portNow) {
    if (!validPanel(num)) return;
    FactoryRun run;
    {
        std::lock_guard lock(mutex_);
        const Board& b = boards_[num - 1];
        // A newer check took over this panel, or the board's line is written already.
        if (check != b.check || !b.open || !b.writeScheduled || b.writing) return;
        run = b.run;
    }
    // The file start checked, as it is now: a run writes one image, the one its lines name.
    const FirmwareCheck now = checkFirmware(run.settings.firmware, run.settings.flashSize);
    const bool sameFile = now.ok() && run.firmware && now.md5 == run.firmware->md5 && now.size == run.firmware->size;
    bool runs = false;
    std::optional<FactoryLogLine> notStarted;
    {
        std::lock_guard lock(mutex_);
        Board& b = boards_[num - 1];
        if (check != b.check || !b.open) return;
        // A board is written only on the port where its fuse was seen set: after a new
        // port selection the board on this panel may be another, unchecked one.
        runs = sameFile && portNow && b.checkedPort && *portNow == *b.checkedPort;
        b.writing = runs;
        if (!runs) {
            b.reason = !sameFile ? reason::kBadFirmware : reason::kPortChanged;
            notStarted = logLineLocked(b, num);
            notStarted->write = WriteResult::NotStarted;
            b.open = false;
        }
    }
    if (runs) {
        state(num).store(ESP_DL_DOWNLOADING);
        FlashConfig job =
            FlashConfig::writeJob(*portNow, run.settings.baud, run.settings.flashSize, run.settings.firmware, num);
        job.useStub = run.settings.useStub;
        job.skipUnchanged = !run.alwaysWrite;
        startJob(num, JobKind::Write, job);
    } else {
        state(num).store(ESP_DL_DOWNLOAD_ERROR);
    }
    requestRepaint();
    if (notStarted) sendLine(*notStarted);
}

FactoryLogLine PanelSequence::cutShortLocked(Board& b, int num) {
    b.open = false;
    b.interrupted = true;
    FactoryLogLine line = logLineLocked(b, num);
    // What was under way: the check, or the write; a write still waiting never began.
    if (!b.result) line.efuse = EfuseResult::Interrupted;
    line.write = b.writing ? WriteResult::Interrupted : b.run.writeAfter ? WriteResult::NotStarted : WriteResult::Skipped;
    return line;
}

void PanelSequence::interruptAll() {
    std::vector<FactoryLogLine> lines;
    {
        std::lock_guard lock(mutex_);
        for (int num = 1; num <= kFactoryPanels; ++num) {
            Board& b = boards_[num - 1];
            if (b.open) lines.push_back(cutShortLocked(b, num));
        }
    }
    for (const auto& line : lines) sendLine(line);
}

bool PanelSequence::refresh() {
    if (active()) return false;
    {
        std::lock_guard lock(mutex_);
        for (auto& b : boards_) {
            b.reason = {};
            b.passedBefore.clear();
            b.unplugged = false;
        }
    }
    for (int num = 1; num <= kFactoryPanels; ++num) state(num).store(ESP_DL_IDLE);
    requestRepaint();
    return true;
}

void PanelSequence::jobRefresh(int) { requestRepaint(); }

void PanelSequence::jobEnded(int num, JobKind kind, std::uint64_t check, const JobEnd& end) {
    if (!validPanel(num)) return;
    // A lost line on an auto-start board: was it pulled out? The socket's link may go a
    // moment after the line, so it is asked for a short while.
    bool pulled = false;
    std::function<bool(int)> present;
    {
        std::lock_guard lock(mutex_);
        const Board& b = boards_[num - 1];
        if (end.kind == JobEnd::Kind::SerialError && b.run.autoStart && check == b.check && b.open) present = present_;
    }
    for (int i = 0; present && i < 10 && !pulled; ++i) {
        pulled = !present(num);
        if (!pulled) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    FactoryLogLine line;
    {
        std::lock_guard lock(mutex_);
        --jobsRunning_[num - 1];
        Board& b = boards_[num - 1];
        // A job of a check that a later start replaced: that check's line is the board's.
        // A board whose line is written already (interrupted, unplugged) is done.
        if (check != b.check || !b.open) return;
        if (pulled) {
            line = cutShortLocked(b, num);
            b.unplugged = true;
            b.reason = reason::kUnplugged;
        }
    }
    if (pulled) {
        state(num).store(ESP_DL_STOP);
        sendLine(line);
        requestRepaint();
        return;
    }
    {
        std::lock_guard lock(mutex_);
        Board& b = boards_[num - 1];
        if (check != b.check || !b.open) return;

        line = logLineLocked(b, num);
        if (kind == JobKind::Write) {
            const bool heldOnly = b.held && !b.wrote;
            line.write = !end.ok() ? WriteResult::Failed : heldOnly ? WriteResult::Already : WriteResult::Finished;
            b.reason = !end.ok() ? failureReason(false, end) : heldOnly ? reason::kAlreadyHeld : reason::kPassed;
            b.writing = false;
            b.open = false;
        } else {
            // The scheduled write ends this board's sequence, not the check.
            if (b.writeScheduled) return;
            if (!b.result) {
                b.reason = end.ok() ? reason::kNoResult : failureReason(true, end);
                line.efuse = end.kind == JobEnd::Kind::FatalError && end.cause == FatalCause::Refused
                                 ? EfuseResult::Refused
                                 : EfuseResult::Failed;
            }
            line.write = b.run.writeAfter ? WriteResult::NotStarted : WriteResult::Skipped;
            b.open = false;
        }
        // The first passed line of a MAC is the one a later board is compared with.
        if (line.passed() && !b.mac.empty()) passedMacs_.emplace(b.mac, line.time);
    }
    sendLine(line);
    // The reason came with the end, after the worker's own repaint.
    requestRepaint();
}

FactoryLogLine PanelSequence::logLineLocked(const Board& b, int num) const {
    FactoryLogLine line;
    line.time = localTimeText("%Y-%m-%d %H:%M:%S");
    line.panel = num;
    line.port = b.checkPort;
    line.mac = b.mac;
    line.efuse = b.result.value_or(EfuseResult::Failed);
    if (b.run.writeAfter && b.run.firmware) {
        line.firmware = b.run.firmware->name;
        line.firmwareSize = b.run.firmware->size;
        line.firmwareMd5 = b.run.firmware->md5;
        line.project = b.run.firmware->project;
        line.version = b.run.firmware->version;
    }
    line.passedBefore = b.passedBefore;
    line.chipRevision = b.revision;
    if (b.flash) {
        const std::uint32_t id = b.flash->jedecId;
        char text[16];
        std::snprintf(text, sizeof text, "%02x%02x%02x", id & 0xFF, (id >> 8) & 0xFF, (id >> 16) & 0xFF);
        line.flashId = text;
        if (b.flash->sizeBytes >= (1u << 20)) line.flashSize = std::to_string(b.flash->sizeBytes >> 20) + "MB";
    }
    line.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - b.checkStart).count();
    return line;
}

void PanelSequence::sendLine(const FactoryLogLine& line) {
    // On the ending thread: a line waiting in the UI queue would be lost if the program
    // ended first.
    std::lock_guard lock(lineMutex_);
    host_->boardDone(line);
}

std::optional<PanelStatus> PanelSequence::statusLocked(const Board& b, int st) const {
    if (b.unplugged) return PanelStatus::Unplugged;
    switch (st) {
        case ESP_DL_IDLE: return PanelStatus::Idle;
        case ESP_BURN_CHECKING: return PanelStatus::Checking;
        case ESP_BURN_BURNED: return PanelStatus::FuseAlreadySet;
        case ESP_BURN_FINISH: return PanelStatus::FuseBurned;
        case ESP_DL_DOWNLOADING: return PanelStatus::Writing;
        case ESP_DL_FINISH: return b.held && !b.wrote ? PanelStatus::AlreadyHeld : PanelStatus::Finished;
        case ESP_DL_FAIL: return PanelStatus::Failed;
        case ESP_DL_DOWNLOAD_ERROR: return PanelStatus::NotWritten;
        // A check's second run may still have given a result: then the button keeps it.
        case ESP_BURN_CHECK_FAIL:
            return b.efuseStarted && !b.result ? std::optional(PanelStatus::CheckFailed) : std::nullopt;
        case ESP_BURN_CHECK_FINISH:
            return b.efuseStarted && !b.result ? std::optional(PanelStatus::NoResult) : std::nullopt;
        default: return std::nullopt;
    }
}

std::optional<PanelStatus> PanelSequence::statusOf(int num, int st) const {
    if (!validPanel(num)) return std::nullopt;
    std::lock_guard lock(mutex_);
    return statusLocked(boards_[num - 1], st);
}

PanelSequence::Snapshot PanelSequence::snapshotLocked() const {
    Snapshot snapshot;
    for (int num = 1; num <= kFactoryPanels; ++num) {
        const Board& b = boards_[num - 1];
        const int st = state(num).load();
        snapshot[num - 1] = Shown{st, statusLocked(b, st), b.reason, b.passedBefore, b.open};
    }
    return snapshot;
}

// Snapshots are taken and queued under one lock, so the queue holds them in the order
// they were requested; a UI request carries out everything queued before its own.
void PanelSequence::requestRepaint() {
    if (host_->onUiThread()) {
        std::vector<Snapshot> due;
        {
            std::lock_guard lock(mutex_);
            due.swap(repaints_);
            due.push_back(snapshotLocked());
        }
        for (const auto& snapshot : due) carryOut(snapshot);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        repaints_.push_back(snapshotLocked());
    }
    host_->postToUi([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->drainRepaints();
    });
}

void PanelSequence::drainRepaints() {
    std::vector<Snapshot> due;
    {
        std::lock_guard lock(mutex_);
        due.swap(repaints_);
    }
    for (const auto& snapshot : due) carryOut(snapshot);
}

void PanelSequence::carryOut(const Snapshot& snapshot) {
    bool anyOpen = false;
    for (int num = 1; num <= kFactoryPanels; ++num) {
        const Shown& shown = snapshot[num - 1];
        anyOpen = anyOpen || shown.open;
        if (shown == lastShown_[num - 1]) continue;
        const Shown before = lastShown_[num - 1];
        lastShown_[num - 1] = shown;
        if (shown.reason != before.reason || shown.passedBefore != before.passedBefore)
            host_->paintReason(num, shown.reason, shown.passedBefore);
        if (shown.status == before.status) continue;
        if (shown.status) host_->paintStatus(num, *shown.status);
    }
    // What a run uses stays as it was until no board's sequence is open, the eFuse check
    // and the wait before the write too.
    if (lastEnabled_ != !anyOpen) {
        lastEnabled_ = !anyOpen;
        host_->enableActions(!anyOpen);
    }
}

}  // namespace lumaret
