#include "factory/panel_sequence.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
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

PanelSequence::PanelSequence(std::shared_ptr<FactoryHost> host) : host_(std::move(host)) {}

bool PanelSequence::writeAfterBurn() const { return writeAfterBurn_.load(); }

std::atomic<int>& PanelSequence::state(int num) const { return *states_->panel(num); }

bool PanelSequence::active() const {
    const auto open = openPanels();
    return std::find(open.begin(), open.end(), true) != open.end();
}

std::array<bool, kFactoryPanels> PanelSequence::openPanels() const {
    std::array<bool, kFactoryPanels> open{};
    std::lock_guard lock(mutex_);
    for (int k = 0; k < kFactoryPanels; ++k) open[k] = panels_[k].open;
    return open;
}

bool PanelSequence::startChecks(bool writeAfter, const std::array<std::optional<std::string>, kFactoryPanels>& ports,
                                const FirmwareCheck* firmware) {
    if (active()) return false;
    writeAfterBurn_.store(writeAfter);
    host_->enableActions(false);
    for (int num = 1; num <= kFactoryPanels; ++num) {
        const auto& port = ports[num - 1];
        {
            // A new check: what the previous one found no longer counts for this board.
            std::lock_guard lock(mutex_);
            Panel& p = panels_[num - 1];
            p.check = ++checks_;
            p.efuseStarted = port.has_value();
            p.checkPort = port.value_or("");
            p.checkStart = std::chrono::steady_clock::now();
            p.result.reset();
            p.checkedPort.reset();
            p.writeScheduled = false;
            p.pendingWrites.clear();
            p.open = port.has_value();
            p.interrupted = false;
            p.writing = false;
            p.reason = {};
            p.mac.clear();
            p.firmware = firmware ? firmware->name : "";
            p.firmwareSize = firmware ? firmware->size : 0;
            p.firmwareMd5 = firmware ? firmware->md5 : "";
            p.project = firmware ? firmware->project : "";
            p.version = firmware ? firmware->version : "";
        }
        if (!port) {
            state(num).store(ESP_BURN_CHECK_FAIL);
            continue;
        }
        state(num).store(ESP_BURN_CHECKING);
        startJob(num, JobKind::Efuse, FlashConfig::efuseJob(*port, num));
    }
    requestRepaint();
    return true;
}

void PanelSequence::startJob(int num, JobKind kind, const FlashConfig& config) {
    std::uint64_t check = 0;
    {
        std::lock_guard lock(mutex_);
        check = panels_[num - 1].check;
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
    const std::vector<ConsoleWrite> writes = consoleWrites(event);
    const bool shown = std::any_of(writes.begin(), writes.end(), [](const ConsoleWrite& w) { return w.tagged(); });
    if (!shown) return;  // nothing of it reaches the panel (the job's end comes by its hook)

    const auto* outcome = std::get_if<EfuseOutcome>(&event.what);
    const auto* chip = std::get_if<ChipConnected>(&event.what);
    const auto* progress = std::get_if<WriteProgress>(&event.what);
    const bool macShown = chip && chip->showMac;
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
        Panel& p = panels_[num - 1];
        if (!p.result) {
            p.result = now == ESP_BURN_BURNED ? "already 3.3 V" : "burned now";
            if (p.efuseStarted) p.checkedPort = p.checkPort;
        }
    }
    if (mac && !mac->empty()) {
        std::lock_guard lock(mutex_);
        panels_[num - 1].mac = *mac;
    }
    requestRepaint();

    const int after = st.load();
    if (!writeAfterBurn_.load() || (after != ESP_BURN_BURNED && after != ESP_BURN_FINISH)) return;
    {
        std::lock_guard lock(mutex_);
        Panel& p = panels_[num - 1];
        // One write per check, also when a refresh let the state take a result again.
        if (p.writeScheduled) return;
        p.writeScheduled = true;
        p.pendingWrites.push_back(p.check);
    }
    st.store(ESP_DL_DOWNLOADING);
    host_->scheduleWrite(num, factoryWriteDelay(num));
}

void PanelSequence::updateWrite(int num) {
    if (!validPanel(num)) return;
    state(num).store(ESP_DL_DOWNLOADING);
    requestRepaint();
}

void PanelSequence::delayedWrite(int num, const std::optional<std::string>& portNow,
                                 const FactoryWriteSettings& settings) {
    if (!validPanel(num)) return;
    {
        std::lock_guard lock(mutex_);
        Panel& p = panels_[num - 1];
        if (!p.pendingWrites.empty()) {
            const std::uint64_t scheduledBy = p.pendingWrites.front();
            p.pendingWrites.pop_front();
            if (scheduledBy != p.check) return;  // a newer check took over this board
        }
        if (p.interrupted) return;  // the program is ending
    }
    // The file as it is now: another one may have been chosen during the delay, and it
    // must pass the same check as the one start accepted.
    const FirmwareCheck firmware = checkFirmware(settings.firmware, settings.flashSize);
    bool runs = false;
    std::optional<FactoryLogLine> notStarted;
    {
        std::lock_guard lock(mutex_);
        Panel& p = panels_[num - 1];
        p.firmware = firmware.name;
        p.firmwareSize = firmware.size;
        p.firmwareMd5 = firmware.md5;
        p.project = firmware.project;
        p.version = firmware.version;
        // A board is written only on the port where its fuse was seen set: after a new
        // port selection the board on this panel may be another, unchecked one.
        runs = firmware.ok() && portNow && p.checkedPort && *portNow == *p.checkedPort;
        p.writing = runs;
        if (!runs) {
            p.reason = !firmware.ok() ? reason::kBadFirmware : reason::kPortChanged;
            notStarted = logLineLocked(p, num);
            notStarted->write = "not started";
            p.open = false;
        }
    }
    host_->enableActions(false);
    if (runs) {
        state(num).store(ESP_DL_DOWNLOADING);
        FlashConfig job = FlashConfig::writeJob(*portNow, settings.baud, settings.flashSize, settings.firmware, num);
        job.useStub = settings.useStub;
        startJob(num, JobKind::Write, job);
    } else {
        state(num).store(ESP_DL_DOWNLOAD_ERROR);
    }
    requestRepaint();
    if (notStarted) sendLine(*notStarted);
}

void PanelSequence::interruptAll() {
    std::vector<FactoryLogLine> lines;
    {
        std::lock_guard lock(mutex_);
        for (int num = 1; num <= kFactoryPanels; ++num) {
            Panel& p = panels_[num - 1];
            if (!p.open) continue;
            p.open = false;
            p.interrupted = true;
            FactoryLogLine line = logLineLocked(p, num);
            // What was under way when the program ended: the check, or the write (also
            // one still waiting for its delay).
            if (!p.result) line.efuse = "interrupted";
            line.write = p.result && writeAfterBurn_.load() ? "interrupted"
                         : writeAfterBurn_.load()           ? "not started"
                                                            : "skipped";
            lines.push_back(std::move(line));
        }
    }
    for (const auto& line : lines) sendLine(line);
}

void PanelSequence::refresh() {
    {
        std::lock_guard lock(mutex_);
        for (auto& p : panels_) p.reason = {};
    }
    for (int num = 1; num <= kFactoryPanels; ++num) state(num).store(ESP_DL_IDLE);
    requestRepaint();
}

void PanelSequence::jobRefresh(int) { requestRepaint(); }

void PanelSequence::jobEnded(int num, JobKind kind, std::uint64_t check, const JobEnd& end) {
    if (!validPanel(num)) return;
    FactoryLogLine line;
    {
        std::lock_guard lock(mutex_);
        Panel& p = panels_[num - 1];
        // A job of a check that a later start replaced: that check's line is the board's.
        // A board whose line is written already (the run was interrupted) is done.
        if (check != p.check || !p.open) return;

        line = logLineLocked(p, num);
        if (kind == JobKind::Write) {
            line.write = end.ok() ? "finished" : "failed";
            p.reason = end.ok() ? reason::kPassed : failureReason(false, end);
            p.writing = false;
            p.open = false;
        } else {
            // The scheduled write ends this board's sequence, not the check.
            if (p.writeScheduled) return;
            if (!p.result) p.reason = end.ok() ? reason::kNoResult : failureReason(true, end);
            if (!p.result)
                line.efuse = end.kind == JobEnd::Kind::FatalError && end.cause == FatalCause::Refused ? "refused"
                                                                                                            : "failed";
            line.write = writeAfterBurn_.load() ? "not started" : "skipped";
            p.open = false;
        }
    }
    sendLine(line);
    // The reason came with the end, after the worker's own repaint.
    requestRepaint();
}

FactoryLogLine PanelSequence::logLineLocked(const Panel& p, int num) const {
    FactoryLogLine line;
    line.time = localTimeText("%Y-%m-%d %H:%M:%S");
    line.panel = num;
    line.port = p.checkPort;
    line.mac = p.mac;
    line.efuse = p.result.value_or("failed");
    line.firmware = p.firmware;
    line.firmwareSize = p.firmwareSize;
    line.firmwareMd5 = p.firmwareMd5;
    line.project = p.project;
    line.version = p.version;
    line.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - p.checkStart).count();
    return line;
}

void PanelSequence::sendLine(const FactoryLogLine& line) {
    // On the ending thread: a line waiting in the UI queue would be lost if the program
    // ended first.
    std::lock_guard lock(lineMutex_);
    host_->boardDone(line);
}

PanelSequence::Variant PanelSequence::variantOf(const Panel& p, int st) const {
    if (st == ESP_BURN_CHECK_FAIL && p.efuseStarted) return Variant::CheckFailed;
    if (st == ESP_BURN_CHECK_FINISH && p.efuseStarted && !p.result) return Variant::NoResult;
    if (st == ESP_DL_DOWNLOAD_ERROR) return Variant::NotWritten;
    return Variant::Plain;
}

std::optional<StatusLook> PanelSequence::lookFor(const Shown& shown) {
    switch (shown.variant) {
        case Variant::CheckFailed: return StatusLook{kFuseCheckFailedLabel, kStatusRed, false};
        case Variant::NoResult: return StatusLook{kNoFuseResultLabel, kStatusRed, false};
        case Variant::NotWritten: return StatusLook{kNotWrittenLabel, kStatusRed, false};
        case Variant::Plain: break;
    }
    return statusLook(StatusTable::Factory, shown.state);
}

std::optional<StatusLook> PanelSequence::lookOf(int num, int st) const {
    if (!validPanel(num)) return std::nullopt;
    std::lock_guard lock(mutex_);
    return lookFor(Shown{st, variantOf(panels_[num - 1], st), {}});
}

PanelSequence::Snapshot PanelSequence::snapshotLocked() const {
    Snapshot snapshot;
    for (int num = 1; num <= kFactoryPanels; ++num) {
        const int st = state(num).load();
        snapshot[num - 1] = Shown{st, variantOf(panels_[num - 1], st), panels_[num - 1].reason};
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
    bool downloading = false;
    for (int num = 1; num <= kFactoryPanels; ++num) {
        const Shown& shown = snapshot[num - 1];
        downloading = downloading || shown.state == ESP_DL_DOWNLOADING;
        if (shown == lastShown_[num - 1]) continue;
        const Shown before = lastShown_[num - 1];
        lastShown_[num - 1] = shown;
        if (shown.reason != before.reason) host_->paintReason(num, shown.reason);
        if (shown.state == before.state && shown.variant == before.variant) continue;
        if (auto look = lookFor(shown)) host_->paintStatus(num, *look);
    }
    // A repaint never disables: only start, the eFuse button and a delayed write do.
    if (!downloading) host_->enableActions(true);
}

}  // namespace lumaret
