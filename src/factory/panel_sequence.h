#pragma once
// The factory line's panel sequence, free of wx: four panels, each an eFuse check
// (flash voltage to 3.3 V) and then, when start asked for it, a firmware write a few
// seconds after the check's result. The factory window and `lumaret-cli factory` both
// drive it; they supply the host (UI thread, timers, jobs, painting, consoles). Each
// job of a panel reports its events to the panel's sink (panelEvents), which moves the
// panel on and hands the panel's console text and progress to the host.
//
// Threads: methods marked (UI) run on the host's UI thread; jobEvent, updateWrite,
// requestRepaint and the job hooks run on any thread (usually a worker). Panel states
// live in the shared FlashStates that the workers also write.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "factory/factory_log.h"
#include "factory/firmware_check.h"
#include "flashjob/flash_job.h"
#include "flashjob/status_look.h"
#include "platform/text_key.h"

namespace lumaret {

constexpr int kFactoryPanels = 4;

// The write delay of panel num (1..4): 2 s plus the panel number.
std::chrono::milliseconds factoryWriteDelay(int num);

// Labels of the red ends a status button shows instead of a label that looks like work
// in progress (untranslated, like the factory status table's).
inline constexpr std::string_view kFuseCheckFailedLabel = textKey("熔丝检测失败");  // the eFuse job failed
inline constexpr std::string_view kNoFuseResultLabel = textKey("熔丝检测无结果");    // it ended without a result
inline constexpr std::string_view kNotWrittenLabel = textKey("未下载");             // the delayed write did not start

// Why a board ended as it did, in words a worker can act on (untranslated).
namespace reason {
inline constexpr std::string_view kPassed = textKey("通过");
inline constexpr std::string_view kNoAnswer = textKey("无响应 – 检查连接/BOOT");
inline constexpr std::string_view kPortFailed = textKey("端口打不开 – 检查连接/占用");
inline constexpr std::string_view kFuseConflict = textKey("熔丝冲突 – 勿用此板");
inline constexpr std::string_view kCheckFailed = textKey("熔丝检测失败 – 看记录");
inline constexpr std::string_view kNoResult = textKey("熔丝无结果 – 重试");
inline constexpr std::string_view kPortChanged = textKey("端口已变 – 重新开始");
inline constexpr std::string_view kBadFirmware = textKey("固件无效 – 换文件");
inline constexpr std::string_view kVerifyFailed = textKey("校验失败 – 重新下载");
inline constexpr std::string_view kLinkLost = textKey("连接中断 – 检查连接");
inline constexpr std::string_view kWriteFailed = textKey("下载失败 – 重试");
}  // namespace reason

// What the sequence asks of its owner. Owned by the sequence through shared_ptr; it
// must stay safe to call after the window behind it is gone (it then does nothing).
class FactoryHost {
public:
    virtual ~FactoryHost() = default;
    // Whether the caller runs on the UI thread.
    virtual bool onUiThread() const = 0;
    // Runs `work` later on the UI thread, in the order of the calls (any thread).
    virtual void postToUi(std::function<void()> work) = 0;
    // Calls the owner's delayed write of panel `num` once, on the UI thread, after
    // `delay`; the owner then reads its controls and calls PanelSequence::delayedWrite (UI).
    virtual void scheduleWrite(int num, std::chrono::milliseconds delay) = 0;
    // Starts a job on a worker: a FlashingThread over the sequence's states, with
    // PanelSequence::jobRefresh(num) as its refresh, `events` as its event sink and
    // `ended` as its end hook (UI).
    virtual void startJob(const FlashConfig& config, std::shared_ptr<FlashEventSink> events,
                          std::function<void(const JobEnd&)> ended) = 0;
    // A console write of panel num's job, and its write progress (any thread; the host
    // changes its controls on its UI thread, in the order of the calls).
    virtual void appendConsole(int num, const ConsoleWrite& write) = 0;
    virtual void setGauge(int num, int percent) = 0;
    // Repaints panel `num`'s status button with `look` (UI; only on a change).
    virtual void paintStatus(int num, const StatusLook& look) = 0;
    // Shows why panel `num`'s board ended (one of reason::*; empty: nothing to say), in
    // green for a board that passed (UI; only on a change).
    virtual void paintReason(int /*num*/, std::string_view /*reason*/) {}
    // Enables or disables the action buttons (refresh, start, eFuse) (UI).
    virtual void enableActions(bool enabled) = 0;
    // A finished board's line for the result log, on the thread where the board's
    // sequence ended (any thread; the sequence never calls it twice at once). The host
    // writes the log before it returns, so a program that ends right after keeps every
    // line; anything for its controls it posts.
    virtual void boardDone(const FactoryLogLine& line) = 0;
};

// The controls' values a write job needs, read by the owner when the delayed write runs.
struct FactoryWriteSettings {
    std::string firmware;   // the path field's text
    std::string baud;       // e.g. "921600"
    std::string flashSize;  // e.g. "4MB"
    bool useStub = true;    // false: write through the ROM loader only
};

// Create with std::make_shared: repaints posted from workers reach it through a weak
// reference, so a sequence that is gone when they arrive is simply skipped.
class PanelSequence : public std::enable_shared_from_this<PanelSequence> {
public:
    explicit PanelSequence(std::shared_ptr<FactoryHost> host);

    const std::shared_ptr<FlashStates>& states() const { return states_; }
    bool writeAfterBurn() const;

    // Start (writeAfter = true) or the eFuse button (false): every panel with a port
    // gets its eFuse job, the others ESP_BURN_CHECK_FAIL; then a repaint. `ports[k]` is
    // panel k+1's selected port, nullopt when it has none. `firmware`: the file that
    // start checked, named in every line of this run. Ignored (returns false) while a
    // run is active: a second press would put a second job on every busy port. (UI)
    bool startChecks(bool writeAfter, const std::array<std::optional<std::string>, kFactoryPanels>& ports,
                     const FirmwareCheck* firmware = nullptr);

    // Whether a board's sequence is still open: its check runs, its write is pending
    // or running. (any thread)
    bool active() const;
    // Which panels' sequences are open, panel k at index k-1. (any thread)
    std::array<bool, kFactoryPanels> openPanels() const;

    // The program ends now: every open board gets its line with the outcome
    // "interrupted" at once, and nothing its jobs do later is recorded. (any thread)
    void interruptAll();

    // The sink for the jobs of panel num: their events go to jobEvent(num, ...).
    std::shared_ptr<FlashEventSink> panelEvents(int num);
    // An event of a job of panel num (any thread, the job's). Only events tagged with
    // this panel count: the untagged second run of a failed check is no panel's.
    // The eFuse outcome takes the check's result; the chip's MAC and write progress
    // mark the panel writing; every tagged console line goes to the panel's console.
    void jobEvent(int num, const FlashEvent& event);
    // The chip of panel num answered or its write moved on. (any thread)
    void updateWrite(int num);

    // The delayed write of panel num: `portNow` is the panel's port choice as it reads
    // now. The write runs only on the port on which this panel's eFuse check gave its
    // result; otherwise the panel ends in ESP_DL_DOWNLOAD_ERROR. A write scheduled by a
    // check that a later start (or eFuse button) replaced does nothing: the new check
    // decides about that board. (UI)
    void delayedWrite(int num, const std::optional<std::string>& portNow, const FactoryWriteSettings& settings);

    // Port refresh: all panels idle, repaint. The owner empties consoles and gauges and
    // re-lists the ports. Pending delayed writes still come. (UI)
    void refresh();

    // Status repaint for the panel states as they are now (any thread): carried out at
    // once on the UI thread, posted otherwise; always in the order requested.
    void requestRepaint();

    // The refresh the host hands to each FlashingThread (any thread); the end hook comes
    // with startJob and knows which job it belongs to.
    void jobRefresh(int num);

    // What panel num's status button shows for `state` with the sequence's current
    // knowledge of that panel: the factory table's look, or a red end for a failed
    // check, a check without a result and a write that did not start. (any thread)
    std::optional<StatusLook> lookOf(int num, int state) const;

private:
    // The same state code can look different; what a button shows is both.
    enum class Variant { Plain, CheckFailed, NoResult, NotWritten };
    struct Shown {
        int state = ESP_DL_IDLE;
        Variant variant = Variant::Plain;
        std::string_view reason;
        bool operator==(const Shown&) const = default;
    };
    using Snapshot = std::array<Shown, kFactoryPanels>;
    enum class JobKind { Efuse, Write };

    // What the sequence knows of one panel's current check and write (under mutex_).
    struct Panel {
        std::uint64_t check = 0;                 // which start's check this is
        bool efuseStarted = false;               // this check has an eFuse job
        std::string checkPort;                   // the port it was started on
        std::chrono::steady_clock::time_point checkStart{};
        std::optional<std::string> result;       // the log's eFuse outcome once a result came
        std::optional<std::string> checkedPort;  // the port on which the result came
        bool writeScheduled = false;             // this check's write is scheduled
        std::deque<std::uint64_t> pendingWrites; // checks of the scheduled writes, in order
        bool open = false;                       // this check's line is not written yet
        bool interrupted = false;                // its line said "interrupted"
        bool writing = false;                    // its write job runs
        std::string_view reason;                 // why the board ended (reason::*)
        std::string mac;
        std::string firmware;                    // the write's file name, size and MD5
        std::uintmax_t firmwareSize = 0;
        std::string firmwareMd5;
        std::string project;                     // the firmware's app: name and version
        std::string version;
    };

    std::atomic<int>& state(int num) const;
    Variant variantOf(const Panel& panel, int state) const;
    static std::optional<StatusLook> lookFor(const Shown& shown);
    Snapshot snapshotLocked() const;
    void carryOut(const Snapshot& snapshot);
    void drainRepaints();
    void startJob(int num, JobKind kind, const FlashConfig& config);
    void panelText(int num, std::optional<EfuseOutcome> outcome, const std::string* mac);
    void jobEnded(int num, JobKind kind, std::uint64_t check, const JobEnd& end);
    FactoryLogLine logLineLocked(const Panel& panel, int num) const;
    void sendLine(const FactoryLogLine& line);

    std::shared_ptr<FactoryHost> host_;
    std::shared_ptr<FlashStates> states_ = std::make_shared<FlashStates>();
    std::atomic<bool> writeAfterBurn_{false};

    mutable std::mutex mutex_;  // panels_, checks_, repaints_
    std::mutex lineMutex_;      // one board's line at a time
    std::array<Panel, kFactoryPanels> panels_{};
    std::uint64_t checks_ = 0;
    std::vector<Snapshot> repaints_;  // requested from workers, not yet carried out

    Snapshot lastShown_{};  // UI thread only
};

}  // namespace lumaret
