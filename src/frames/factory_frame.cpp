#include "frames/factory_frame.h"

#include <algorithm>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/thread.h>
#include <wx/timer.h>

#include "widgets/controls_ui.h"
#include "widgets/dialogs_ui.h"
#include "widgets/firmware_text_ui.h"
#include "widgets/i18n_ui.h"
#include "config/resources.h"
#include "factory/factory_log.h"
#include "flashjob/choice_lists.h"
#include "platform/os.h"
#include "platform/text_key.h"
#include "platform/utf8_path.h"
#include "serial/usb_sockets.h"

namespace lumaret {
namespace {

// Sized for a 1366x768 screen: the whole station, all four verdicts and the counters,
// is in view without scrolling.
const wxSize kWindowSize(900, 700);
const wxPoint kPanelOrigins[kFactoryPanels] = {{40, 186}, {450, 186}, {40, 420}, {450, 420}};
const char* const kFirmwareFilter = "bin file (*.bin;*.hex;)|*.bin;*.hex;";
const char* const kTitle = "Quarnel ESP32 Download V2.0.4";

constexpr std::string_view kBurnTooltip =
    textKey("检查每块板的闪存电压熔丝：未设置的板会被烧写为 3.3V（不可逆）。不下载固件。");
constexpr std::string_view kCloseQuestion =
    textKey("还有板子在检测熔丝或下载中。现在关闭会中断它们，板子可能只写了一半，记录中标为 interrupted。仍要关闭吗？");
constexpr std::string_view kCounts = textKey("本次：通过 %d  失败 %d    累计：通过 %d  失败 %d");
constexpr std::string_view kLogAt = textKey("记录：%s");
constexpr std::string_view kCloseYes = textKey("关闭");
constexpr std::string_view kCloseNo = textKey("取消");
constexpr std::string_view kUnlockQuestion = textKey("解除锁定后可以更换固件、波特率和闪存大小。确定解除锁定吗？");
constexpr std::string_view kUnlockYes = textKey("解除锁定");
constexpr std::string_view kNoSockets =
    textKey("没有一个面板的端口接在 USB 插座上：先插上板子、刷新COM，再打开自动。");
constexpr std::string_view kLockedMark = textKey("已锁定");

// The top strip's firmware line: what the chosen file is, before a board is touched.
wxString firmwareLine(const FirmwareCheck& check) {
    if (!check.ok() && check.problem != FirmwareCheck::Problem::TooLarge) return tr(reason::kBadFirmware);
    const wxString project = check.project.empty() ? tr(textKey("未知固件")) : u8(check.project);
    wxString line = project;
    if (!check.version.empty()) line += u8(" · ") + u8(check.version);
    return line + u8(" · MD5 ") + u8(check.md5);
}

// "10:32" for a time of today, else the date too ("2026-12-17 10:32").
wxString timeOfDay(const std::string& time) {
    if (time.size() < 16) return u8(time);
    const bool today = time.compare(0, 10, localTimeText("%Y-%m-%d")) == 0;
    return u8(today ? time.substr(11, 5) : time.substr(0, 16));
}

}  // namespace

// What the sequence asks of this window. It outlives the window (workers hold the
// sequence); once the window is gone every request lands nowhere.
class ESPFactoryFrame::Host final : public FactoryHost {
public:
    Host(std::shared_ptr<Liveness> life, ESPFactoryFrame* frame, std::string logPath)
        : life_(std::move(life)), frame_(frame), logPath_(std::move(logPath)) {}
    void attach(const std::shared_ptr<PanelSequence>& seq) { seq_ = seq; }

    bool onUiThread() const override { return wxIsMainThread(); }
    void postToUi(std::function<void()> work) override { lumaret::postToUi(life_, std::move(work)); }

    void scheduleWrite(int num, std::uint64_t check, std::chrono::milliseconds delay) override {
        ESPFactoryFrame* f = frame_;
        if (!wxIsMainThread()) {
            lumaret::postToUi(life_, [f, num, check, delay] { f->scheduleWrite(num, check, delay); });
        } else if (alive()) {
            f->scheduleWrite(num, check, delay);
        }
    }

    void startJob(const FlashConfig& config, std::shared_ptr<FlashEventSink> events,
                  std::function<void(const JobEnd&)> ended) override {
        const auto seq = seq_.lock();
        if (!seq) return;
        const int num = config.num;
        auto worker = std::make_shared<FlashingThread>(
            seq->states(), [seq, num] { seq->jobRefresh(num); }, config, std::move(events));
        ESPFactoryFrame* f = frame_;
        worker->setEndHook([ended = std::move(ended), num, life = life_, f](const JobEnd& end) {
            ended(end);
            // The tool's own error text carries no panel tag; the panel's console must
            // still say why its board failed.
            if (!end.ok())
                lumaret::postToUi(life, [f, num, text = "Error: " + end.message + "\n"] {
                    f->console_ctrl[num - 1]->AppendText(u8(text));
                });
        });
        worker->start();
    }

    void appendConsole(int num, const ConsoleWrite& write) override {
        if (num < 1 || num > kFactoryPanels) return;
        ESPFactoryFrame* f = frame_;
        // A write whose line end comes apart still ends its line: the next message starts
        // on a line of its own.
        lumaret::postToUi(life_, [f, num, text = write.text() + (write.endApart ? "\n" : "")] {
            f->console_ctrl[num - 1]->AppendText(u8(text));
        });
    }

    void setGauge(int num, int percent) override {
        if (num < 1 || num > kFactoryPanels) return;
        ESPFactoryFrame* f = frame_;
        // A gauge outside its range asserts; odd progress must not.
        const int value = std::clamp(percent, 0, 100);
        lumaret::postToUi(life_, [f, num, value] { f->gauge[num - 1]->SetValue(value); });
    }

    void paintStatus(int num, PanelStatus status) override {
        if (!alive() || num < 1 || num > kFactoryPanels) return;
        const StatusLook look = panelLook(status);
        wxButton* button = frame_->button_status[num - 1];
        button->SetLabel(wxEmptyString);
        button->SetLabel(tr(look.label));
        button->SetBackgroundColour(wxColour(u8(look.colour)));
        button->Refresh();
        if (frame_->onStatusPainted) frame_->onStatusPainted(num, button->GetLabel());
    }

    void paintReason(int num, std::string_view reason, const std::string& passedBefore) override {
        if (!alive() || num < 1 || num > kFactoryPanels) return;
        wxStaticText* label = frame_->staticText_verdict[num - 1];
        const bool good = reason == reason::kPassed || reason == reason::kAlreadyHeld;
        // A board put back on the line is told in amber until a failure says more.
        const wxColour back = !reason.empty() && !good ? palette::red
                              : !passedBefore.empty()  ? wxColour("#f59a23")
                              : reason.empty()         ? palette::black
                                                       : palette::green;
        wxString text = reason.empty() ? wxString() : tr(reason);
        if (!passedBefore.empty())
            text += (text.empty() ? "" : "  ") + wxString::Format(tr(kPassedBefore), timeOfDay(passedBefore));
        label->SetBackgroundColour(back);
        label->SetLabel(text);
        label->Refresh();
    }

    void enableActions(bool enabled) override {
        if (!alive()) return;
        frame_->runIdle_ = enabled;
        frame_->applyControlStates();
    }

    // Any thread: the line is in the file before this returns.
    void boardDone(const FactoryLogLine& line) override {
        std::string failure;
        try {
            appendFactoryLog(logPath_, line);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        ESPFactoryFrame* f = frame_;
        auto show = [f, line, failure] {
            f->countBoard(line);
            // The board's work is done; the log failing must not hide that, only be said.
            if (!failure.empty() && line.panel >= 1 && line.panel <= kFactoryPanels)
                f->console_ctrl[line.panel - 1]->AppendText(u8("Result log not written: " + failure + "\n"));
        };
        if (wxIsMainThread()) {
            if (alive()) show();
        } else {
            lumaret::postToUi(life_, show);
        }
    }

private:
    bool alive() const { return life_->alive.load(); }

    std::shared_ptr<Liveness> life_;
    ESPFactoryFrame* frame_;
    std::string logPath_;
    std::weak_ptr<PanelSequence> seq_;
};

ESPFactoryFrame::ESPFactoryFrame(FactoryWindowOptions options)
    : ScaffoldFrame([] {
          FrameLook look{kTitle, "tool_f.ico", kWindowSize, palette::black, 3, "bg_f.bmp", "ESPFactoryFrame"};
          look.factory = true;  // always the "zh_CN" catalog; the language file is left alone
          look.scrollWhenShort = true;
          return look;
      }()) {
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& event) {
        if (!OnCloseWindow(event.CanVeto())) event.Veto();
    });
    wxWindow* bg = background();
    const wxColour white = palette::white;

    // The upper area.
    prjPath = new wxTextCtrl(bg, wxID_ANY, tr("选择文件"), {40, 10}, {450, 36}, wxTE_READONLY);
    prjPath->SetBackgroundColour(palette::field);
    prjPath->SetForegroundColour(white);
    button_selfile = makeFlatButton(bg, "...", {500, 10}, {60, 36}, wxColour("#797979"));
    button_refreshPort = makeFlatButton(bg, tr("刷新COM"), {40, 54}, {150, 52}, wxColour("#f59a23"));
    button_start = makeFlatButton(bg, tr("开始"), {225, 54}, {150, 52}, palette::action);
    button_burn = makeFlatButton(bg, tr("检测熔丝"), {410, 54}, {150, 52}, wxColour("#d9031b"));
    // The button burns where the fuse is not set yet; the worker must know before pressing.
    button_burn->SetToolTip(tr(kBurnTooltip));

    choice_SPI = new wxChoice(bg, wxID_ANY, {720, 10}, {120, 36});
    for (const char* s : spi_list) choice_SPI->Append(s);
    choice_SPI->SetSelection(3);
    staticText_SPI = makeSideLabel(bg, tr("SPI SPEED: "), {600, 10}, {120, 36}, white, palette::field, choice_SPI);
    choice_FLASH = new wxChoice(bg, wxID_ANY, {720, 54}, {120, 36});
    for (const char* s : flash_list_value) choice_FLASH->Append(s);
    choice_FLASH->SetSelection(0);
    staticText_FLASH = makeSideLabel(bg, tr("FLASH SIZE: "), {600, 54}, {120, 36}, white, palette::field, choice_FLASH);
    choice_BAUD = new wxChoice(bg, wxID_ANY, {720, 98}, {120, 36});
    for (const char* s : baudrate_list) choice_BAUD->Append(s);
    choice_BAUD->SetSelection(2);
    staticText_BAUD = makeSideLabel(bg, tr("BAUD: "), {600, 98}, {120, 36}, white, palette::field, choice_BAUD);

    // The station's switches, under the buttons.
    auto makeSwitch = [&](const wxString& text, wxPoint pos, int width) {
        auto* box = new wxCheckBox(bg, wxID_ANY, text, pos, {width, 26});
        box->SetForegroundColour(white);
        box->SetBackgroundColour(palette::black);
        return box;
    };
    check_auto = makeSwitch(tr("自动"), {40, 112}, 110);
    check_alwaysWrite = makeSwitch(tr("总是写入"), {160, 112}, 150);
    check_lock = makeSwitch(tr("锁定"), {320, 112}, 110);
    check_auto->SetToolTip(tr(textKey("插入板子即开始该面板；拔出后清空，等下一块板。")));
    check_alwaysWrite->SetToolTip(tr(textKey("关闭时，闪存已是此固件（MD5 相同）的板不再写入。")));
    check_lock->SetToolTip(tr(textKey("锁定固件、波特率和闪存大小。")));
    // What the chosen firmware is (name, version and MD5), large enough to read from the line.
    staticText_firmware = makeLabel(bg, wxEmptyString, {40, 144}, {800, 34}, white, palette::field,
                                    wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_END);
    {
        wxFont big = staticText_firmware->GetFont();
        big.SetPointSize(big.GetPointSize() + 4);
        big.MakeBold();
        staticText_firmware->SetFont(big);
    }

    // The four panels: one port list read for all, no port selected yet.
    ports_list = listSerialPorts();
    for (int k = 0; k < kFactoryPanels; ++k) {
        const wxPoint o = kPanelOrigins[k];
        // Only panel 1 re-lists its ports on a press.
        choice_Com[k] = new PortChoice(bg, wxID_ANY, {o.x + 60, o.y}, {120, 36}, wxASCII_STR(wxChoiceNameStr),
                                       listSerialPorts, PortChoice::Options{k == 0, false, &ports_list});
        staticText_Com[k] = makeSideLabel(bg, tr("COM: "), {o.x, o.y + 2}, {50, 32}, white, palette::black, choice_Com[k]);
        button_status[k] = makeFlatButton(bg, tr("空闲中"), {o.x + 240, o.y}, {150, 33}, palette::green);
        gauge[k] = new BarGauge(bg, 100, {o.x, o.y + 38}, {390, 25});
        // Long lines wrap: a reason cut at the console's edge is no reason.
        console_ctrl[k] = new wxTextCtrl(bg, wxID_ANY, wxEmptyString, {o.x, o.y + 64}, {390, 136},
                                         wxTE_MULTILINE | wxTE_READONLY | wxTE_WORDWRAP);
        console_ctrl[k]->SetBackgroundColour(palette::black);
        console_ctrl[k]->SetForegroundColour(white);
        console_ctrl[k]->SetDefaultStyle(wxTextAttr(white));
        staticText_verdict[k] = makeLabel(bg, wxEmptyString, {o.x, o.y + 202}, {390, 26}, white, palette::black,
                                          wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE);
        // The status buttons only show a state.
        button_status[k]->Bind(wxEVT_BUTTON, [](wxCommandEvent&) {});
    }

    logPath = utf8FromPath(pathFromUtf8(basePath()) / "factory-log.csv");
    // The bottom strip, under the lower panels.
    staticText_counts = makeLabel(bg, wxEmptyString, {40, 656}, {400, 26}, white, palette::black, wxST_NO_AUTORESIZE);
    staticText_log = makeLabel(bg, wxString::Format(tr(kLogAt), u8(logPath)), {450, 656}, {400, 26}, white,
                               palette::black, wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_START);
    staticText_log->SetToolTip(u8(logPath));
    showCounts();
    auto host = std::make_shared<Host>(liveness(), this, logPath);
    sequence = std::make_shared<PanelSequence>(host);
    host->attach(sequence);
    // Boards of earlier shifts too: a board put back on the line is told.
    sequence->rememberPassed(readPassedMacs(logPath));

    button_selfile->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnSelFile(); });
    button_refreshPort->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { On_button_refreshPort(); });
    button_start->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnStartButton_BW(); });
    button_burn->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBurnButton(); });
    check_auto->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent& e) { OnAutoToggle(e.IsChecked()); });
    check_lock->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent& e) { OnLockToggle(e.IsChecked()); });
    choice_FLASH->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { showFirmware(); });
    if (!options.firmware.empty()) prjPath->SetValue(u8(options.firmware));
    locked_ = options.locked;
    check_lock->SetValue(locked_);
    showFirmware();
    applyControlStates();

    // The panels get their jobs' text from the jobs themselves; other lines written
    // while this window is current show as messages.
    finishScaffold();
}

ESPFactoryFrame::~ESPFactoryFrame() {
    if (socketTimer_) socketTimer_->Stop();
}

bool ESPFactoryFrame::fileChosen() const {
    const wxString text = prjPath->GetValue();
    return !text.empty() && text != tr("选择文件") && text != tr("Plesse choose file");
}

std::optional<std::string> ESPFactoryFrame::portOf(int num) const {
    const std::string port = choice_Com[num - 1]->selectedPort();
    if (port.empty()) return std::nullopt;
    return port;
}

void ESPFactoryFrame::OnSelFile() {
    const wxString start = u8(chooserStartFolder(toUtf8(prjPath->GetValue())));
    // A run's file is fixed when it starts, and a locked station's for good.
    if (!runIdle_ || autoStation || locked_) return;
    if (const auto chosen = dialogs().chooseOpenFile(this, tr("选择文件"), start, kFirmwareFilter))
        prjPath->SetValue(*chosen);
    showFirmware();
}

std::optional<FactoryRun> ESPFactoryFrame::runFromControls(bool writeAfter) {
    FactoryRun run;
    run.writeAfter = writeAfter;
    run.settings = FactoryWriteSettings{toUtf8(prjPath->GetValue()), toUtf8(choice_BAUD->GetStringSelection()),
                                        toUtf8(choice_FLASH->GetStringSelection())};
    run.alwaysWrite = check_alwaysWrite->GetValue();
    if (!writeAfter) return run;
    if (!fileChosen()) {
        // Shown as it stands: this message has no catalog entry.
        dialogs().showMessage(this, u8("请先选择固件文件"), wxMessageBoxCaptionStr);
        return std::nullopt;
    }
    // The file is checked before any port is opened: a file that cannot be written and
    // booted must not cost a board its eFuse.
    const FirmwareCheck firmware = checkFirmware(run.settings.firmware, run.settings.flashSize);
    showFirmware(firmware);
    if (!firmware.ok()) {
        dialogs().showMessage(this, firmwareRefusal(firmware, run.settings.firmware, run.settings.flashSize), kTitle);
        return std::nullopt;
    }
    run.firmware = firmware;
    return run;
}

void ESPFactoryFrame::showFirmware(const FirmwareCheck& check) {
    wxString text = firmwareLine(check);
    if (locked_) text = tr(kLockedMark) + "  " + text;
    staticText_firmware->SetLabel(text);
    staticText_firmware->SetForegroundColour(check.ok() ? palette::white : palette::red);
    staticText_firmware->SetToolTip(check.ok() ? u8(check.md5) : u8(check.detail));
    staticText_firmware->Refresh();
}

void ESPFactoryFrame::OnStartButton_BW() {
    // A second press while boards are in work (a double click) changes nothing.
    if (sequence->active() || autoStation) return;
    const auto run = runFromControls(true);
    if (!run) return;
    if (sequence->startChecks(*run, {portOf(1), portOf(2), portOf(3), portOf(4)})) thisRun = {};
    showCounts();
}

void ESPFactoryFrame::OnBurnButton() {
    if (sequence->active() || autoStation) return;
    if (sequence->startChecks(*runFromControls(false), {portOf(1), portOf(2), portOf(3), portOf(4)})) thisRun = {};
    showCounts();
}

void ESPFactoryFrame::OnAutoToggle(bool on) {
    if (!on) {
        if (socketTimer_) socketTimer_->Stop();
        autoStation.reset();
        check_auto->SetValue(false);
        applyControlStates();
        return;
    }
    auto refuse = [this] {
        check_auto->SetValue(false);
        applyControlStates();
    };
    if (autoStation) return;
    if (sequence->active()) return refuse();
    const auto run = runFromControls(true);
    if (!run) return refuse();
    // Each panel keeps the socket its port is plugged into, whatever tty the next board gets.
    AutoStation::Sockets sockets;
    for (int num = 1; num <= kFactoryPanels; ++num)
        if (const auto port = portOf(num)) sockets[num - 1] = usbSocketOf(*port);
    auto station = std::make_unique<AutoStation>(sequence, *run, sockets, usbSocketPort);
    if (station->boundPanels() == 0) {
        dialogs().showMessage(this, tr(kNoSockets), kTitle);
        return refuse();
    }
    autoStation = std::move(station);
    thisRun = {};
    showCounts();
    check_auto->SetValue(true);
    applyControlStates();
    if (!socketTimer_) {
        socketTimer_ = std::make_unique<wxTimer>();
        socketTimer_->Bind(wxEVT_TIMER, [this](wxTimerEvent&) { pollSockets(); });
    }
    socketTimer_->Start(static_cast<int>(kAutoPoll.count()));
    pollSockets();
}

void ESPFactoryFrame::pollSockets() {
    if (!autoStation) return;
    // A board that left takes its console with it: the next one starts clean.
    const auto before = sequence->openPanels();
    autoStation->poll();
    const auto after = sequence->openPanels();
    for (int k = 0; k < kFactoryPanels; ++k) {
        if (!before[k] && after[k]) {
            console_ctrl[k]->Clear();
            gauge[k]->SetValue(0);
        }
    }
}

void ESPFactoryFrame::OnLockToggle(bool on) {
    if (on == locked_) return;
    if (!on && !dialogs().askYesNo(this, tr(kUnlockQuestion), kTitle, tr(kUnlockYes), tr(kCloseNo))) {
        check_lock->SetValue(true);
        return;
    }
    locked_ = on;
    check_lock->SetValue(on);
    showFirmware();
    applyControlStates();
}

void ESPFactoryFrame::applyControlStates() {
    const bool idle = runIdle_ && !autoStation;
    for (wxButton* b : {button_refreshPort, button_start, button_burn}) b->Enable(idle);
    for (PortChoice* choice : choice_Com) choice->Enable(idle);
    for (wxWindow* w : std::initializer_list<wxWindow*>{button_selfile, choice_BAUD, choice_FLASH})
        w->Enable(idle && !locked_);
    check_alwaysWrite->Enable(idle);
    // Auto-start is switched off at any time; on only between runs.
    check_auto->Enable(idle || autoStation != nullptr);
}

void ESPFactoryFrame::showFirmware() {
    if (fileChosen()) {
        showFirmware(checkFirmware(toUtf8(prjPath->GetValue()), toUtf8(choice_FLASH->GetStringSelection())));
        return;
    }
    staticText_firmware->SetLabel(locked_ ? tr(kLockedMark) : wxString());
    staticText_firmware->UnsetToolTip();
}

void ESPFactoryFrame::On_button_refreshPort() {
    // Boards in work keep their panels as they are: their verdicts must stay in view.
    if (!sequence->refresh()) return;
    for (int k = 0; k < kFactoryPanels; ++k) {
        console_ctrl[k]->Clear();
        gauge[k]->SetValue(0);
    }
    // USB adapters first; panel k gets the k-th port, but never a built-in one: no board
    // is plugged into the machine's own UART.
    ports_list = boardPortsFirst(listSerialPorts());
    for (int k = 0; k < kFactoryPanels; ++k) {
        const bool board = static_cast<std::size_t>(k) < ports_list.size() && !ports_list[k].builtIn;
        choice_Com[k]->setPorts(ports_list, board ? k : -1);
    }
}

void ESPFactoryFrame::scheduleWrite(int num, std::uint64_t check, std::chrono::milliseconds delay) {
    // Timers that have fired are dropped here rather than inside their own handler.
    writeTimers_.erase(std::remove_if(writeTimers_.begin(), writeTimers_.end(),
                                      [](const std::unique_ptr<wxTimer>& t) { return !t->IsRunning(); }),
                       writeTimers_.end());
    auto timer = std::make_unique<wxTimer>();
    timer->Bind(wxEVT_TIMER, [this, num, check](wxTimerEvent&) { OnWriteAfterBurn(num, check); });
    // wx takes no zero-length one-shot everywhere: the shortest it knows.
    timer->StartOnce(std::max(1, static_cast<int>(delay.count())));
    writeTimers_.push_back(std::move(timer));
}

void ESPFactoryFrame::OnWriteAfterBurn(int num, std::uint64_t check) {
    gauge[num - 1]->SetValue(0);
    // An auto-start board is on whatever device its socket leads to now.
    sequence->delayedWrite(num, check, autoStation ? autoStation->portOf(num) : portOf(num));
}

void ESPFactoryFrame::countBoard(const FactoryLogLine& line) {
    FactoryTally& now = thisRun;
    (line.passed() ? now.passed : now.failed) += 1;
    (line.passed() ? sinceStart.passed : sinceStart.failed) += 1;
    showCounts();
}

void ESPFactoryFrame::showCounts() {
    staticText_counts->SetLabel(
        wxString::Format(tr(kCounts), thisRun.passed, thisRun.failed, sinceStart.passed, sinceStart.failed));
}

bool ESPFactoryFrame::OnCloseWindow(bool canVeto) {
    if (sequence->active() && canVeto &&
        !dialogs().askYesNo(this, tr(kCloseQuestion), kTitle, tr(kCloseYes), tr(kCloseNo)))
        return false;
    if (socketTimer_) socketTimer_->Stop();
    autoStation.reset();
    // The program may end with this window: every board still in work is recorded now.
    sequence->interruptAll();
    // No launcher comes back; running jobs go on and their output lands nowhere.
    Destroy();
    return true;
}

}  // namespace lumaret
