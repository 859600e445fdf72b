#include "frames/factory_frame.h"

#include <algorithm>

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/gauge.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/thread.h>
#include <wx/timer.h>

#include "widgets/controls_ui.h"
#include "widgets/dialogs_ui.h"
#include "widgets/i18n_ui.h"
#include "config/resources.h"
#include "factory/factory_log.h"
#include "flashjob/choice_lists.h"
#include "platform/os.h"
#include "platform/utf8_path.h"

namespace lumaret {
namespace {

const wxPoint kPanelOrigins[kFactoryPanels] = {{40, 230}, {450, 230}, {40, 520}, {450, 520}};
const char* const kFirmwareFilter = "bin file (*.bin;*.hex;)|*.bin;*.hex;";

}  // namespace

// What the sequence asks of this window. It outlives the window (workers hold the
// sequence); once the window is gone every request lands nowhere.
class ESPFactoryFrame::Host final : public FactoryHost {
public:
    Host(std::shared_ptr<Liveness> life, ESPFactoryFrame* frame) : life_(std::move(life)), frame_(frame) {}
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

    void enableActions(bool enabled) override {
        if (!alive()) return;
        for (wxButton* b : {frame_->button_refreshPort, frame_->button_start, frame_->button_burn}) b->Enable(enabled);
    }

    void boardDone(const FactoryLogLine& line) override {
        if (alive()) frame_->logBoard(line);
    }

private:
    bool alive() const { return life_->alive.load(); }

    std::shared_ptr<Liveness> life_;
    ESPFactoryFrame* frame_;
    std::weak_ptr<PanelSequence> seq_;
};

ESPFactoryFrame::ESPFactoryFrame()
    : ScaffoldFrame([] {
          FrameLook look{"Quarnel ESP32 Download V2.0.4", "tool_f.ico", wxSize(900, 850), palette::black, 3,
                         "bg_f.bmp", "ESPFactoryFrame"};
          look.factory = true;  // always the "zh_CN" catalog; the language file is left alone
          return look;
      }()) {
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { OnCloseWindow(); });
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
        gauge[k] = new wxGauge(bg, wxID_ANY, 100, {o.x, o.y + 40}, {390, 25}, wxGA_HORIZONTAL);
        console_ctrl[k] = new wxTextCtrl(bg, wxID_ANY, wxEmptyString, {o.x, o.y + 65}, {390, 200},
                                         wxTE_MULTILINE | wxTE_READONLY | wxHSCROLL);
        console_ctrl[k]->SetBackgroundColour(palette::black);
        console_ctrl[k]->SetForegroundColour(white);
        console_ctrl[k]->SetDefaultStyle(wxTextAttr(white));
        // The status buttons only show a state.
        button_status[k]->Bind(wxEVT_BUTTON, [](wxCommandEvent&) {});
    }

    logPath = utf8FromPath(pathFromUtf8(basePath()) / "factory-log.csv");
    auto host = std::make_shared<Host>(liveness(), this);
    sequence = std::make_shared<PanelSequence>(host);
    host->attach(sequence);

    button_selfile->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnSelFile(); });
    button_refreshPort->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { On_button_refreshPort(); });
    button_start->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnStartButton_BW(); });
    button_burn->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBurnButton(); });

    // The panels get their jobs' text from the jobs themselves; other output is not theirs.
    finishScaffold(nullptr);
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
    if (const auto chosen = dialogs().chooseOpenFile(this, tr("选择文件"), start, kFirmwareFilter))
        prjPath->SetValue(*chosen);
}

void ESPFactoryFrame::OnStartButton_BW() {
    if (!fileChosen()) {
        // Shown as it stands: this message has no catalog entry.
        dialogs().showMessage(this, u8("请先选择固件文件"), wxMessageBoxCaptionStr);
        return;
    }
    sequence->startChecks(true, {portOf(1), portOf(2), portOf(3), portOf(4)});
}

void ESPFactoryFrame::OnBurnButton() { sequence->startChecks(false, {portOf(1), portOf(2), portOf(3), portOf(4)}); }

void ESPFactoryFrame::On_button_refreshPort() {
    sequence->refresh();
    for (int k = 0; k < kFactoryPanels; ++k) {
        console_ctrl[k]->Clear();
        gauge[k]->SetValue(0);
    }
    ports_list = listSerialPorts();
    // Panel k gets the k-th port; a panel beyond the list has none.
    for (int k = 0; k < kFactoryPanels; ++k) choice_Com[k]->setPorts(ports_list, k);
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

void ESPFactoryFrame::logBoard(const FactoryLogLine& line) {
    try {
        appendFactoryLog(logPath, line);
    } catch (const std::exception& e) {
        // The board's work is done; the log failing must not hide that, only be said.
        if (line.panel >= 1 && line.panel <= kFactoryPanels)
            console_ctrl[line.panel - 1]->AppendText(u8(std::string("Result log not written: ") + e.what() + "\n"));
    }
}

void ESPFactoryFrame::OnCloseWindow() {
    // No launcher comes back; running jobs go on and their output lands nowhere.
    Destroy();
}

}  // namespace lumaret
