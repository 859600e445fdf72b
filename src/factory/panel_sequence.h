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
#include <map>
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

constexpr int kFactoryPanels = kFlashPanels;

// The write delay of panel num (1..4): 2 s plus the panel number.
std::chrono::milliseconds factoryWriteDelay(int num);

// Labels of the red ends a status button shows instead of a label that looks like work
// in progress (untranslated, like the factory status table's).
inline constexpr std::string_view kFuseCheckFailedLabel = textKey("熔丝检测失败");  // the eFuse job failed
inline constexpr std::string_view kNoFuseResultLabel = textKey("熔丝检测无结果");    // it ended without a result
inline constexpr std::string_view kNotWrittenLabel = textKey("未下载");             // the delayed write did not start
inline constexpr std::string_view kAlreadyHeldLabel = textKey("已是此固件");        // the flash held the image
inline constexpr std::string_view kUnpluggedLabel = textKey("已拔出");              // unplugged before its verdict

// Why a board ended as it did, in words a worker can act on (untranslated).
namespace reason {
inline constexpr std::string_view kPassed = textKey("通过");
inline constexpr std::string_view kAlreadyHeld = textKey("已是此固件");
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
inline constexpr std::string_view kUnplugged = textKey("中途拔出 – 重新插入");
}  // namespace reason
// Said under a board whose MAC already has a passed line in this station's log; %s is
// the earlier line's time of day ("10:32").
inline constexpr std::string_view kPassedBefore = textKey("本板已于 %s 通过");

// What a panel's status button shows, as a state of the panel (not a label): the window
// paints it, the command line prints its word.
enum class PanelStatus {
    Idle,
    Checking,
    FuseAlreadySet,
    FuseBurned,
    Writing,
    Finished,
    Failed,
    CheckFailed,  // the eFuse job failed
    NoResult,     // it ended without a result
    NotWritten,   // the delayed write did not start
    AlreadyHeld,  // the flash already held the image: nothing written
    Unplugged,    // the board was unplugged before its verdict
};
// The button's look (label key, colour) and the command line's word.
StatusLook panelLook(PanelStatus status);
std::string_view panelStatusWord(PanelStatus status);

// The controls' values a run uses, read once when it starts.
struct FactoryWriteSettings {
    std::string firmware;   // the path field's text
    std::string baud;       // e.g. "921600"
    std::string flashSize;  // e.g. "4MB"
    bool useStub = true;    // false: write through the ROM loader only
};

// Everything a run uses, fixed when it starts: a file chosen or a control changed later
// reaches only the next run.
struct FactoryRun {
    bool writeAfter = true;             // false: the eFuse button (no write)
    FactoryWriteSettings settings;
    std::optional<FirmwareCheck> firmware;  // the file as start checked it (writeAfter only)
    bool alwaysWrite = false;           // false: a flash that already holds the image is not written
    // Auto-start: the boards come one by one, so the wait between the eFuse result and the
    // write is kept only where a fuse was just burned.
    bool autoStart = false;
};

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
    // `delay`; the owner then calls PanelSequence::delayedWrite(num, check, its port) (UI).
    virtual void scheduleWrite(int num, std::uint64_t check, std::chrono::milliseconds delay) = 0;
    // Starts a job on a worker: a FlashingThread over the sequence's states, with
    // PanelSequence::jobRefresh(num) as its refresh, `events` as its event sink and
    // `ended` as its end hook (UI).
    virtual void startJob(const FlashConfig& config, std::shared_ptr<FlashEventSink> events,
                          std::function<void(const JobEnd&)> ended) = 0;
    // A console write of panel num's job, and its write progress (any thread; the host
    // changes its controls on its UI thread, in the order of the calls).
    virtual void appendConsole(int num, const ConsoleWrite& write) = 0;
    virtual void setGauge(int num, int percent) = 0;
    // Repaints panel `num`'s status button (UI; only on a change).
    virtual void paintStatus(int num, PanelStatus status) = 0;
    // Shows why panel `num`'s board ended (one of reason::*; empty: nothing to say), in
    // green for a board that passed, and `passedBefore` (the time of day of an earlier
    // passed line of the same MAC, empty when none) (UI; only on a change).
    virtual void paintReason(int /*num*/, std::string_view /*reason*/, const std::string& /*passedBefore*/) {}
    // Enables or disables everything that changes what a run uses: true once no board's
    // sequence is open (UI).
    virtual void enableActions(bool enabled) = 0;
    // A finished board's line for the result log, on the thread where the board's
    // sequence ended (any thread; the sequence never calls it twice at once). The host
    // writes the log before it returns, so a program that ends right after keeps every
    // line; anything for its controls it posts.
    virtual void boardDone(const FactoryLogLine& line) = 0;
};

// Create with std::make_shared: repaints posted from workers reach it through a weak
// reference, so a sequence that is gone when they arrive is simply skipped.
class PanelSequence : public std::enable_shared_from_this<PanelSequence> {
public:
    using Ports = std::array<std::optional<std::string>, kFactoryPanels>;

    explicit PanelSequence(std::shared_ptr<FactoryHost> host);

    const std::shared_ptr<FlashStates>& states() const { return states_; }

    // Start (run.writeAfter) or the eFuse button: every panel with a port gets its eFuse
    // job, the others ESP_BURN_CHECK_FAIL; then a repaint. `ports[k]` is panel k+1's
    // port. Ignored (returns false) while any board's sequence is open: a second press
    // would put a second job on every busy port. (UI)
    bool startChecks(const FactoryRun& run, const Ports& ports);
    // Auto-start: panel num's board was plugged in on `port`; only this panel starts.
    // Ignored (false) while this panel's sequence is open. (UI)
    bool startPanel(int num, const FactoryRun& run, const std::string& port);
    // Auto-start: panel num's board was unplugged. An open sequence gets its line at
    // once (the check or write it was in: "interrupted"); a board with its verdict
    // shown clears the panel for the next one. (UI)
    void unplugged(int num);

    // Whether a board's sequence is still open: its check runs, its write is pending
    // or running. (any thread)
    bool active() const;
    // Which panels' sequences are open, panel k at index k-1. (any thread)
    std::array<bool, kFactoryPanels> openPanels() const;

    // The program ends now: every open board gets its line at once (the check or write
    // under way "interrupted", a write still waiting "not started"), and nothing its
    // jobs do later is recorded. (any thread)
    void interruptAll();

    // Auto-start: whether panel num's board is still in its socket (any thread). A job
    // that lost its line on a board no longer there ends "interrupted", like a board
    // the station saw leave. (UI, before the first board)
    void setPresence(std::function<bool(int num)> present);

    // MACs with a passed line in this station's log, and the time of that line
    // ("YYYY-MM-DD HH:MM:SS"), before this program started. (UI, before the first run)
    void rememberPassed(std::map<std::string, std::string> passedMacs);

    // The sink for the jobs of panel num: their events go to jobEvent(num, ...).
    std::shared_ptr<FlashEventSink> panelEvents(int num);
    // An event of a job of panel num (any thread, the job's). Only events tagged with
    // this panel count. The eFuse outcome takes the check's result; the chip's MAC and
    // write progress mark the panel writing; every tagged console line goes to the
    // panel's console.
    void jobEvent(int num, const FlashEvent& event);
    // The chip of panel num answered or its write moved on. (any thread)
    void updateWrite(int num);

    // The delayed write of panel num scheduled by check `check`: `portNow` is the port
    // the panel's board is on now. The write runs only on the port on which this check
    // gave its result, with the file start checked and still the same (its MD5);
    // otherwise the panel ends in ESP_DL_DOWNLOAD_ERROR. A write of a check that a later
    // start replaced, or that was interrupted, does nothing. (UI)
    void delayedWrite(int num, std::uint64_t check, const std::optional<std::string>& portNow);

    // Port refresh: all panels idle, repaint; the owner then empties consoles and gauges
    // and re-lists the ports. Refused (false) while a board's sequence is open: its
    // verdict must stay. (UI)
    bool refresh();

    // Status repaint for the panel states as they are now (any thread): carried out at
    // once on the UI thread, posted otherwise; always in the order requested.
    void requestRepaint();

    // The refresh the host hands to each FlashingThread (any thread); the end hook comes
    // with startJob and knows which job it belongs to.
    void jobRefresh(int num);

    // What panel num's status button shows for `state` with the sequence's current
    // knowledge of that panel; nullopt: the button stays as it was. (any thread)
    std::optional<PanelStatus> statusOf(int num, int state) const;

private:
    struct Shown {
        int state = ESP_DL_IDLE;
        std::optional<PanelStatus> status;
        std::string_view reason;
        std::string passedBefore;
        bool open = false;
        bool operator==(const Shown&) const = default;
    };
    using Snapshot = std::array<Shown, kFactoryPanels>;
    enum class JobKind { Efuse, Write };

    // What the sequence knows of one board's check and write; replaced whole when a new
    // board's check starts (under mutex_).
    struct Board {
        std::uint64_t check = 0;                 // which start's check this is
        FactoryRun run;
        bool efuseStarted = false;               // this check has an eFuse job
        std::string checkPort;                   // the port it was started on
        std::chrono::steady_clock::time_point checkStart{};
        std::optional<EfuseResult> result;       // once a result came
        std::optional<std::string> checkedPort;  // the port on which the result came
        bool writeScheduled = false;             // this check's write is scheduled
        bool open = false;                       // this check's line is not written yet
        bool interrupted = false;                // its line said "interrupted"
        bool writing = false;                    // its write job runs
        bool held = false;                       // the flash already held an image
        bool wrote = false;                      // an image was written
        bool unplugged = false;                  // the board left before its verdict
        std::string_view reason;                 // why the board ended (reason::*)
        std::string mac;
        std::string passedBefore;                // time of an earlier passed line of this MAC
        std::string revision;                    // the chip's, once it answered
        std::optional<FlashIdentified> flash;    // the flash chip, once the write job read it
    };

    std::atomic<int>& state(int num) const;
    std::optional<PanelStatus> statusLocked(const Board& board, int state) const;
    Snapshot snapshotLocked() const;
    void carryOut(const Snapshot& snapshot);
    void drainRepaints();
    void beginBoard(int num, const FactoryRun& run, const std::optional<std::string>& port);
    void startJob(int num, JobKind kind, const FlashConfig& config);
    void panelText(int num, std::optional<EfuseOutcome> outcome, const std::string* mac);
    void jobEnded(int num, JobKind kind, std::uint64_t check, const JobEnd& end);
    // The line of a board whose sequence ends before it did: the step under way.
    FactoryLogLine cutShortLocked(Board& board, int num);
    FactoryLogLine logLineLocked(const Board& board, int num) const;
    void sendLine(const FactoryLogLine& line);

    std::shared_ptr<FactoryHost> host_;
    std::shared_ptr<FlashStates> states_ = std::make_shared<FlashStates>();

    mutable std::mutex mutex_;  // boards_, checks_, repaints_, passedMacs_
    std::mutex lineMutex_;      // one board's line at a time
    std::array<Board, kFactoryPanels> boards_{};
    std::uint64_t checks_ = 0;
    std::array<int, kFactoryPanels> jobsRunning_{};  // jobs started and not ended, per panel
    std::vector<Snapshot> repaints_;  // requested from workers, not yet carried out
    std::map<std::string, std::string> passedMacs_;  // MAC -> time of its first passed line
    std::function<bool(int)> present_;

    Snapshot lastShown_{};  // UI thread only
    std::optional<bool> lastEnabled_;  // UI thread only
};

}  // namespace lumaret
