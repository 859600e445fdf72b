#include "factory/panel_sequence.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include "platform/utf8_path.h"

namespace lumaret {
namespace {

bool contains(std::string_view text, std::string_view what) { return text.find(what) != std::string_view::npos; }

bool validPanel(int num) { return num >= 1 && num <= kFactoryPanels; }

std::string localTimeNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// The text after "MAC: " up to the next blank or line end.
std::optional<std::string> macIn(std::string_view text) {
    const auto at = text.find("MAC: ");
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = text.substr(at + 5);
    const auto end = rest.find_first_of(" \t\r\n");
    rest = rest.substr(0, end);
    if (rest.empty()) return std::nullopt;
    return std::string(rest);
}

// Why a job's failure ended the board, from how it ended.
std::string_view failureReason(bool efuseJob, const JobEnd& end) {
    const std::string& m = end.message;
    if (end.kind == JobEnd::Kind::SerialError) return efuseJob ? reason::kPortFailed : reason::kLinkLost;
    if (m.rfind("Failed to connect", 0) == 0) return reason::kNoAnswer;
    if (efuseJob) return m.rfind("Refusing", 0) == 0 ? reason::kFuseConflict : reason::kCheckFailed;
    if (contains(m, "MD5")) return reason::kVerifyFailed;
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
        }
        if (!port) {
            state(num).store(ESP_BURN_CHECK_FAIL);
            continue;
        }
        state(num).store(ESP_BURN_CHECKING);
        FlashConfig config = FlashConfig::loadConfig();
        config.isUpload = false;
        config.isBurn = true;
        config.port = *port;
        config.num = num;
        startJob(num, JobKind::Efuse, config);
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
    host_->startJob(config, [self = weak_from_this(), num, kind, check](const JobEnd& end) {
        if (auto seq = self.lock()) seq->jobEnded(num, kind, check, end);
    });
}

void PanelSequence::updateBurn(std::string_view text, int num) {
    if (!validPanel(num)) return;
    std::atomic<int>& st = state(num);
    const int before = st.load();
    // Only a panel that has no result yet and is not writing takes one: a second result
    // of the same check, or one inside a write's output, changes nothing.
    if (before != ESP_BURN_BURNED && before != ESP_BURN_FINISH && before != ESP_DL_DOWNLOADING) {
        std::optional<int> now;
        if (contains(text, "Nothing to burn")) now = ESP_BURN_BURNED;
        else if (contains(text, "Burn Successful")) now = ESP_BURN_FINISH;
        if (now) {
            st.store(*now);
            std::lock_guard lock(mutex_);
            Panel& p = panels_[num - 1];
            if (!p.result) {
                p.result = *now == ESP_BURN_BURNED ? "already 3.3 V" : "burned now";
                if (p.efuseStarted) p.checkedPort = p.checkPort;
            }
        }
    }
    if (auto mac = macIn(text)) {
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
        FlashConfig config = FlashConfig::loadConfig();
        config.isUpload = true;
        config.isBurn = false;
        config.port = *portNow;
        config.num = num;
        config.baud = settings.baud;
        config.firmware = settings.firmware;
        config.mode = "dout";
        config.flashSize = settings.flashSize;
        startJob(num, JobKind::Write, config);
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
                line.efuse = end.kind == JobEnd::Kind::FatalError && end.message.rfind("Refusing", 0) == 0 ? "refused"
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
    line.time = localTimeNow();
    line.panel = num;
    line.port = p.checkPort;
    line.mac = p.mac;
    line.efuse = p.result.value_or("failed");
    line.firmware = p.firmware;
    line.firmwareSize = p.firmwareSize;
    line.firmwareMd5 = p.firmwareMd5;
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
