#include "frames/param_config_frame.h"

#include <algorithm>
#include <stdexcept>
#include <thread>
#include <utility>

#include <wx/dcclient.h>
#include <wx/sizer.h>

#include "widgets/controls_ui.h"
#include "widgets/dialogs_ui.h"
#include "widgets/i18n_ui.h"
#include "boardlink/grbl_errors.h"
#include "widgets/message_ui.h"
#include "boardlink/param_file.h"
#include "boardlink/settings_diff.h"
#include "nctool/work_area.h"
#include "platform/text_key.h"

namespace lumaret {
namespace {

const wxString kCaption = "Parameter Configuration";
const wxColour kGrey("#707070");
// A row of a setting the board does not have.
const wxColour kAbsentText("#9a9a9a");
const wxColour kAbsentBackground("#e4e4e4");
const char* const kWildcard = "nc file (*nc*)|*nc*";
const char* const kOpenWildcard = "nc or json file (*nc*;*.json)|*nc*;*.json";
const char* const kYamlWildcard = "YAML file (*.yaml;*.yml)|*.yaml;*.yml";
const char* const kFluidNote = textKey("这块控制板运行 FluidNC：它的参数保存在 config.yaml 中");

FrameLook look() {
    FrameLook l;
    l.title = "Parameter Configuration";
    l.size = wxSize(1200, 600);
    l.panelColour = palette::black;
    l.windowName = "ParamConfigFrame";
    l.resizable = true;  // sizers on the frame itself, no picture
    return l;
}

// What failed, which file, and why.
Message fileFailure(const char* what, const FileError& e) {
    return {{what, true}, {"\n" + e.path() + "\n" + e.reason(), false}};
}

}  // namespace

ParamConfigFrame::ParamConfigFrame() : ScaffoldFrame(look()) {
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { OnCloseWindow(); });

    // Keys, names, units and descriptions pass through the catalog once, now.
    configdt = SettingsTable::standard();
    configdt.setTranslate([](const std::string& text) { return toUtf8(tr(text)); });
    for (auto& row : configdt.rows()) {
        row.key = toUtf8(tr(row.key));
        row.name = toUtf8(tr(row.name));
        row.unit = toUtf8(tr(row.unit));
        row.description = toUtf8(tr(row.description));
    }

    wxWindow* parent = background();
    link_controls = std::make_unique<LinkControls>(parent, palette::black);
    staticText_Com1 = link_controls->staticText_Com1;
    choice_Com1 = link_controls->choice_Com1;
    button_status1 = link_controls->button_status1;
    button_stop = link_controls->button_stop;
    button_status1->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnConnectButton(); });
    button_stop->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnConnectButton(); });

    button_refresh = makeFlatButton(parent, tr("刷新"), wxDefaultPosition, wxDefaultSize, palette::action, palette::white);
    button_inport = makeFlatButton(parent, tr("导入参数"), wxDefaultPosition, wxDefaultSize, palette::action, palette::white);
    button_export = makeFlatButton(parent, tr("导出参数"), wxDefaultPosition, wxDefaultSize, palette::action, palette::white);
    button_write = makeFlatButton(parent, tr("写入"), wxDefaultPosition, wxDefaultSize, palette::green, palette::white);
    button_refresh->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnRefreshButton(); });
    button_inport->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnInportButton(); });
    button_export->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnExportButton(); });
    button_write->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnWriteButton(); });

    // The grid: one row per setting; value, parameter, unit, description.
    grid = new wxGrid(parent, wxID_ANY);
    grid->CreateGrid(static_cast<int>(configdt.size()), 4);
    for (const char* title : {textKey("值"), textKey("参数"), textKey("单位"), textKey("描述")}) colTitles.Add(tr(title));
    for (int col = 0; col < 4; ++col) {
        grid->SetColLabelValue(col, colTitles[col]);
        grid->SetColSize(col, kColumnWidths[col]);
        if (col > 0) {
            auto* attr = new wxGridCellAttr();
            attr->SetReadOnly(true);
            grid->SetColAttr(col, attr);
        }
    }
    for (int row = 0; row < grid->GetNumberRows(); ++row) grid->SetRowSize(row, 80);
    grid->SetDefaultCellAlignment(wxALIGN_CENTRE, wxALIGN_CENTRE);
    grid->SetDefaultRenderer(new wxGridCellAutoWrapStringRenderer());
    grid->Bind(wxEVT_GRID_CELL_CHANGED, &ParamConfigFrame::OnCellChange, this);
    grid->Bind(wxEVT_GRID_SELECT_CELL, &ParamConfigFrame::OnSelectCell, this);
    // The grid keeps a closed cell editor as a hidden child of its cell area, and GTK
    // complains about every hidden child moved by a scroll ("gtk_widget_set_allocation"
    // on each wheel step). Dropping the editor's control once editing is over leaves
    // nothing hidden to move; the grid makes a new one for the next edit.
    grid->Bind(wxEVT_GRID_EDITOR_HIDDEN, [this](wxGridEvent& event) {
        event.Skip();
        const int row = event.GetRow();
        const int col = event.GetCol();
        CallAfter([this, row, col] {
            if (grid->IsCellEditControlEnabled() || row >= grid->GetNumberRows()) return;
            wxGridCellEditor* editor = grid->GetCellEditor(row, col);
            if (editor->IsCreated()) editor->Destroy();
            editor->DecRef();
        });
    });
    grid->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        event.Skip();
        fitColumns();
    });
    refreshGrid();

    staticText_identity = new wxStaticText(parent, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
                                           wxST_ELLIPSIZE_END | wxST_NO_AUTORESIZE);
    staticText_identity->SetForegroundColour(palette::white);
    text_config = new wxTextCtrl(parent, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
                                 wxTE_MULTILINE | wxTE_READONLY | wxHSCROLL | wxTE_DONTWRAP);
    text_config->Hide();

    // Layout: the link row, the action row, the board's line, then the grid taking the rest.
    auto* first = new wxBoxSizer(wxHORIZONTAL);
    first->Add(staticText_Com1, 0, wxTOP | wxEXPAND, 15);
    first->Add(choice_Com1, 1, wxTOP | wxEXPAND, 10);
    first->Add(button_status1, 1, wxLEFT | wxTOP | wxEXPAND, 10);
    first->Add(button_stop, 1, wxLEFT | wxTOP | wxEXPAND, 10);
    auto* second = new wxBoxSizer(wxHORIZONTAL);
    for (wxButton* b : {button_refresh, button_inport, button_export, button_write}) second->Add(b, 1, wxEXPAND | wxALL, 10);
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(first, 0, wxEXPAND | wxALL, 10);
    column->Add(second, 0, wxEXPAND, 0);
    column->Add(staticText_identity, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 10);
    column->Add(grid, 1, wxEXPAND | wxALL, 10);
    column->Add(text_config, 1, wxEXPAND | wxALL, 10);
    SetSizer(column);
    Layout();

    // The reader hands each chunk over: the settings read and the write's answers.
    // It holds the collectors, never the window; grid changes are posted.
    auto life = liveness();
    com_ = std::make_shared<BoardLink>(
        [this, life, collector = collector_, waiter = waiter_, reply = reply_](const std::string& chunk) {
            // All hear the chunk before the window is told: the "ok" that wakes a write
            // never reaches a read started after it, nor the "ok" ending a read a write
            // started after that read.
            SettingsCollector::Fed fed = collector->feed(chunk);
            waiter->feed(chunk);
            ReplyCollector::Fed replied = reply->feed(chunk);
            if (replied.reply) postToUi(life, [this, r = std::move(*replied.reply)] { onReply(r); });
            if (fed.restored) postToUi(life, [this] { restoredNote_ = true; });
            if (fed.incomplete) postToUi(life, [this] { onIncompleteReport(); });
            if (fed.reset) postToUi(life, [this] { onBoardReset(); });
            if (fed.answer) postToUi(life, [this, answer = std::move(*fed.answer)] { dealRecvString(answer); });
        },
        [this, life, waiter = waiter_](std::uint64_t connection, const std::string& reason) {
            waiter->cancel();  // a write waiting for an answer ends now
            postToUi(life, [this, connection, reason] { onLinkEnded(connection, reason); });
        });
    readWatch_.SetOwner(this);
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { onReadWatch(); }, readWatch_.GetId());
    replyWatch_.SetOwner(this);
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { onReplyTimeout(); }, replyWatch_.GetId());

    updateUI();
    finishScaffold();  // no console: lines written here show as messages
}

ParamConfigFrame::~ParamConfigFrame() {
    readWatch_.Stop();
    replyWatch_.Stop();
    waiter_->cancel();
    com_->disconnect();
}

void ParamConfigFrame::show(const Message& message) { dialogs().showMessage(this, render(message), kCaption); }

void ParamConfigFrame::show(const char* message) { dialogs().showMessage(this, tr(message), kCaption); }

void ParamConfigFrame::updateUI() {
    const bool open = com_->isOpen();
    link_controls->showConnected(open);
    // Write needs this board's own values in the grid; the grid of a connected board
    // not read yet holds none worth exporting.
    const bool writable = boardReadHere() && !isFluidNC();
    button_write->Enable(writable);
    button_export->Enable(!open || boardReadHere() || !config_.empty());
    paintButton(button_write, writable ? palette::green : kGrey, palette::white);
    paintButton(button_refresh, open ? palette::action : kGrey, palette::white);
}

void ParamConfigFrame::forgetBoard() {
    // Names, units and descriptions stay; values, the board's rows and its identity go.
    SettingsTable fresh = SettingsTable::standard();
    for (std::size_t i = 0; i < fresh.size() && i < configdt.size(); ++i) fresh[i] = configdt[i];
    fresh.setTranslate([](const std::string& text) { return toUtf8(tr(text)); });
    for (auto& row : fresh.rows()) {
        row.value.clear();
        row.boardValue.reset();
        row.onBoard = true;
    }
    configdt = std::move(fresh);
    readConnection_ = 0;
    identity_ = BoardIdentity{};
    config_.clear();
    incompleteNote_ = false;
    absent_.clear();
    text_config->Clear();
    text_config->Hide();
    grid->Show();
    staticText_identity->SetLabelText(wxString());
    refreshGrid();
    Layout();
}

void ParamConfigFrame::OnConnectButton() {
    if (com_->isOpen()) waiter_->cancel();  // a write that waits for an answer ends now
    // Connecting sends "$$": the connect drops what the port held before, so the
    // collector takes only what comes after the request.
    std::optional<Message> failure = link_controls->toggle(*com_, "$$\n", [this] {
        forgetBoard();  // another board may answer this time
        reply_->stop();
        collector_->setActive(true);
    });
    if (com_->isOpen()) {
        startReading();
    } else {
        readWatch_.Stop();
        replyWatch_.Stop();
        collector_->setActive(false);
        reply_->stop();
        replyLine_.clear();
        // A write whose settings were being read back stays unconfirmed: say so.
        if (verifying_) reportWrite(std::nullopt);
    }
    updateUI();
    if (failure) show(*failure);
}

void ParamConfigFrame::onLinkEnded(std::uint64_t connection, const std::string& reason) {
    if (connection == 0 || com_->connection() != connection) return;  // an older link, already closed
    closeLink();
    collector_->setActive(false);
    updateUI();
    show(Message{{"与控制板的连接已断开", true}, {"\n" + reason, false}});
    if (verifying_) reportWrite(std::nullopt);
}

void ParamConfigFrame::closeLink() {
    readWatch_.Stop();
    replyWatch_.Stop();
    reply_->stop();
    replyLine_.clear();
    waiter_->cancel();
    com_->disconnect();
    link_controls->showConnected(false);
}

bool ParamConfigFrame::sendData(const std::string& text) {
    collector_->setActive(text.find("$$") != std::string::npos);
    if (text != replyLine_) {
        reply_->stop();
        replyLine_.clear();
    }
    try {
        return com_->sendData(text);
    } catch (const std::exception&) {
        closeLink();
        updateUI();
        return false;
    }
}

void ParamConfigFrame::OnRefreshButton() {
    if (!com_->isOpen()) return show("请先连接");
    if (isWritingConfig) return show("正在写入参数，请稍候");
    // A FluidNC board's settings are its configuration: read that again.
    if (isFluidNC()) return askReply("$CD\n");
    if (sendData("$$\n")) startReading();
}

void ParamConfigFrame::startReading() {
    incompleteSeen_ = false;
    readState_.start(std::chrono::steady_clock::now(), collector_->bytesSeen());
    readWatch_.Start(100);
}

void ParamConfigFrame::onReadWatch() {
    if (!collector_->active() || !com_->isOpen()) {
        readWatch_.Stop();
        return;
    }
    follow(readState_.tick(std::chrono::steady_clock::now(), collector_->bytesSeen()));
}

void ParamConfigFrame::onBoardReset() {
    if (!collector_->active() || !com_->isOpen() || !readWatch_.IsRunning()) return;
    follow(readState_.banner(std::chrono::steady_clock::now()));
}

void ParamConfigFrame::onIncompleteReport() {
    if (!collector_->active() || !com_->isOpen() || !readWatch_.IsRunning()) return;
    incompleteSeen_ = true;
    follow(readState_.incomplete(std::chrono::steady_clock::now()));
}

void ParamConfigFrame::follow(SettingsReadWatch::Step step) {
    if (step == SettingsReadWatch::Step::AskAgain) {
        // A port that failed meanwhile ends the read: a write being read back is unconfirmed.
        if (!sendData("$$\n") && verifying_) reportWrite(std::nullopt);
    } else if (step == SettingsReadWatch::Step::GiveUp) {
        collector_->setActive(false);
        readWatch_.Stop();
        if (verifying_) return reportWrite(std::nullopt);
        if (incompleteSeen_ && identityAsked_ != com_->connection()) {
            // A report without "$0" may come from a board that no longer keeps Grbl's
            // numbers: its "$I" tells, then the note follows.
            incompleteNote_ = true;
            return askReply("$I\n");
        }
        show(incompleteSeen_ ? "控制板发来的参数不完整" : "控制板没有发来参数");
    }
}

void ParamConfigFrame::askReply(const std::string& line) {
    if (!com_->isOpen()) return;
    if (line == "$I\n") identityAsked_ = com_->connection();
    replyLine_ = line;
    reply_->start();
    if (!sendData(line)) return;
    replyWatch_.StartOnce(static_cast<int>(kReplyTimeout.count()));
}

void ParamConfigFrame::onReply(const ReplyCollector::Reply& reply) {
    replyWatch_.Stop();
    const std::string line = std::exchange(replyLine_, std::string());
    if (!com_->isOpen()) return;
    if (line == "$I\n") {
        identity_ = reply.error ? BoardIdentity{} : parseBoardIdentity(reply.lines);
        showIdentity();
        if (identity_.fluidNC()) {
            // Its "$" numbers are views of config.yaml: show the file itself, read-only.
            incompleteNote_ = false;
            grid->Hide();
            text_config->Show();
            Layout();
            updateUI();
            return askReply("$CD\n");
        }
        if (std::exchange(incompleteNote_, false)) show("控制板发来的参数不完整");
        return;
    }
    if (line == "$CD\n") {
        config_.clear();
        for (const std::string& text : reply.lines) config_ += text + "\n";
        text_config->ChangeValue(u8(config_));
        updateUI();
        if (reply.error || config_.empty()) show("控制板没有发来它的配置");
    }
}

void ParamConfigFrame::onReplyTimeout() {
    reply_->stop();
    const std::string line = std::exchange(replyLine_, std::string());
    if (line == "$I\n") {
        identity_ = BoardIdentity{};
        showIdentity();
        if (std::exchange(incompleteNote_, false)) show("控制板发来的参数不完整");
    } else if (line == "$CD\n") {
        show("控制板没有发来它的配置");
    }
}

void ParamConfigFrame::showIdentity() {
    Message line = describeIdentity(identity_);
    if (identity_.fluidNC()) {
        line.insert(line.begin(), {{kFluidNote, true}, {" — ", false}});
    }
    const wxString text = render(line);
    staticText_identity->SetLabelText(text);  // a build string's "&" is no mnemonic
    staticText_identity->SetToolTip(text);
}

void ParamConfigFrame::dealRecvString(const SettingsAnswer& answer) {
    readWatch_.Stop();
    if (restoredNote_) {
        restoredNote_ = false;
        show("控制板没有保存的参数，已恢复为出厂默认值");
    }
    if (answer.error) {
        Message message{{"控制板拒绝读取参数：", true}, {"error:" + std::to_string(*answer.error), false}};
        if (std::string meaning = grblErrorMeaning(*answer.error); !meaning.empty()) {
            message.push_back({" (", false});
            message.push_back({meaning, true});
            message.push_back({")", false});
        }
        show(message);
        if (verifying_) reportWrite(std::nullopt);
        return;
    }
    if (answer.values.empty()) return;  // an "ok" that belonged to something else
    configdt.takeBoardAnswer(answer.values);
    readConnection_ = com_->connection();
    nc::learnWorkArea(answer.values);  // the NC window draws jobs over this board's table
    refreshGrid();
    updateUI();
    if (verifying_) reportWrite(answer.values);
    // The firmware build once per connection, after its first read.
    if (com_->isOpen() && identityAsked_ != com_->connection()) askReply("$I\n");
}

void ParamConfigFrame::refreshGrid() {
    const int rows = static_cast<int>(configdt.size());
    if (grid->GetNumberRows() < rows) {
        const int first = grid->GetNumberRows();
        grid->AppendRows(rows - first);
        for (int r = first; r < rows; ++r) grid->SetRowSize(r, 80);
    } else if (grid->GetNumberRows() > rows) {
        grid->DeleteRows(rows, grid->GetNumberRows() - rows);
    }
    for (std::size_t i = 0; i < configdt.size(); ++i) {
        const SettingRow& row = configdt[i];
        const int r = static_cast<int>(i);
        grid->SetRowLabelValue(r, u8(row.key));
        grid->SetCellValue(r, 0, u8(row.value));
        grid->SetCellValue(r, 1, u8(row.name));
        grid->SetCellValue(r, 2, u8(row.unit));
        grid->SetCellValue(r, 3, u8(row.description));
        paintRow(r, row);
    }
    fitCellTexts();
    grid->ForceRefresh();
}

void ParamConfigFrame::fitCellTexts() {
    // Rows keep their fixed height: a text too long for its cell (a board's own, longer
    // description, say) gets a smaller font, a point at a time, rather than being cut.
    constexpr int kMinPoints = 7;
    wxClientDC dc(grid->GetGridWindow());
    const wxFont normal = grid->GetDefaultCellFont();
    for (int r = 0; r < grid->GetNumberRows(); ++r) {
        for (int c = 0; c < grid->GetNumberCols(); ++c) {
            wxFont font = normal;
            while (true) {
                grid->SetCellFont(r, c, font);
                wxGridCellAttrPtr attr = grid->GetOrCreateCellAttrPtr(r, c);
                dc.SetFont(font);
                const int need = attr->GetRendererPtr(grid, r, c)->GetBestHeight(*grid, *attr, dc, r, c, grid->GetColSize(c));
                if (need <= grid->GetRowSize(r) || font.GetPointSize() <= kMinPoints) break;
                font.SetPointSize(font.GetPointSize() - 1);
            }
        }
    }
}

void ParamConfigFrame::paintRow(int r, const SettingRow& row) {
    // Not on the board: greyed, and the value cannot be edited.
    grid->SetReadOnly(r, 0, !row.onBoard);
    for (int c = 0; c < 4; ++c) {
        grid->SetCellTextColour(r, c, row.onBoard ? grid->GetDefaultCellTextColour() : kAbsentText);
        grid->SetCellBackgroundColour(r, c, row.onBoard ? grid->GetDefaultCellBackgroundColour() : kAbsentBackground);
    }
}

void ParamConfigFrame::fitColumns() {
    const int room = grid->GetClientSize().x - grid->GetRowLabelSize();
    int base = 0;
    for (int w : kColumnWidths) base += w;
    if (room <= 0) return;
    // Every column keeps its share; the last takes what rounding leaves.
    int used = 0;
    for (int col = 0; col < 3; ++col) {
        const int width = kColumnWidths[col] * room / base;
        grid->SetColSize(col, width);
        used += width;
    }
    grid->SetColSize(3, room - used);
    fitCellTexts();
}

void ParamConfigFrame::OnCellChange(wxGridEvent& event) {
    if (cell_changing) return;  // a second change before the cursor moved stands untested
    cell_changing = true;
    const int row = event.GetRow();
    if (row < 0 || row >= static_cast<int>(configdt.size()) || event.GetCol() != 0) return;
    EditCheck check = checkEdit(configdt[static_cast<std::size_t>(row)], toUtf8(grid->GetCellValue(row, 0)));
    if (check.message) show(*check.message);
    if (check.cellText) grid->SetCellValue(row, 0, u8(*check.cellText));
}

void ParamConfigFrame::OnSelectCell(wxGridEvent& event) {
    cell_changing = false;
    event.Skip();
}

void ParamConfigFrame::OnWriteButton() {
    if (!com_->isOpen()) return show("请先连接");
    if (isWritingConfig) return show("正在写入参数，请稍候");
    if (isFluidNC()) return show(Message{{kFluidNote, true}, {"\n", false}, {"没有写入任何参数", true}});
    // The answer to "$$" still coming in ends with an "ok" a write would take for its own.
    if (isGettingConfig()) return show("正在读取参数，请稍候");
    if (!boardReadHere()) return show("请先读取控制板的参数");
    startWrite();
}

SettingsSnapshot ParamConfigFrame::snapshot(bool cells) const {
    SettingsSnapshot snap;
    for (std::size_t i = 0; i < configdt.size(); ++i) {
        const SettingRow& row = configdt[i];
        if (!row.onBoard) continue;
        if (cells)
            snap.settings.push_back({row.key, toUtf8(grid->GetCellValue(static_cast<int>(i), 0)), row.name});
        else if (row.boardValue)
            snap.settings.push_back({row.key, *row.boardValue, row.name});
    }
    snap.identity = identity_.lines;
    snap.date = snapshotDate();
    snap.port = toUtf8(choice_Com1->GetStringSelection());
    snap.toolkitVersion = LUMARET_VERSION;
    return snap;
}

void ParamConfigFrame::startWrite() {
    std::vector<std::string> cells;
    for (int r = 0; r < grid->GetNumberRows(); ++r) cells.push_back(toUtf8(grid->GetCellValue(r, 0)));
    WritePlan plan = planWrite(configdt, cells);
    for (std::size_t i = 0; i < plan.accepted; ++i)
        if (configdt[i].onBoard) configdt[i].value = cells[i];
    if (plan.problem) return show(*plan.problem);
    if (plan.steps.empty()) {
        Message message{{"参数没有改动，无需写入", true}};
        if (Message absent = describeAbsent(absent_); !absent.empty()) {
            message.push_back({"\n", false});
            message.insert(message.end(), absent.begin(), absent.end());
        }
        return show(message);
    }
    // The board's settings as last read, kept where the user can import them again.
    lastBackup_ = {};
    if (SettingsSnapshot board = snapshot(false); !board.settings.empty()) {
        try {
            lastBackup_ = backupSettings(board);
        } catch (const FileError& e) {
            return show(fileFailure("无法备份控制板的参数，没有写入", e));
        }
    }

    // One line at a time on a worker; the reader feeds the answers to the waiter.
    isWritingConfig = true;
    std::thread([this, life = liveness(), link = com_, waiter = waiter_, steps = std::move(plan.steps)] {
        WriteOutcome outcome = writeSettings(
            steps, [&link](const std::string& line) { return link->sendData(line); }, *waiter, kAnswerTimeout);
        postToUi(life, [this, outcome, steps] { finishWrite(outcome, steps); });
    }).detach();
}

void ParamConfigFrame::finishWrite(const WriteOutcome& outcome, const std::vector<WriteStep>& steps) {
    isWritingConfig = false;
    // What the board took is what it now holds: the next write leaves it out.
    for (const std::string& key : outcome.written) {
        SettingRow* row = configdt.find(key);
        auto step = std::find_if(steps.begin(), steps.end(), [&](const WriteStep& s) { return s.key == key; });
        if (!row || step == steps.end()) continue;
        row->boardValue = step->value;
    }
    if (outcome.kind == WriteOutcome::Kind::SendFailed) {
        closeLink();
        updateUI();
    }
    verifying_ = Verify{outcome, steps};
    const bool answered = outcome.kind == WriteOutcome::Kind::AllOk || outcome.kind == WriteOutcome::Kind::Refused;
    // An "ok" says a line was taken, not what the board keeps: read the settings back.
    if (answered && com_->isOpen() && sendData("$$\n")) return startReading();
    reportWrite(std::nullopt);
}

void ParamConfigFrame::reportWrite(std::optional<std::vector<std::pair<std::string, std::string>>> boardValues) {
    if (!verifying_) return;
    const Verify done = std::move(*verifying_);
    verifying_.reset();
    WriteCheck check;
    check.absent = std::move(absent_);
    absent_.clear();
    if (boardValues) {
        check.readBack = true;
        check.mismatches = verifyWrite(done.steps, done.outcome.written, *boardValues, &check.rounded);
    }
    Message message = describeWriteOutcome(done.outcome, check);
    if (!lastBackup_.params.empty()) {
        message.push_back({"\n", false});
        message.push_back({"写入前控制板的参数已备份到：", true});
        message.push_back({"\n" + lastBackup_.params + "\n" + lastBackup_.json, false});
    }
    show(message);
}

void ParamConfigFrame::OnExportButton() {
    if (isFluidNC()) {
        // A FluidNC board's configuration, saved as it came.
        if (config_.empty()) return show("控制板没有发来它的配置");
        auto path = dialogs().chooseSaveFile(this, tr("选择你的配置文件"), wxString(), "config.yaml", kYamlWildcard);
        if (!path) return;
        try {
            ReplacingFile::replace(toUtf8(*path), config_, ReplacingFile::Sync::ToDisk);
        } catch (const FileError& e) {
            show(fileFailure("参数文件保存失败", e));
        }
        return;
    }
    if (com_->isOpen() && !boardReadHere()) return show("请先读取控制板的参数");
    auto path = dialogs().chooseSaveFile(this, tr("选择你的配置文件"), wxString(), "Config.nc", kWildcard);
    if (!path) return;
    try {
        saveSettings(toUtf8(*path), snapshot(true));
    } catch (const FileError& e) {
        show(fileFailure("参数文件保存失败", e));
    } catch (const std::exception& e) {
        show(Message{{"参数文件保存失败", true}, {std::string("\n") + e.what(), false}});
    }
}

void ParamConfigFrame::OnInportButton() {
    if (isFluidNC()) return show(Message{{kFluidNote, true}, {"\n", false}, {"没有写入任何参数", true}});
    if (isWritingConfig) return show("正在写入参数，请稍候");
    auto path = dialogs().chooseOpenFile(this, tr("选择你的配置文件"), wxString(), kOpenWildcard);
    if (!path) return;
    LoadedSettings imported;
    try {
        // Either form, as the command line reads it: parameter file or Grbl lines, or a JSON twin.
        imported = loadSettingsFile(toUtf8(*path));
    } catch (const FileError& e) {
        return show(fileFailure("参数文件读取失败", e));
    } catch (const std::invalid_argument& e) {
        return show(Message{{"参数文件读取失败", true}, {"\n" + toUtf8(*path) + "\n" + e.what(), false}});
    }
    if (imported.values.empty())
        return show(Message{{"文件中没有可导入的参数。每行应为这样的形式：", true},
                            {"\n" + std::string(ParamFile::kExampleLine), false}});
    if (!boardReadHere()) {
        // No board read on this connection: the file fills the grid for a later write or export.
        absent_ = configdt.assign(imported.values);
        refreshGrid();
        if (!absent_.empty()) show(describeAbsent(absent_));
        return;
    }
    if (isGettingConfig()) return show("正在读取参数，请稍候");
    // What would change, one row per setting; only what differs is written once confirmed.
    SettingValues board;
    for (const SettingRow& row : configdt.rows())
        if (row.onBoard && row.boardValue) board.emplace_back(row.key, *row.boardValue);
    const SettingsDiff diff = diffSettings(board, imported.values);
    const wxString preview = render(describeImportPreview(diff));
    if (diff.differ.empty()) return show(describeImportPreview(diff));
    if (!dialogs().askYesNo(this, preview, kCaption)) return;
    // The grid shows the board's values with the file's over them.
    for (std::size_t i = 0; i < configdt.size(); ++i)
        if (configdt[i].boardValue) configdt[i].value = *configdt[i].boardValue;
    absent_ = configdt.assign(imported.values);
    nc::learnWorkArea(imported.values);
    refreshGrid();
    startWrite();
}

void ParamConfigFrame::OnCloseWindow() {
    // Stop the link first: the reader and a waiting write end at once.
    closeLink();
    returnHome(this);
}

}  // namespace lumaret
