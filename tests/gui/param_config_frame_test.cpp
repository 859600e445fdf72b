// The parameter configuration window against the simulated Grbl board.
#include <algorithm>
#include <cstdlib>

#include <wx/choice.h>
#include <wx/grid.h>

#include "app/i18n_ui.h"
#include "app/main_frame.h"
#include "boardlink/param_config_frame.h"
#include "app/port_choice_ui.h"
#include "gui_harness.h"
#include "serial/serial_port.h"
#include "sim/grbl_sim.h"

namespace lumaret::test {
namespace {

using sim::GrblSim;
using sim::GrblSimOptions;

class ParamFrameTest : public GuiTest {
protected:
    void TearDown() override {
        unsetenv("LUMARET_EXTRA_PORTS");
        GuiTest::TearDown();
    }

    ParamConfigFrame* openWindow(GrblSimOptions options = {}) {
        board = std::make_unique<GrblSim>(options);
        setenv("LUMARET_EXTRA_PORTS", board->portPath().c_str(), 1);
        auto* frame = new ParamConfigFrame();
        frame->Show();
        EXPECT_TRUE(dynamic_cast<PortChoice&>(*frame->choice_Com1).selectPort(board->portPath()));
        return frame;
    }
    // Connects and waits until the board's settings stand in the grid.
    void connect(ParamConfigFrame* frame) {
        click(frame->button_status1);
        ASSERT_TRUE(frame->isConnected());
        ASSERT_TRUE(pumpUntil([&] { return frame->grid->GetCellValue(0, 0) == "10"; }));
    }
    static std::string cell(ParamConfigFrame* frame, int row) { return toUtf8(frame->grid->GetCellValue(row, 0)); }
    // Waits for the next message box and returns its text.
    wxString nextMessage(std::size_t before) {
        EXPECT_TRUE(pumpUntil([&] { return fakeDialogs().messages.size() > before; }));
        if (fakeDialogs().messages.size() <= before) return {};
        EXPECT_EQ(fakeDialogs().messages[before].caption, "Parameter Configuration");
        return fakeDialogs().messages[before].text;
    }
    // The user changes a value cell (the grid's change event follows).
    static void edit(ParamConfigFrame* frame, int row, const char* text) {
        frame->grid->SetCellValue(row, 0, u8(text));
        wxGridEvent changed(frame->grid->GetId(), wxEVT_GRID_CELL_CHANGED, frame->grid, row, 0);
        frame->grid->GetEventHandler()->ProcessEvent(changed);
    }
    static void select(ParamConfigFrame* frame, int row) {
        wxGridEvent selected(frame->grid->GetId(), wxEVT_GRID_SELECT_CELL, frame->grid, row, 0);
        frame->grid->GetEventHandler()->ProcessEvent(selected);
    }

    std::unique_ptr<GrblSim> board;
};

TEST_F(ParamFrameTest, OpensDisconnectedWithTheTableInTheGrid) {
    ParamConfigFrame* frame = openWindow();
    EXPECT_EQ(frame->GetTitle(), "Parameter Configuration");
    EXPECT_EQ(frame->GetName(), "ParamConfigFrame");
    EXPECT_EQ(frame->GetSize(), wxSize(1200, 600));
    EXPECT_EQ(frame->GetMinSize(), wxSize(1200, 600));
    wxGrid* grid = frame->grid;
    ASSERT_EQ(grid->GetNumberRows(), 34);
    ASSERT_EQ(grid->GetNumberCols(), 4);
    EXPECT_EQ(grid->GetRowLabelValue(0), "$0");
    EXPECT_EQ(grid->GetRowLabelValue(33), "$132");
    EXPECT_EQ(grid->GetColLabelValue(0), tr("值"));
    EXPECT_EQ(grid->GetColLabelValue(3), tr("描述"));
    const int widths[] = {100, 200, 300, 500};
    for (int c = 0; c < 4; ++c) EXPECT_EQ(grid->GetColSize(c), widths[c]);
    EXPECT_EQ(grid->GetRowSize(17), 80);
    EXPECT_EQ(cell(frame, 0), "0");
    EXPECT_EQ(grid->GetCellValue(0, 1), tr("Step pulse time"));
    EXPECT_FALSE(grid->IsReadOnly(0, 0));
    for (int c = 1; c < 4; ++c) EXPECT_TRUE(grid->IsReadOnly(5, c));
    EXPECT_TRUE(frame->button_status1->IsShown());
    EXPECT_FALSE(frame->button_stop->IsShown());
    EXPECT_EQ(frame->button_write->GetBackgroundColour(), wxColour("#707070"));
    EXPECT_EQ(frame->button_refresh->GetBackgroundColour(), wxColour("#707070"));
    EXPECT_EQ(frame->choice_Com1->GetId(), 6);
    EXPECT_EQ(frame->choice_Com1->GetName(), "choice_ComPort");

    for (wxButton* b : {frame->button_refresh, frame->button_write}) {
        std::size_t before = fakeDialogs().messages.size();
        click(b);
        EXPECT_EQ(nextMessage(before), tr("请先连接"));
    }
    EXPECT_TRUE(board->received().empty());
}

TEST_F(ParamFrameTest, ConnectReadsAllSettingsAndRefreshReadsAgain) {
    ParamConfigFrame* frame = openWindow();
    connect(frame);
    EXPECT_FALSE(frame->button_status1->IsShown());
    EXPECT_TRUE(frame->button_stop->IsShown());
    EXPECT_EQ(frame->button_write->GetBackgroundColour(), wxColour("#39d919"));
    EXPECT_EQ(frame->button_refresh->GetBackgroundColour(), wxColour("#1fbfc0"));
    EXPECT_EQ(cell(frame, 8), "0.010");
    EXPECT_EQ(cell(frame, 33), "200.000");
    EXPECT_EQ(frame->configdt.find("$11")->value, "0.010");
    EXPECT_FALSE(frame->isGettingConfig());

    board->setSetting("$1", "200");
    edit(frame, 0, "12");  // an unwritten edit is replaced by the read
    click(frame->button_refresh);
    ASSERT_TRUE(pumpUntil([&] { return cell(frame, 1) == "200"; }));
    EXPECT_EQ(cell(frame, 0), "10");
    EXPECT_EQ(board->received(), (std::vector<std::string>{"$$", "$$"}));
}

TEST_F(ParamFrameTest, ReadsAnswersThatArriveInPiecesWithNoise) {
    GrblSimOptions options;
    options.chunkSize = 3;
    options.highBytes = true;
    ParamConfigFrame* frame = openWindow(options);
    connect(frame);
    EXPECT_EQ(cell(frame, 33), "200.000");
}

TEST_F(ParamFrameTest, WriteSendsTheLinesInOrderEachAfterItsAnswer) {
    GrblSimOptions options;
    options.storeDelay = std::chrono::milliseconds(5);  // input is lost while the board stores
    ParamConfigFrame* frame = openWindow(options);
    connect(frame);
    frame->grid->SetCellValue(0, 0, "12.5");
    frame->grid->SetCellValue(2, 0, " 7");
    std::size_t before = fakeDialogs().messages.size();
    click(frame->button_write);
    EXPECT_EQ(nextMessage(before), tr("写入成功"));
    EXPECT_FALSE(frame->isWritingConfig);

    auto lines = board->received();
    ASSERT_EQ(lines.size(), 35u);
    EXPECT_EQ(lines[1], "$0=12.5");
    EXPECT_EQ(lines[3], "$2= 7");
    EXPECT_EQ(lines[34], "$132=200.000");
    for (std::size_t i = 0; i < frame->configdt.size(); ++i)
        EXPECT_EQ(lines[i + 1].substr(0, lines[i + 1].find('=')), frame->configdt[i].key);
    EXPECT_EQ(board->droppedBytes(), 0u);
    EXPECT_EQ(board->settings()["$0"], "12.5");
    EXPECT_EQ(frame->configdt.find("$0")->value, "12.5");
}

TEST_F(ParamFrameTest, AnErrorAnswerStopsTheWriteAndNamesTheKey) {
    ParamConfigFrame* frame = openWindow();
    board->setError("$22", 9);
    connect(frame);
    std::size_t before = fakeDialogs().messages.size();
    click(frame->button_write);
    const wxString expected = tr("写入失败：") + "$22" + tr(" 被控制板拒绝，") + "error:9 (" +
                              tr("G-code locked during alarm or jog") + ")\n" + tr("其后的参数没有发送。");
    EXPECT_EQ(nextMessage(before), expected);
    auto lines = board->received();
    ASSERT_EQ(lines.size(), 15u);
    EXPECT_EQ(lines.back().substr(0, 4), "$22=");
}

TEST_F(ParamFrameTest, ASilentBoardGivesTheNoAnswerMessage) {
    ParamConfigFrame* frame = openWindow();
    connect(frame);
    board->setSilent(true);
    std::size_t before = fakeDialogs().messages.size();
    click(frame->button_write);
    // A second press while the write waits is refused, nothing else is sent.
    click(frame->button_write);
    EXPECT_EQ(nextMessage(before), tr("正在写入参数，请稍候"));
    EXPECT_EQ(nextMessage(before + 1), tr("写入失败：") + "$0" + tr(" 控制板没有应答。") + "\n" + tr("其后的参数没有发送。"));
    EXPECT_EQ(board->received().size(), 2u);
}

TEST_F(ParamFrameTest, WriteBeforeTheAnswerArrivedRefusesAtTheFirstRow) {
    GrblSimOptions options;
    options.silent = true;
    ParamConfigFrame* frame = openWindow(options);
    click(frame->button_status1);
    std::size_t before = fakeDialogs().messages.size();
    click(frame->button_write);
    EXPECT_EQ(nextMessage(before), "$0" + tr(" must between ") + "5 and 15");
    ASSERT_TRUE(board->waitForLines(1, std::chrono::seconds(5)));
    pumpFor(std::chrono::milliseconds(100));
    EXPECT_EQ(board->received(), std::vector<std::string>{"$$"});
}

TEST_F(ParamFrameTest, EditTestCorrectsCellsAndItsGuardHoldsUntilTheCursorMoves) {
    ParamConfigFrame* frame = openWindow();
    struct Case {
        int row;
        const char* text;
        wxString message;  // empty: none
        const char* cell;
    };
    const std::vector<Case> cases = {
        {0, "20", tr("Please change value between ") + "5 and 15", "15"},
        {8, "1", tr("Please change value between ") + "0 and 0.1", "0.1"},
        {0, "12.5", "", "12.5"},
        {2, " 7", "", " 7"},
        {4, "2", tr("Please change value 0 or 1, 0 for false and 1 for true"), "0"},
        {4, "1.0", tr("Please change value 0 or 1, 0 for false and 1 for true"), "0"},
        {1, "", tr("Please input value"), ""},
        {1, "abc", tr("Please input a number"), "abc"},
    };
    for (auto& c : cases) {
        select(frame, c.row);  // the cursor moved: the guard is clear
        std::size_t before = fakeDialogs().messages.size();
        edit(frame, c.row, c.text);
        if (c.message.empty()) {
            EXPECT_EQ(fakeDialogs().messages.size(), before) << c.text;
        } else {
            ASSERT_EQ(fakeDialogs().messages.size(), before + 1) << c.text;
            EXPECT_EQ(fakeDialogs().messages.back().text, c.message);
        }
        EXPECT_EQ(cell(frame, c.row), c.cell) << c.text;
    }
    EXPECT_EQ(frame->configdt.find("$0")->value, "0") << "the edit test never changes the stored value";

    // A second change before the cursor moves stands untested.
    select(frame, 0);
    std::size_t before = fakeDialogs().messages.size();
    edit(frame, 0, "99");
    edit(frame, 0, "98");
    EXPECT_EQ(fakeDialogs().messages.size(), before + 1);
    EXPECT_EQ(cell(frame, 0), "98");
}

TEST_F(ParamFrameTest, UnplugLeavesDisconnectShownAndTheNextWriteFails) {
    ParamConfigFrame* frame = openWindow();
    connect(frame);
    board->hangUp();
    pumpFor(std::chrono::milliseconds(200));
    EXPECT_TRUE(frame->button_stop->IsShown()) << "the reader ends quietly; the port still counts as open";
    std::size_t before = fakeDialogs().messages.size();
    click(frame->button_write);
    EXPECT_EQ(nextMessage(before), tr("写入失败"));
    EXPECT_FALSE(frame->isConnected());
    EXPECT_TRUE(frame->button_status1->IsShown());
    EXPECT_FALSE(frame->button_stop->IsShown());
    EXPECT_EQ(frame->button_write->GetBackgroundColour(), wxColour("#707070"));
}

TEST_F(ParamFrameTest, DisconnectAndReconnectReadsAgain) {
    ParamConfigFrame* frame = openWindow();
    connect(frame);
    click(frame->button_stop);
    EXPECT_FALSE(frame->isConnected());
    EXPECT_TRUE(frame->button_status1->IsShown());
    board->setSetting("$0", "11");
    click(frame->button_status1);
    ASSERT_TRUE(pumpUntil([&] { return cell(frame, 0) == "11"; }));
    EXPECT_EQ(board->received(), (std::vector<std::string>{"$$", "$$"}));
}

TEST_F(ParamFrameTest, ConnectWithoutAPortStaysDisconnectedSilently) {
    ParamConfigFrame* frame = openWindow();
    frame->choice_Com1->Clear();
    click(frame->button_status1);
    EXPECT_FALSE(frame->isConnected());
    EXPECT_TRUE(frame->button_status1->IsShown());
    EXPECT_TRUE(fakeDialogs().messages.empty());
    // A press on the choice lists the ports again and selects the first.
    leftDown(frame->choice_Com1);
    EXPECT_NE(dynamic_cast<PortChoice&>(*frame->choice_Com1).findPort(board->portPath()), wxNOT_FOUND);
    EXPECT_EQ(frame->choice_Com1->GetSelection(), 0);
}

TEST_F(ParamFrameTest, ExportWritesTheGridAndImportReadsItBack) {
    ParamConfigFrame* frame = openWindow();
    connect(frame);
    const auto file = scratch() / "Config.nc";
    writeFile(file, "old\n");
    frame->grid->SetCellValue(1, 0, "");  // exported as it stands, untested
    fakeDialogs().saveAnswers.push_back(u8(file.string()));
    click(frame->button_export);
    ASSERT_EQ(fakeDialogs().saveRequests.size(), 1u);
    EXPECT_EQ(fakeDialogs().saveRequests[0].defaultName, "Config.nc");
    EXPECT_EQ(fakeDialogs().saveRequests[0].wildcard, "nc file (*nc*)|*nc*");
    EXPECT_EQ(fakeDialogs().saveRequests[0].title, tr("选择你的配置文件"));
    std::string text = readFile(file);
    const std::string head =
        "$0=10 (" + toUtf8(tr("Step pulse time")) + ")\n$1= (" + toUtf8(tr("Step idle delay")) + ")\n";
    EXPECT_EQ(text.substr(0, head.size()), head);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 34);

    writeFile(file, "$0 = 12 (Step pulse time)\n$1=(x)\n$32=1 (laser)\n$100=90\n");
    fakeDialogs().openAnswers.push_back(u8(file.string()));
    click(frame->button_inport);
    EXPECT_EQ(cell(frame, 0), "12");
    EXPECT_EQ(cell(frame, 1), "");
    EXPECT_EQ(cell(frame, 22), "80.000") << "a line without \"(\" imports nothing";
    EXPECT_TRUE(fakeDialogs().messages.empty());

    // Cancelled choosers change nothing.
    click(frame->button_export);
    click(frame->button_inport);
    EXPECT_EQ(cell(frame, 0), "12");
}

// A file that cannot be written or read: the message names what failed, the file and
// the system's reason, and an existing file is left as it was.
TEST_F(ParamFrameTest, FileFailuresNameThePathAndTheReason) {
    ParamConfigFrame* frame = openWindow();
    const auto folder = scratch() / "no-such-folder";
    const auto missing = folder / "Config.nc";
    struct Case {
        const char* name;
        wxButton* button;
        std::deque<std::optional<wxString>>* answers;
        const char* failure;
    };
    const Case cases[] = {
        {"export", frame->button_export, &fakeDialogs().saveAnswers, "参数文件保存失败"},
        {"import", frame->button_inport, &fakeDialogs().openAnswers, "参数文件读取失败"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = fakeDialogs().messages.size();
        c.answers->push_back(u8(missing.string()));
        click(c.button);
        EXPECT_EQ(nextMessage(before), tr(c.failure) + "\n" + u8(missing.string()) + "\n" +
                                           u8(std::make_error_code(std::errc::no_such_file_or_directory).message()));
    }
    EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_F(ParamFrameTest, ClosingStopsTheLinkAndReturnsToTheLauncher) {
    ParamConfigFrame* frame = openWindow();
    connect(frame);
    closeBox(frame);
    ASSERT_TRUE(pumpUntil([] { return findFrame<MainFrame>() != nullptr && findFrame<ParamConfigFrame>() == nullptr; }));
    // The port is free again: another connection to the board works.
    SerialPort port;
    EXPECT_NO_THROW(port.open(board->portPath(), 115200));
}

}  // namespace
}  // namespace lumaret::test
