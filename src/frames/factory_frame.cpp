#include "frames/factory_frame.h"

#include <algorithm>

#include <wx/button.h>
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

namespace lumaret {
namespace {

const wxPoint kPanelOrigins[kFactoryPanels] = {{40, 230}, {450, 230}, {40, 520}, {450, 520}};
const char* const kFirmwareFilter = "bin file (*.bin;*.hex;)|*.bin;*.hex;";
const char* const kTitle = "Quarnel ESP32 Download V2.0.4";

constexpr std::string_view kBurnTooltip =
    textKey("检查每块板的闪存电压熔丝：未设置的板会被烧写为 3.3V（不可逆）。不下载固件。");
constexpr std::string_view kCloseQuestion =
    textKey("还有板子在检测熔丝或下载中。现在关闭会中断它们，板子可能只写了一半，记录中标为 interrupted。仍要关闭吗？");
constexpr std::string_view kCounts = textKey("本次：通过 %d  失败 %d    累计：通过 %d  失败 %d");
constexpr std::string_view kLogAt = textKey("记录：%s");

// The top strip's firmware line: what the chosen file is, before a board is touched.
wxString firmwareLine(const FirmwareCheck& check) {
    if (!check.ok() && check.problem != FirmwareCheck::Problem::TooLarge) return tr(reason::kBadFirmware);
    const wxString project = check.project.empty() ? tr(textKey("未知固件")) : u8(check.project);
    wxString line = project;
    if (!check.version.empty()) line += u8(" · ") + u8(check.version);
    return line + u8(" · MD5 ") + u8(check.md5);
}

bool passed(const FactoryLogLine& line) {
    if (line.write == "skipped") return line.efuse == "burned now" || line.efuse == "already 3.3 V";
    return line.write == "finished";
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

    void scheduleWrite(int num, std::chrono::milliseconds delay) override {
        ESPFactoryFrame* f = frame_;
        if (!wxIsMainThread()) {
            lumaret::postToUi(life_, [f, num, delay] { f->scheduleWrite(num, delay); });
        } else if (alive()) {
            f->scheduleWrite(num, delay);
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
        lumaret::postToUi(life_, [f, num, text = write.text()] { f->console_ctrl[num - 1]->AppendText(u8(text)); });
    }

    void setGauge(int num, int percent) override {
        if (num < 1 || num > kFactoryPanels) return;
        ESPFactoryFrame* f = frame_;
        // A gauge outside its range asserts; odd progress must not.
        const int value = std::clamp(percent, 0, 100);
        lumaret::postToUi(life_, [f, num, value] { f->gauge[num - 1]->SetValue(value); });
    }

    void paintStatus(int num, const StatusLook& look) override {
        if (!alive() || num < 1 || num > kFactoryPanels) return;
        wxButton* button = frame_->button_status[num - 1];
        button->SetLabel(wxEmptyString);
        button->SetLabel(tr(look.label));
        button->SetBackgroundColour(wxColour(u8(look.colour)));
        button->Refresh();
        if (frame_->onStatusPainted) frame_->onStatusPainted(num, button->GetLabel());
    }

    void paintReason(int num, std::string_view reason) override {
        if (!alive() || num < 1 || num > kFactoryPanels) return;
        wxStaticText* label = frame_->staticText_verdict[num - 1];
        const wxColour back = reason.empty()                ? palette::black
                              : reason == reason::kPassed ? palette::green
                                                          : palette::red;
        label->SetBackgroundColour(back);
        label->SetLabel(reason.empty() ? wxString() : tr(reason));
        label->Refresh();
    }

    void enableActions(bool enabled) override {
        if (!alive()) return;
        for (wxButton* b : {frame_->button_refreshPort, frame_->button_start, frame_->button_burn}) b->Enable(enabled);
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

ESPFactoryFrame::ESPFactoryFrame()
    : ScaffoldFrame([] {
          FrameLook look{kTitle, "tool_f.ico", wxSize(900, 850), palette::black, 3, "bg_f.bmp", "ESPFactoryFrame"};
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
    prjPath = new wxTextCtrl(bg, wxID_ANY, tr("选择文件"), {40, 42}, {450, 40}, wxTE_READONLY);
    prjPath->SetBackgroundColour(palette::field);
    prjPath->SetForegroundColour(white);
    button_selfile = makeFlatButton(bg, "...", {500, 42}, {60, 39}, wxColour("#797979"));
    button_refreshPort = makeFlatButton(bg, tr("刷新COM"), {40, 100}, {150, 70}, wxColour("#f59a23"));
    button_start = makeFlatButton(bg, tr("开始"), {225, 100}, {150, 70}, palette::action);
    button_burn = makeFlatButton(bg, tr("检测熔丝"), {410, 100}, {150, 70}, wxColour("#d9031b"));
    // The button burns where the fuse is not set yet; the worker must know before pressing.
    button_burn->SetToolTip(tr(kBurnTooltip));

    choice_SPI = new wxChoice(bg, wxID_ANY, {720, 42}, {120, 40});
    for (const char* s : spi_list) choice_SPI->Append(s);
    choice_SPI->SetSelection(3);
    staticText_SPI = makeSideLabel(bg, tr("SPI SPEED: "), {600, 42}, {120, 40}, white, palette::field, choice_SPI);
    choice_FLASH = new wxChoice(bg, wxID_ANY, {720, 90}, {120, 40});
    for (const char* s : flash_list_value) choice_FLASH->Append(s);
    choice_FLASH->SetSelection(0);
    staticText_FLASH = makeSideLabel(bg, tr("FLASH SIZE: "), {600, 90}, {120, 40}, white, palette::field, choice_FLASH);
    choice_BAUD = new wxChoice(bg, wxID_ANY, {720, 138}, {120, 40});
    for (const char* s : baudrate_list) choice_BAUD->Append(s);
    choice_BAUD->SetSelection(2);
    staticText_BAUD = makeSideLabel(bg, tr("BAUD: "), {600, 138}, {120, 40}, white, palette::field, choice_BAUD);

    // The four panels: one port list read for all, no port selected yet.
    ports_list = listSerialPorts();
    for (int k = 0; k < kFactoryPanels; ++k) {
        const wxPoint o = kPanelOrigins[k];
        // Only panel 1 re-lists its ports on a press.
        choice_Com[k] = new PortChoice(bg, wxID_ANY, {o.x + 60, o.y}, {120, 40}, wxASCII_STR(wxChoiceNameStr),
                                       listSerialPorts, PortChoice::Options{k == 0, false, &ports_list});
        staticText_Com[k] = makeSideLabel(bg, tr("COM: "), {o.x, o.y + 3}, {50, 35}, white, palette::black, choice_Com[k]);
        button_status[k] = makeFlatButton(bg, tr("空闲中"), {o.x + 240, o.y - 2}, {150, 33}, palette::green);
        gauge[k] = new BarGauge(bg, 100, {o.x, o.y + 40}, {390, 25});
        // Long lines wrap: a reason cut at the console's edge is no reason.
        console_ctrl[k] = new wxTextCtrl(bg, wxID_ANY, wxEmptyString, {o.x, o.y + 65}, {390, 168},
                                         wxTE_MULTILINE | wxTE_READONLY | wxTE_WORDWRAP);
        console_ctrl[k]->SetBackgroundColour(palette::black);
        console_ctrl[k]->SetForegroundColour(white);
        console_ctrl[k]->SetDefaultStyle(wxTextAttr(white));
        staticText_verdict[k] = makeLabel(bg, wxEmptyString, {o.x, o.y + 236}, {390, 28}, white, palette::black,
                                          wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE);
        // The status buttons only show a state.
        button_status[k]->Bind(wxEVT_BUTTON, [](wxCommandEvent&) {});
    }

    // What the chosen firmware is: name, version and MD5, between the controls and the panels.
    staticText_firmware = makeLabel(bg, wxEmptyString, {40, 186}, {800, 28}, white, palette::black,
                                    wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_END);

    logPath = utf8FromPath(pathFromUtf8(basePath()) / "factory-log.csv");
    // The bottom strip, under the lower panels.
    staticText_counts = makeLabel(bg, wxEmptyString, {40, 790}, {400, 26}, white, palette::black, wxST_NO_AUTORESIZE);
    staticText_log = makeLabel(bg, wxString::Format(tr(kLogAt), u8(logPath)), {450, 790}, {400, 26}, white,
                               palette::black, wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_START);
    staticText_log->SetToolTip(u8(logPath));
    showCounts();
    auto host = std::make_shared<Host>(liveness(), this, logPath);
    sequence = std::make_shared<PanelSequence>(host);
    host->attach(sequence);

    button_selfile->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnSelFile(); });
    button_refreshPort->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { On_button_refreshPort(); });
    button_start->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnStartButton_BW(); });
    button_burn->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBurnButton(); });

    // The panels get their jobs' text from the jobs themselves; other lines written
    // while this window is current show as messages.
    finishScaffold();
}

ESPFactoryFrame::~ESPFactoryFrame() = default;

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
    if (const auto chosen = dialogs().chooseOpenFile(this, tr("选择文件"), start, kFirmwareFilter)) {
        prjPath->SetValue(*chosen);
        showFirmware(checkFirmware(toUtf8(*chosen), toUtf8(choice_FLASH->GetStringSelection())));
    }
}

void ESPFactoryFrame::showFirmware(const FirmwareCheck& check) {
    staticText_firmware->SetLabel(firmwareLine(check));
    staticText_firmware->SetForegroundColour(check.ok() ? palette::white : palette::red);
    staticText_firmware->SetToolTip(check.ok() ? u8(check.md5) : u8(check.detail));
    staticText_firmware->Refresh();
}

void ESPFactoryFrame::OnStartButton_BW() {
    // A second press while boards are in work (a double click) changes nothing.
    if (sequence->active()) return;
    if (!fileChosen()) {
        // Shown as it stands: this message has no catalog entry.
        dialogs().showMessage(this, u8("请先选择固件文件"), wxMessageBoxCaptionStr);
        return;
    }
    // The file is checked before any port is opened: a file that cannot be written and
    // booted must not cost a board its eFuse.
    const std::string path = toUtf8(prjPath->GetValue());
    const std::string flashSize = toUtf8(choice_FLASH->GetStringSelection());
    const FirmwareCheck firmware = checkFirmware(path, flashSize);
    showFirmware(firmware);
    if (!firmware.ok()) {
        dialogs().showMessage(this, firmwareRefusal(firmware, path, flashSize), kTitle);
        return;
    }
    if (sequence->startChecks(true, {portOf(1), portOf(2), portOf(3), portOf(4)}, &firmware)) thisRun = {};
    showCounts();
}

void ESPFactoryFrame::OnBurnButton() {
    if (sequence->startChecks(false, {portOf(1), portOf(2), portOf(3), portOf(4)})) thisRun = {};
    showCounts();
}

void ESPFactoryFrame::On_button_refreshPort() {
    sequence->refresh();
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

void ESPFactoryFrame::scheduleWrite(int num, std::chrono::milliseconds delay) {
    // Timers that have fired are dropped here rather than inside their own handler.
    writeTimers_.erase(std::remove_if(writeTimers_.begin(), writeTimers_.end(),
                                      [](const std::unique_ptr<wxTimer>& t) { return !t->IsRunning(); }),
                       writeTimers_.end());
    auto timer = std::make_unique<wxTimer>();
    timer->Bind(wxEVT_TIMER, [this, num](wxTimerEvent&) { OnWriteAfterBurn(num); });
    timer->StartOnce(static_cast<int>(delay.count()));
    writeTimers_.push_back(std::move(timer));
}

void ESPFactoryFrame::OnWriteAfterBurn(int num) {
    gauge[num - 1]->SetValue(0);
    sequence->delayedWrite(num, portOf(num),
                           FactoryWriteSettings{toUtf8(prjPath->GetValue()), toUtf8(choice_BAUD->GetStringSelection()),
                                                toUtf8(choice_FLASH->GetStringSelection())});
}

void ESPFactoryFrame::countBoard(const FactoryLogLine& line) {
    FactoryTally& now = thisRun;
    (passed(line) ? now.passed : now.failed) += 1;
    (passed(line) ? sinceStart.passed : sinceStart.failed) += 1;
    showCounts();
}

void ESPFactoryFrame::showCounts() {
    staticText_counts->SetLabel(
        wxString::Format(tr(kCounts), thisRun.passed, thisRun.failed, sinceStart.passed, sinceStart.failed));
}

bool ESPFactoryFrame::OnCloseWindow(bool canVeto) {
    if (sequence->active() && canVeto && !dialogs().askYesNo(this, tr(kCloseQuestion), kTitle)) return false;
    // The program may end with this window: every board still in work is recorded now.
    sequence->interruptAll();
    // No launcher comes back; running jobs go on and their output lands nowhere.
    Destroy();
    return true;
}

}  // namespace lumaret
