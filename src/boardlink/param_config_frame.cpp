#include "boardlink/param_config_frame.h"

#include <thread>

#include <wx/sizer.h>

#include "app/controls_ui.h"
#include "app/dialogs_ui.h"
#include "app/i18n_ui.h"
#include "boardlink/param_file.h"
#include "platform/text_key.h"

namespace lumaret {
namespace {

const wxString kCaption = "Parameter Configuration";
const wxColour kGrey("#707070");
const char* const kWildcard = "nc file (*nc*)|*nc*";

FrameLook look() {
    FrameLook l;
    l.title = "Parameter Configuration";
    l.size = wxSize(1200, 600);
    l.panelColour = palette::black;
    l.windowName = "ParamConfigFrame";
    l.resizable = true;  // sizers on the frame itself, no picture
    return l;
}

wxString render(const Message& message) {
    wxString text;
    for (auto& piece : message) text += piece.translate ? tr(piece.text) : u8(piece.text);
    return text;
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
    const int widths[] = {100, 200, 300, 500};
    for (int col = 0; col < 4; ++col) {
        grid->SetColLabelValue(col, colTitles[col]);
        grid->SetColSize(col, widths[col]);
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
    refreshGrid();

    // Layout: the link row, the action row, then the grid taking the rest.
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
    column->Add(grid, 1, wxEXPAND | wxALL, 10);
    SetSizer(column);
    Layout();

    // The reader hands each chunk over: the settings read and the write's answers.
    // It holds the collectors, never the window; grid changes are posted.
    auto life = liveness();
    com_ = std::make_shared<BoardLink>([this, life, collector = collector_, waiter = waiter_](const std::string& chunk) {
        // The settings read first: an answer that wakes the write must not also reach a
        // read started right after that write.
        if (auto answer = collector->feed(chunk))
            postToUi(life, [this, answer = *answer] { dealRecvString(answer); });
        waiter->feed(chunk);
    });

    updateUI();
    finishScaffold(nullptr);  // this window shows no output
}

ParamConfigFrame::~ParamConfigFrame() {
    waiter_->cancel();
    com_->disconnect();
}

void ParamConfigFrame::show(const Message& message) { dialogs().showMessage(this, render(message), kCaption); }

void ParamConfigFrame::show(const char* message) { dialogs().showMessage(this, tr(message), kCaption); }

void ParamConfigFrame::updateUI() {
    const bool open = com_->isOpen();
    link_controls->showConnected(open);
    paintButton(button_write, open ? palette::green : kGrey, palette::white);
    paintButton(button_refresh, open ? palette::action : kGrey, palette::white);
}

void ParamConfigFrame::OnConnectButton() {
    if (com_->isOpen()) waiter_->cancel();  // a write that waits for an answer ends now
    // Connecting sends "$$": the answer is collected from the first byte on.
    link_controls->toggle(*com_, "$$\n", [this] { collector_->setActive(true); });
    updateUI();
}

void ParamConfigFrame::closeLink() {
    waiter_->cancel();
    com_->disconnect();
    link_controls->showConnected(false);
}

bool ParamConfigFrame::sendData(const std::string& text) {
    collector_->setActive(text.find("$$") != std::string::npos);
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
    sendData("$$\n");
}

void ParamConfigFrame::dealRecvString(const SettingsAnswer& answer) {
    configdt.assign(answer.values);
    if (answer.refresh) refreshGrid();
}

void ParamConfigFrame::refreshGrid() {
    for (std::size_t i = 0; i < configdt.size(); ++i) {
        const SettingRow& row = configdt[i];
        const int r = static_cast<int>(i);
        grid->SetRowLabelValue(r, u8(row.key));
        grid->SetCellValue(r, 0, u8(row.value));
        grid->SetCellValue(r, 1, u8(row.name));
        grid->SetCellValue(r, 2, u8(row.unit));
        grid->SetCellValue(r, 3, u8(row.description));
    }
    grid->ForceRefresh();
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
    std::vector<std::string> cells;
    for (int r = 0; r < grid->GetNumberRows(); ++r) cells.push_back(toUtf8(grid->GetCellValue(r, 0)));
    WritePlan plan = planWrite(configdt, cells);
    for (std::size_t i = 0; i < plan.accepted; ++i) configdt[i].value = cells[i];
    if (plan.problem) return show(*plan.problem);

    // One line at a time on a worker; the reader feeds the answers to the waiter.
    std::vector<WriteStep> steps;
    for (std::size_t i = 0; i < plan.lines.size(); ++i) steps.push_back({configdt[i].key, plan.lines[i]});
    isWritingConfig = true;
    collector_->setActive(false);  // the lines hold no "$$": their answers are not settings
    std::thread([this, life = liveness(), link = com_, waiter = waiter_, steps = std::move(steps)] {
        WriteOutcome outcome = writeOneByOne(
            steps, [&link](const std::string& line) { return link->sendData(line); }, *waiter, kAnswerTimeout);
        postToUi(life, [this, outcome] { finishWrite(outcome); });
    }).detach();
}

void ParamConfigFrame::finishWrite(const WriteOutcome& outcome) {
    isWritingConfig = false;
    if (outcome.kind == WriteOutcome::Kind::SendFailed) {
        closeLink();
        updateUI();
    }
    show(describeWriteOutcome(outcome));
}

void ParamConfigFrame::OnExportButton() {
    auto path = dialogs().chooseSaveFile(this, tr("选择你的配置文件"), wxString(), "Config.nc", kWildcard);
    if (!path) return;
    std::vector<ParamFileLine> lines;
    for (std::size_t i = 0; i < configdt.size(); ++i)
        lines.push_back({configdt[i].key, toUtf8(grid->GetCellValue(static_cast<int>(i), 0)), configdt[i].name});
    try {
        ParamFile::write(toUtf8(*path), lines);
    } catch (const FileError& e) {
        show(fileFailure("参数文件保存失败", e));
    } catch (const std::exception& e) {
        show(Message{{"参数文件保存失败", true}, {std::string("\n") + e.what(), false}});
    }
}

void ParamConfigFrame::OnInportButton() {
    auto path = dialogs().chooseOpenFile(this, tr("选择你的配置文件"), wxString(), kWildcard);
    if (!path) return;
    ParamImport imported = ParamFile::read(toUtf8(*path));
    configdt.assign(imported.values);
    if (imported.error) return show(fileFailure("参数文件读取失败", *imported.error));
    refreshGrid();
}

void ParamConfigFrame::OnCloseWindow() {
    // Stop the link first: the reader and a waiting write end at once.
    closeLink();
    returnToLauncher(this);
}

}  // namespace lumaret
