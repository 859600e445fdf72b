#include "frames/esp_frame.h"

#include <wx/choice.h>
#include <wx/dnd.h>
#include <wx/filename.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include "widgets/controls_ui.h"
#include "widgets/dialogs_ui.h"
#include "widgets/firmware_text_ui.h"
#include "widgets/i18n_ui.h"
#include "flashjob/choice_lists.h"
#include "flashjob/status_look.h"
#include "output/output.h"

namespace lumaret {
namespace {


const char* const kBaudRates[] = {"115200", "250000", "921600"};

bool isFirmwareFile(const wxString& path) {
    const wxString ext = wxFileName(path).GetExt().Lower();
    return ext == "bin" || ext == "hex";
}

// Firmware dropped on the window lands in the path field, as if chosen.
class FirmwareDropTarget final : public wxFileDropTarget {
public:
    explicit FirmwareDropTarget(ESPFrame* frame) : frame_(frame) {}
    bool OnDropFiles(wxCoord, wxCoord, const wxArrayString& files) override {
        for (const wxString& file : files) {
            if (isFirmwareFile(file)) {
                frame_->choosePath(file);
                return true;
            }
        }
        return false;
    }

private:
    ESPFrame* frame_;
};

}  // namespace

ESPFrame::ESPFrame()
    : ScaffoldFrame(FrameLook{"Download Tool", "tool.ico", wxSize(615, 600), palette::black, 3,
                              "bg_big.bmp", "ESPFrame"}) {
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { OnCloseWindow(); });
    wxWindow* bg = background();

    prjPath = new wxTextCtrl(bg, wxID_ANY, tr("选择文件"), {40, 42}, {450, 40}, wxTE_READONLY);
    prjPath->SetBackgroundColour(palette::field);
    prjPath->SetForegroundColour(palette::white);
    button_selfile = makeFlatButton(bg, "...", {500, 42}, {60, 39}, wxColour("#797979"));
    // What the chosen file is: one line under the path, in the frame's normal font (the
    // panel's enlarged one does not fit between the path and the buttons).
    staticText_firmware = makeLabel(bg, wxEmptyString, {40, 82}, {520, 18}, palette::white, palette::black,
                                    wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_END);
    staticText_firmware->SetFont(GetFont());
    button_start = makeFlatButton(bg, tr("开始"), {40, 100}, {150, 40}, palette::action);
    button_eraser = makeFlatButton(bg, tr("擦除"), {40, 162}, {150, 40}, palette::action);
    button_status = makeFlatButton(bg, tr("IDLE"), {40, 224}, {150, 40}, palette::green);

    choice_SPI = new wxChoice(bg, wxID_ANY, {370, 100}, {120, 40});
    staticText_SPI = makeSideLabel(bg, tr("SPI SPEED: "), {250, 100}, {120, 40}, palette::white, palette::field,
                                  choice_SPI);
    for (const char* s : spi_list) choice_SPI->Append(s);
    choice_SPI->SetSelection(3);

    choice_FLASH = new wxChoice(bg, wxID_ANY, {370, 148}, {120, 40});
    staticText_FLASH = makeSideLabel(bg, tr("FLASH SIZE: "), {250, 148}, {120, 40}, palette::white, palette::field,
                                  choice_FLASH);
    for (const char* s : flash_list_value) choice_FLASH->Append(s);
    choice_FLASH->SetSelection(0);

    choice_Com = new PortChoice(bg, wxID_ANY, {370, 196}, {120, 40});
    staticText_Com = makeSideLabel(bg, tr("COM: "), {250, 196}, {120, 40}, palette::white, palette::field,
                                  choice_Com);

    choice_BAUD = new wxChoice(bg, wxID_ANY, {370, 244}, {120, 40});
    staticText_BAUD = makeSideLabel(bg, tr("BAUD: "), {250, 244}, {120, 40}, palette::white, palette::field,
                                  choice_BAUD);
    for (const char* s : kBaudRates) choice_BAUD->Append(s);
    choice_BAUD->SetSelection(2);

    console_ctrl = new wxTextCtrl(bg, wxID_ANY, wxEmptyString, {20, 350}, {560, 200},
                                  wxTE_MULTILINE | wxTE_READONLY | wxHSCROLL);
    console_ctrl->SetBackgroundColour(palette::black);
    console_ctrl->SetForegroundColour(palette::white);
    console_ctrl->SetDefaultStyle(wxTextAttr(palette::white));

    button_selfile->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnSelFile(); });
    button_start->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnStartButton(); });
    button_eraser->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnEraserButton(); });
    timer_update_picNew.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { update_picNew(); });

    bg->SetDropTarget(new FirmwareDropTarget(this));
    console_ctrl->SetDropTarget(new FirmwareDropTarget(this));

    finishScaffold(makeConsoleTarget(liveness(), console_ctrl));
}

void ESPFrame::choosePath(const wxString& path) {
    prjPath->SetValue(path);
    lastFolder_ = wxFileName(path).GetPath();
    showFirmware(checkFirmware(toUtf8(path), toUtf8(choice_FLASH->GetStringSelection())));
}

void ESPFrame::showFirmware(const FirmwareCheck& check) {
    staticText_firmware->SetLabel(firmwareSummary(check));
    staticText_firmware->SetForegroundColour(check.ok() ? palette::white : palette::red);
    staticText_firmware->SetToolTip(check.ok() ? wxString() : u8(check.detail));
    staticText_firmware->Refresh();
}

void ESPFrame::OnSelFile() {
    const wxString start = lastFolder_.empty() ? wxGetHomeDir() : lastFolder_;
    const auto chosen = dialogs().chooseOpenFile(this, tr("选择文件"), start,
                                                 "bin file (*.bin;*.hex;)|*.bin;*.hex;");
    if (chosen) choosePath(*chosen);
}

void ESPFrame::OnStartButton() {
    const wxString path = prjPath->GetValue();
    outLine(toUtf8(path));
    if (!path.empty() && path != tr("选择文件") && path != tr("Plesse choose file")) {
        // Checked before the board is touched: a file for another chip, a corrupt one or
        // one without an image where the ROM looks is refused with the reason.
        const std::string flashSize = toUtf8(choice_FLASH->GetStringSelection());
        const FirmwareCheck check = checkFirmware(toUtf8(path), flashSize);
        showFirmware(check);
        if (!check.ok()) {
            dialogs().showMessage(this, firmwareRefusal(check, toUtf8(path), flashSize), "Download Tool");
            return;
        }
        startJob(FlashConfig::writeJob(choice_Com->selectedPort(), toUtf8(choice_BAUD->GetStringSelection()),
                                       toUtf8(choice_FLASH->GetStringSelection()), toUtf8(path)));
    } else {
        states->ESP_FDL_STATE = ESP_DL_FAIL;
        update_picNew();
    }
}

void ESPFrame::OnEraserButton() { startJob(FlashConfig::eraseJob(choice_Com->selectedPort())); }

void ESPFrame::startJob(const FlashConfig& config) {
    states->ESP_FDL_STATE = ESP_DL_IDLE;
    update_picNew();
    states->ESP_FDL_STATE = ESP_DL_DOWNLOADING;
    ESP_FDL_STATE_OLD = ESP_DL_IDLE;
    // The worker may end after this window is gone: its refresh only posts, and the
    // post is dropped once the window no longer exists.
    auto refresh = [life = liveness(), this] { postToUi(life, [this] { update_picNewPort(); }); };
    // Its lines go to this window's console, also when another window has been built
    // since; once this window is gone they go nowhere.
    worker = std::make_shared<FlashingThread>(states, refresh, config, makeConsoleEvents(liveness(), console_ctrl));
    worker->start();
    timer_update_picNew.Start(100);
}

void ESPFrame::update_picNewPort() { update_picNew(); }

void ESPFrame::update_picNew() {
    const int state = states->ESP_FDL_STATE.load();
    if (state == ESP_FDL_STATE_OLD) return;
    ESP_FDL_STATE_OLD = state;

    const auto look = statusLook(StatusTable::Download, state);
    if (!look) return;
    if (state == ESP_DL_FINISH) timer_update_picNew.Stop();
    button_status->SetLabel(wxEmptyString);
    button_status->SetLabel(tr(look->label));
    button_status->SetBackgroundColour(wxColour(u8(look->colour)));
    button_start->Enable(!look->busy);
    button_eraser->Enable(!look->busy);
    button_status->Refresh();
}

void ESPFrame::refresh_serial_ports() { choice_Com->fillPorts(); }

void ESPFrame::OnCloseWindow() {
    // A running job goes on; its later output is dropped with this window's console.
    returnHome(this);
}

}  // namespace lumaret
