#pragma once
// The download window: write a firmware image into one board, or erase its flash.

#include <memory>

#include <wx/timer.h>

#include "widgets/frame_scaffold_ui.h"
#include "widgets/port_choice_ui.h"
#include "factory/firmware_check.h"
#include "flashjob/flash_job.h"

class wxButton;
class wxChoice;
class wxStaticText;
class wxStaticTextBase;
class wxTextCtrl;

namespace lumaret {

class ESPFrame : public ScaffoldFrame {
public:
    ESPFrame();

    void OnSelFile();
    void OnStartButton();
    void OnEraserButton();
    void update_picNew();
    void update_picNewPort();
    void refresh_serial_ports();
    void OnCloseWindow();

    // Puts a chosen or dropped firmware path into the path field (starts nothing).
    void choosePath(const wxString& path);

    // Window-wide state, shared with the job's worker.
    std::shared_ptr<FlashStates> states = std::make_shared<FlashStates>();
    int ESP_FDL_STATE_OLD = ESP_DL_IDLE;
    wxTimer timer_update_picNew;
    std::shared_ptr<FlashingThread> worker;

    wxTextCtrl* prjPath = nullptr;
    wxButton* button_selfile = nullptr;
    // One line under the path: what the chosen file is, or why start would refuse it.
    wxStaticText* staticText_firmware = nullptr;
    wxButton* button_start = nullptr;
    wxButton* button_eraser = nullptr;
    wxButton* button_status = nullptr;
    wxStaticTextBase* staticText_SPI = nullptr;
    wxChoice* choice_SPI = nullptr;
    wxStaticTextBase* staticText_FLASH = nullptr;
    wxChoice* choice_FLASH = nullptr;
    wxStaticTextBase* staticText_Com = nullptr;
    PortChoice* choice_Com = nullptr;
    wxStaticTextBase* staticText_BAUD = nullptr;
    wxChoice* choice_BAUD = nullptr;
    wxTextCtrl* console_ctrl = nullptr;

private:
    void startJob(const FlashConfig& config);
    void showFirmware(const FirmwareCheck& check);

    wxString lastFolder_;
};

}  // namespace lumaret
