#pragma once
// The parameter configuration window: reads the board's "$" settings into a grid,
// tests edits, writes them back one line at a time, and saves/loads a parameter file.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include <wx/grid.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include "widgets/frame_scaffold_ui.h"
#include "boardlink/board_identity.h"
#include "boardlink/board_link.h"
#include "boardlink/link_answers.h"
#include "widgets/link_controls_ui.h"
#include "boardlink/settings_read.h"
#include "boardlink/settings_snapshot.h"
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
    // The board's firmware build, one line above the grid (empty until "$I" answered).
    wxStaticText* staticText_identity = nullptr;
    // A FluidNC board's configuration ("$CD"), read-only, in place of the grid.
    wxTextCtrl* text_config = nullptr;

    SettingsTable configdt;  // keys, names, units and descriptions as translated when built
    wxArrayString colTitles;
    bool cell_changing = false;
    bool isWritingConfig = false;
    // Reading: the settings, or the answer to "$I" / "$CD" (until the window took it).
    bool isGettingConfig() const { return collector_->active() || !replyLine_.empty(); }
    bool isConnected() const { return com_->isOpen(); }
    // The current connection's board has been read (its values stand in the grid).
    bool boardReadHere() const { return com_->isOpen() && readConnection_ == com_->connection(); }
    const BoardIdentity& identity() const { return identity_; }
    bool isFluidNC() const { return identity_.fluidNC(); }
    // How long the board has to answer "$I" and "$CD".
    static constexpr std::chrono::milliseconds kReplyTimeout{3000};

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
    void onIncompleteReport();
    void follow(SettingsReadWatch::Step step);
    void finishWrite(const WriteOutcome& outcome, const std::vector<WriteStep>& steps);
    // The write's report once the board's settings were read back (or could not be).
    void reportWrite(std::optional<std::vector<std::pair<std::string, std::string>>> boardValues);
    // The reader of connection `connection` ended by itself (unplugged, failed).
    void onLinkEnded(std::uint64_t connection, const std::string& reason);
    void paintRow(int row, const SettingRow& setting);
    // A new connection: the grid holds no board's values until this one is read.
    void forgetBoard();
    // "$I" after the first read of a connection, "$CD" when it names FluidNC.
    void askReply(const std::string& line);
    void onReply(const ReplyCollector::Reply& reply);
    void onReplyTimeout();
    void showIdentity();
    // The board's settings as last read, with what tells them apart (a backup or an export).
    SettingsSnapshot snapshot(bool cells) const;
    // The write of the rows that differ from the board (the Write button, a confirmed import).
    void startWrite();
    void closeLink();
    void show(const Message& message);
    void show(const char* message);

    std::shared_ptr<BoardLink> com_;
    std::shared_ptr<SettingsCollector> collector_ = std::make_shared<SettingsCollector>();
    std::shared_ptr<AckWaiter> waiter_ = std::make_shared<AckWaiter>();

    wxTimer readWatch_;
    SettingsReadWatch readState_;
    bool restoredNote_ = false;    // the board said it restored its defaults: tell after the read
    bool incompleteSeen_ = false;  // a report without "$0" came during this read

    // A write whose settings are being read back: what was sent and how it went.
    struct Verify {
        WriteOutcome outcome;
        std::vector<WriteStep> steps;
    };
    std::optional<Verify> verifying_;
    std::vector<std::string> absent_;    // settings of the last import the board lacks

    std::shared_ptr<ReplyCollector> reply_ = std::make_shared<ReplyCollector>();
    wxTimer replyWatch_;
    std::string replyLine_;              // the request whose answer is awaited; empty when none
    std::uint64_t readConnection_ = 0;   // the connection whose read filled the grid
    std::uint64_t identityAsked_ = 0;    // the connection "$I" was sent on
    bool incompleteNote_ = false;        // tell of an incomplete report once "$I" answered
    BoardIdentity identity_;
    std::string config_;                 // a FluidNC board's "$CD" answer
    SavedSettings lastBackup_;           // the backup before the write under way
};

}  // namespace lumaret
