#pragma once
// The factory window: one firmware image into up to four boards at once, each panel
// checking its board's flash-voltage eFuse first. The sequence itself is wx-free
// (factory/panel_sequence.h); this window holds the controls and feeds it.

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "widgets/frame_scaffold_ui.h"
#include "widgets/port_choice_ui.h"
#include "factory/panel_sequence.h"
#include "serial/port_list.h"

class wxButton;
class wxChoice;
class wxGauge;
class wxStaticTextBase;
class wxTextCtrl;
class wxTimer;

namespace lumaret {

class ESPFactoryFrame : public ScaffoldFrame {
public:
    ESPFactoryFrame();
    ~ESPFactoryFrame() override;

    void OnSelFile();
    void OnStartButton_BW();
    void OnBurnButton();
    void On_button_refreshPort();
    void OnWriteAfterBurn(int num);
    void OnCloseWindow();

    // The file-chosen test: the path field holds a chosen file.
    bool fileChosen() const;
    // Panel num's port (1..4); nullopt when its choice has nothing selected.
    std::optional<std::string> portOf(int num) const;

    std::shared_ptr<PanelSequence> sequence;
    std::vector<PortInfo> ports_list;

    wxTextCtrl* prjPath = nullptr;
    wxButton* button_selfile = nullptr;
    wxButton* button_refreshPort = nullptr;
    wxButton* button_start = nullptr;
    wxButton* button_burn = nullptr;
    wxChoice* choice_SPI = nullptr;
    wxStaticTextBase* staticText_SPI = nullptr;
    wxChoice* choice_FLASH = nullptr;
    wxStaticTextBase* staticText_FLASH = nullptr;
    wxChoice* choice_BAUD = nullptr;
    wxStaticTextBase* staticText_BAUD = nullptr;

    // Panel k's controls at index k-1 (choice_Com1 … choice_Com4 and so on).
    std::array<PortChoice*, kFactoryPanels> choice_Com{};
    std::array<wxStaticTextBase*, kFactoryPanels> staticText_Com{};
    std::array<wxButton*, kFactoryPanels> button_status{};
    std::array<wxGauge*, kFactoryPanels> gauge{};
    std::array<wxTextCtrl*, kFactoryPanels> console_ctrl{};

    // Where each finished board's line goes: factory-log.csv in the start directory.
    std::string logPath;

    // Told of every status button repaint, after it happened (observers: tests, benchmarks).
    std::function<void(int num, const wxString& label)> onStatusPainted;

private:
    class Host;
    friend class Host;
    void scheduleWrite(int num, std::chrono::milliseconds delay);
    void logBoard(const FactoryLogLine& line);

    // Pending delayed writes; destroyed with the window, so a close cancels them.
    std::vector<std::unique_ptr<wxTimer>> writeTimers_;
};

}  // namespace lumaret
