#pragma once
// The parameter configuration window: reads the board's "$" settings into a grid,
// tests edits, writes them back one line at a time, and saves/loads a parameter file.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <wx/grid.h>
#include <wx/timer.h>

#include "widgets/frame_scaffold_ui.h"
#include "boardlink/board_link.h"
#include "boardlink/link_answers.h"
#include "widgets/link_controls_ui.h"
#include "boardlink/settings_read.h"
#include "boardlink/settings_table.h"
#include "boardlink/settings_writer.h"

namespace lumaret {

class ParamConfigFrame : public ScaffoldFrame {
public:
    ParamConfigFrame();
    ~ParamConfigFrame() override;

    // How long the write waits for the board's answer to each line.
    static constexpr std::chrono::milliseconds kAnswerTimeout{3000};
    // The columns' widths at the window's first size, in proportion whatever the size.
    static constexpr int kColumnWidths[4] = {100, 200, 300, 500};

    // Controls (names as the window's description has them).
    std::unique_ptr<LinkControls> link_controls;
    wxStaticTextBase* staticText_Com1 = nullptr;
    wxChoice* choice_Com1 = nullptr;
    wxButton* button_status1 = nullptr;
    wxButton* button_stop = nullptr;
    wxButton* button_refresh = nullptr;
    wxButton* button_inport = nullptr;
    wxButton* button_export = nullptr;
    wxButton* button_write = nullptr;
    wxGrid* grid = nullptr;

    SettingsTable configdt;  // keys, names, units and descriptions as translated when built
    wxArrayString colTitles;
    bool cell_changing = false;
    bool isWritingConfig = false;
    bool isGettingConfig() const { return collector_->active(); }
    bool isConnected() const { return com_->isOpen(); }

    void OnConnectButton();
    void OnRefreshButton();
    void OnInportButton();
    void OnExportButton();
    void OnWriteButton();
    void OnCellChange(wxGridEvent& event);
    void OnSelectCell(wxGridEvent& event);
    void OnCloseWindow();
    void refreshGrid();
    void updateUI();
    void refresh_serial_ports() { link_controls->fillPorts(); }
    // Shares the grid's width among the columns so that no horizontal scrolling is needed.
    void fitColumns();
    // Gives a cell whose wrapped text is taller than its row a smaller font.
    void fitCellTexts();

private:
    // Sends a text; a failure closes the link. Returns whether it was written.
    bool sendData(const std::string& text);
    // On the UI thread: the parsed answer to "$$" taken into the table and the grid.
    void dealRecvString(const SettingsAnswer& answer);
    // The read of "$$" under watch: sent again on a banner or a silence, given up after
    // a few requests (SettingsReadWatch).
    void startReading();
    void onReadWatch();
    void onBoardReset();
    void follow(SettingsReadWatch::Step step);
    void finishWrite(const WriteOutcome& outcome, const std::vector<WriteStep>& steps);
    void paintRow(int row, const SettingRow& setting);
    void closeLink();
    void show(const Message& message);
    void show(const char* message);

    std::shared_ptr<BoardLink> com_;
    std::shared_ptr<SettingsCollector> collector_ = std::make_shared<SettingsCollector>();
    std::shared_ptr<AckWaiter> waiter_ = std::make_shared<AckWaiter>();

    wxTimer readWatch_;
    SettingsReadWatch readState_;
};

}  // namespace lumaret
