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
#include "factory/auto_station.h"
#include "factory/panel_sequence.h"
#include "serial/port_list.h"

class wxButton;
class wxCheckBox;
class wxChoice;
class wxStaticText;
class wxStaticTextBase;
class wxTextCtrl;
class wxTimer;

namespace lumaret {

class BarGauge;

// Boards that passed and failed, counted from their result lines.
struct FactoryTally {
    int passed = 0;
    int failed = 0;
};

// How the window starts: `firmware` is the file chosen, `locked` freezes the firmware, baud and flash size at once
// (lumaret-factory --lock).
struct FactoryWindowOptions {
    bool locked = false;
    std::string firmware;  // the file chosen at start (lumaret-factory --firmware), UTF-8
};

class ESPFactoryFrame : public ScaffoldFrame {
public:
    explicit ESPFactoryFrame(FactoryWindowOptions options = {});
    ~ESPFactoryFrame() override;

    void OnSelFile();
    void OnStartButton_BW();
    void OnBurnButton();
    void On_button_refreshPort();
    void OnWriteAfterBurn(int num, std::uint64_t check);
    // The "自动" toggle: on binds each panel with a port to the USB socket behind it and
    // starts every board plugged in there; off stops starting boards (those in work go on).
    void OnAutoToggle(bool on);
    // The lock toggle: on freezes the firmware, baud and flash size; off asks first.
    void OnLockToggle(bool on);
    // One look at the sockets of an auto-start station (its timer calls it).
    void pollSockets();
    // The close request: while a board's sequence is open the user is asked first
    // (unless the close cannot be refused); on closing, every open board gets its
    // "interrupted" line. Returns whether the window is closing.
    bool OnCloseWindow(bool canVeto = true);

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
    std::array<BarGauge*, kFactoryPanels> gauge{};
    std::array<wxTextCtrl*, kFactoryPanels> console_ctrl{};
    // Why each panel's board ended, under its console.
    std::array<wxStaticText*, kFactoryPanels> staticText_verdict{};

    // The station's switches: auto-start, write even a flash that holds the image, lock.
    wxCheckBox* check_auto = nullptr;
    wxCheckBox* check_alwaysWrite = nullptr;
    wxCheckBox* check_lock = nullptr;
    // The auto-start station while "自动" is on.
    std::unique_ptr<AutoStation> autoStation;

    // The chosen firmware in large type, above the panels: project, version and MD5 (or
    // why start would refuse it), marked when the station is locked.
    wxStaticText* staticText_firmware = nullptr;
    // The bottom strip: boards passed and failed in this run and since the program
    // started, and where the result log is.
    wxStaticText* staticText_counts = nullptr;
    wxStaticText* staticText_log = nullptr;
    FactoryTally thisRun;
    FactoryTally sinceStart;

    // Where each finished board's line goes: factory-log.csv in the start directory.
    std::string logPath;

    // Told of every status button repaint, after it happened (observers: tests, benchmarks).
    std::function<void(int num, const wxString& label)> onStatusPainted;

    bool locked() const { return locked_; }

private:
    class Host;
    friend class Host;
    void scheduleWrite(int num, std::uint64_t check, std::chrono::milliseconds delay);
    void countBoard(const FactoryLogLine& line);
    void showFirmware(const FirmwareCheck& check);
    void showCounts();
    // What a run started now would use; nullopt (after saying why) when the file is refused.
    std::optional<FactoryRun> runFromControls(bool writeAfter);
    // Enables the controls for the station's state: a run open, auto-start, the lock.
    void applyControlStates();
    // The strip for the file as it is now.
    void showFirmware();

    // Pending delayed writes; destroyed with the window, so a close cancels them.
    std::vector<std::unique_ptr<wxTimer>> writeTimers_;
    std::unique_ptr<wxTimer> socketTimer_;
    bool runIdle_ = true;  // no board's sequence is open
    bool locked_ = false;
};

}  // namespace lumaret
