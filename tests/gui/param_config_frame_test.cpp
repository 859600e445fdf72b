// The parameter configuration window against the simulated Grbl board.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

#include <wx/choice.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/grid.h>

#include "widgets/i18n_ui.h"
#include "shell/main_frame.h"
#include "frames/param_config_frame.h"
#include "widgets/message_ui.h"
#include "widgets/port_choice_ui.h"
#include "gui_harness.h"
#include "serial/serial_port.h"
#include "sim/grbl_sim.h"

namespace lumaret::test {
namespace {

using sim::GrblSim;
using sim::GrblSimOptions;

class ParamFrameTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        // Backups before a write go to the user's data folder: the test's own here.
        setenv("XDG_DATA_HOME", scratch().c_str(), 1);
    }
    void TearDown() override {
        unsetenv("LUMARET_EXTRA_PORTS");
        unsetenv("XDG_DATA_HOME");
        GuiTest::TearDown();
    }
    std::vector<std::filesystem::path> backups() const {
        std::vector<std::filesystem::path> found;
        std::error_code ec;
        for (auto& e : std::filesystem::directory_iterator(scratch() / "lumaret" / "backups", ec)) found.push_back(e.path());
        return found;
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
        // Every row the board has shows its value: an import before the read may already
        // hold some of them, so no single cell tells that the read arrived.
        ASSERT_TRUE(pumpUntil([&] { return !frame->isGettingConfig() && showsBoard(frame); }));
    }
    bool showsBoard(ParamConfigFrame* frame) const {
        const auto settings = board->settings();
        for (int r = 0; r < frame->grid->GetNumberRows(); ++r) {
            const auto it = settings.find(toUtf8(frame->grid->GetRowLabelValue(r)));
            if (it != settings.end() && cell(frame, r) != it->second) return false;
        }
        return true;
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
    // The columns keep the proportions 100:200:300:500 of the grid's width.
    const double sum = grid->GetColSize(0) + grid->GetColSize(1) + grid->GetColSize(2) + grid->GetColSize(3);
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(grid->GetColSize(c) / sum, ParamConfigFrame::kColumnWidths[c] / 1100.0, 0.01) << c;
    EXPECT_EQ(grid->GetRowSize(17), 80);
    EXPECT_EQ(cell(frame, 0), "0");
    EXPECT_EQ(grid->GetCellValue(0, 1), tr("Step pulse time"));
    EXPECT_FALSE(grid->IsReadOnly(0, 0));
    for (int c = 1; c < 4; ++c) EXPECT_TRUE(grid->IsReadOnly(5, c));
    EXPECT_TRUE(frame->button_status1->IsShown());
    EXPECT_FALSE(frame->button_stop->IsShown());
    EXPECT_FALSE(frame->button_write->IsEnabled()) << "no board read";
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
    EXPECT_EQ(board->received(), (std::vector<std::string>{"$$", "$I", "$$"})) << "the firmware build once per connection";
}

TEST_F(ParamFrameTest, ReadsAnswersThatArriveInPiecesWithNoise) {
    GrblSimOptions options;
    options.chunkSize = 3;
    options.highBytes = true;
    ParamConfigFrame* frame = openWindow(options);
    connect(frame);
    EXPECT_EQ(cell(frame, 33), "200.000");
}

TEST_F(ParamFrameTest, WriteSendsOnlyChangedSettingsEachAfterItsAnswer) {
    GrblSimOptions options;
    options.storeDelay = std::chrono::milliseconds(5);  // input is lost while the board stores
    ParamConfigFrame* frame = openWindow(options);
    connect(frame);
    std::size_t before = fakeDialogs().messages.size();
    click(frame->button_write);
    EXPECT_EQ(nextMessage(before), tr("参数没有改动，无需写入"));

    frame->grid->SetCellValue(0, 0, "11");
    frame->grid->SetCellValue(2, 0, " 7");
    frame->grid->SetCellValue(22, 0, "80");  // "$100" holds 80.000: no change
    before = fakeDialogs().messages.size();
    click(frame->button_write);
    EXPECT_TRUE(nextMessage(before).StartsWith(tr("写入成功")));
    EXPECT_FALSE(frame->isWritingConfig);
    EXPECT_EQ(board->received(), (std::vector<std::string>{"$$", "$I", "$0=11", "$2=7", "$$"})) << "read back after";
    EXPECT_EQ(board->droppedBytes(), 0u);
    ASSERT_EQ(backups().size(), 2u) << "the board's settings were kept before the write, with their JSON twin";
    for (const auto& path : backups()) {
        if (path.extension() == ".nc") {
            EXPECT_NE(readFile(path).find("$0=10 ("), std::string::npos);
        }
    }

    // A second write has nothing to send.
    before = fakeDialogs().messages.size();
    click(frame->button_write);
    EXPECT_EQ(nextMessage(before), tr("参数没有改动，无需写入"));
}

// Success is what the board holds when read back, not the "ok" per line: Grbl keeps
// whole numbers of $0 and turns soft limits off with homing. The grid shows the board.
TEST_F(ParamFrameTest, AWriteIsVerifiedByReadingTheBoardBack) {
    ParamConfigFrame* frame = openWindow();
    board->setSetting("$22", "1");
    connect(frame);
    frame->grid->SetCellValue(0, 0, "12.5");  // $0
    frame->grid->SetCellValue(11, 0, "1");    // $20
    frame->grid->SetCellValue(13, 0, "0");    // $22
    const std::size_t before = fakeDialogs().messages.size();
    click(frame->button_write);
    EXPECT_TRUE(nextMessage(before).StartsWith(render({{"写入失败：", true},
                                           {"\n", false},
                                           {"控制板保存的值与写入的不同：", true},
                                           {"\n$0: ", false},
                                           {"写入 ", true},
                                           {"12.5", false},
                                           {"，控制板保存为 ", true},
                                           {"12", false},
                                           {"\n$20: ", false},
                                           {"写入 ", true},
                                           {"1", false},
                                           {"，控制板保存为 ", true},
                                           {"0", false}})));
    EXPECT_EQ(cell(frame, 0), "12");
    EXPECT_EQ(cell(frame, 11), "0");
    EXPECT_EQ(cell(frame, 13), "0");
}

// The board lists a setting it will not take (as a vendor's $28 may be refused) and
// soft limits come before homing: the write goes on, the pair goes through on the
// second try, and every setting still refused is named with its error.
TEST_F(ParamFrameTest, ARefusedSettingDoesNotStopTheWriteAndIsReported) {
    GrblSimOptions options;
    options.extraSettings = {{"$28", "1000"}};
    ParamConfigFrame* frame = openWindow(options);
    board->setError("$28", 3);
    connect(frame);
    EXPECT_EQ(cell(frame, 19), "1000");
    edit(frame, 11, "1");     // $20
    edit(frame, 13, "1");     // $22
    edit(frame, 19, "2000");  // $28
    edit(frame, 22, "100");   // $100
    std::size_t before = fakeDialogs().messages.size();
    click(frame->button_write);
    const wxString expected = tr("写入失败：") + tr("下列参数被控制板拒绝：") + "\n$28 error:3 (" +
                              tr("'$' command not recognised or not supported") + ")\n" + tr("其余参数已写入。");
    EXPECT_TRUE(nextMessage(before).StartsWith(expected));
    EXPECT_EQ(board->received(), (std::vector<std::string>{"$$", "$I", "$20=1", "$22=1", "$28=2000", "$100=100", "$20=1",
                                                           "$28=2000", "$$"}));
    EXPECT_EQ(board->settings()["$20"], "1");
    EXPECT_EQ(board->settings()["$22"], "1");
    EXPECT_EQ(board->settings()["$100"], "100.000");
}

TEST_F(ParamFrameTest, ASilentBoardGivesTheNoAnswerMessage) {
    ParamConfigFrame* frame = openWindow();
    connect(frame);
    board->setSilent(true);
    frame->grid->SetCellValue(0, 0, "12");
    std::size_t before = fakeDialogs().messages.size();
    click(frame->button_write);
    // A second press while the write waits is refused, nothing else is sent.
    click(frame->button_write);
    EXPECT_EQ(nextMessage(before), tr("正在写入参数，请稍候"));
    EXPECT_TRUE(nextMessage(before + 1).StartsWith(tr("写入失败：") + "$0" + tr(" 控制板没有应答。")));
    EXPECT_EQ(board->received().size(), 3u) << "$$, $I and the first line";
}

// A write pressed while the answer to "$$" is still coming in would take that answer's
// "ok" for its first line: it waits for the read instead.
TEST_F(ParamFrameTest, WriteWhileTheSettingsAreStillComingInIsRefused) {
    GrblSimOptions options;
    // The answer takes about two and a half seconds, in pauses well below the window's
    // 1.5 s silence and in all well below its 5 s limit for one request: room to click
    // mid-read even when a loaded machine lets the window look only now and then.
    options.chunkSize = 40;
    options.chunkPause = std::chrono::milliseconds(250);
    ParamConfigFrame* frame = openWindow(options);
    click(frame->button_status1);
    ASSERT_TRUE(pumpUntil([&] { return frame->isGettingConfig() && board->received().size() == 1; }));
    frame->grid->SetCellValue(0, 0, "12");
    std::size_t before = fakeDialogs().messages.size();
    click(frame->button_write);
    EXPECT_EQ(nextMessage(before), tr("正在读取参数，请稍候"));
    ASSERT_TRUE(pumpUntil([&] { return !frame->isGettingConfig() && cell(frame, 33) == "200.000"; }));
    EXPECT_EQ(board->received(), (std::vector<std::string>{"$$", "$I"}));
    edit(frame, 0, "12");
    before = fakeDialogs().messages.size();
    click(frame->button_write);
    EXPECT_TRUE(nextMessage(before).StartsWith(tr("写入成功")));
    EXPECT_EQ(board->settings()["$0"], "12");
}

// Boards whose reset follows the port lose the "$$" sent on connect; their banner
// brings it again.
TEST_F(ParamFrameTest, ABoardThatResetsOnConnectStillFillsTheGrid) {
    GrblSimOptions options;
    options.resetOnOpen = true;
    options.bootTime = std::chrono::milliseconds(200);
    ParamConfigFrame* frame = openWindow(options);
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        board->setSetting("$1", std::to_string(20 + round));
        connect(frame);
        EXPECT_EQ(cell(frame, 1), std::to_string(20 + round));
        EXPECT_EQ(board->resets(), round);
        EXPECT_EQ(board->received().size(), static_cast<std::size_t>(2 * round))
            << "the first one was lost while it started; $I follows the read";
        click(frame->button_stop);
    }
    EXPECT_TRUE(fakeDialogs().messages.empty());
}

// A board that never answers "$$": a write meanwhile tests the cells as they stand (all
// "0"); the request goes out a few times, then the user is told.
TEST_F(ParamFrameTest, ABoardThatSendsNoSettingsIsReported) {
    GrblSimOptions options;
    options.silent = true;
    ParamConfigFrame* frame = openWindow(options);
    click(frame->button_status1);
    std::size_t before = fakeDialogs().messages.size();
    click(frame->button_write);
    EXPECT_EQ(nextMessage(before), tr("正在读取参数，请稍候"));
    ASSERT_TRUE(board->waitForLines(1, std::chrono::seconds(5)));
    EXPECT_EQ(nextMessage(before + 1), tr("控制板没有发来参数"));
    EXPECT_EQ(board->received(), std::vector<std::string>(SettingsReadWatch::kTries, "$$"));
    EXPECT_FALSE(frame->isGettingConfig());
    pumpFor(SettingsReadWatch::kSilence + std::chrono::milliseconds(300));
    EXPECT_EQ(board->received().size(), static_cast<std::size_t>(SettingsReadWatch::kTries))
        << "no more requests after giving up";
    EXPECT_EQ(cell(frame, 0), "") << "no board's values";
}

// A row the board did not report is greyed, holds no value and is left out of the write
// and the export; a setting the board has beyond the table gets a row after the table's.
TEST_F(ParamFrameTest, RowsFollowWhatTheBoardHas) {
    ParamConfigFrame* frame = openWindow();
    connect(frame);
    wxGrid* grid = frame->grid;
    ASSERT_EQ(grid->GetNumberRows(), 35);
    EXPECT_EQ(grid->GetRowLabelValue(19), "$28");
    EXPECT_EQ(cell(frame, 19), "");
    EXPECT_TRUE(grid->IsReadOnly(19, 0));
    EXPECT_EQ(grid->GetCellBackgroundColour(19, 1), wxColour("#e4e4e4"));
    EXPECT_FALSE(grid->IsReadOnly(18, 0));
    EXPECT_NE(grid->GetCellBackgroundColour(18, 1), wxColour("#e4e4e4"));
    EXPECT_EQ(grid->GetRowLabelValue(34), "$32");
    EXPECT_EQ(cell(frame, 34), "1");
    EXPECT_EQ(grid->GetCellValue(34, 1), tr("Laser mode enable"));
    EXPECT_EQ(grid->GetCellValue(34, 2), tr("boolean"));
    EXPECT_EQ(grid->GetRowSize(34), 80);

    edit(frame, 34, "0");
    grid->SetCellValue(19, 0, "5");  // not editable; even so it is never sent
    std::size_t before = fakeDialogs().messages.size();
    click(frame->button_write);
    EXPECT_TRUE(nextMessage(before).StartsWith(tr("写入成功")));
    EXPECT_EQ(board->received(), (std::vector<std::string>{"$$", "$I", "$32=0", "$$"}));
    EXPECT_EQ(board->settings()["$32"], "0");
}

// $10 is Grbl's 0-3 mask: a board reporting 2 does not block the write.
TEST_F(ParamFrameTest, AStatusMaskOfTwoPassesTheWrite) {
    ParamConfigFrame* frame = openWindow();
    board->setSetting("$10", "2");
    connect(frame);
    EXPECT_EQ(cell(frame, 7), "2");
    frame->grid->SetCellValue(0, 0, "11");
    std::size_t before = fakeDialogs().messages.size();
    click(frame->button_write);
    EXPECT_TRUE(nextMessage(before).StartsWith(tr("写入成功")));
    EXPECT_EQ(board->received(), (std::vector<std::string>{"$$", "$I", "$0=11", "$$"}));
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
        {1, "1e3", tr("Please input a number"), "1e3"},  // the firmware reads no exponent
        {7, "2", "", "2"},                                 // $10 takes 0 to 3
        {7, "5", tr("Please change value between ") + "0 and 3", "3"},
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

// An unplugged board ends the reader: the window says so and goes back to its
// disconnected state instead of showing a dead link as connected.
TEST_F(ParamFrameTest, ALostBoardIsAnnouncedAndTheWindowDisconnects) {
    ParamConfigFrame* frame = openWindow();
    connect(frame);
    std::size_t before = fakeDialogs().messages.size();
    board->hangUp();
    EXPECT_TRUE(nextMessage(before).StartsWith(tr("与控制板的连接已断开") + "\n"));
    EXPECT_FALSE(frame->isConnected());
    EXPECT_TRUE(frame->button_status1->IsShown());
    EXPECT_FALSE(frame->button_stop->IsShown());
    EXPECT_FALSE(frame->button_write->IsEnabled());
    before = fakeDialogs().messages.size();
    click(frame->button_write);
    EXPECT_EQ(nextMessage(before), tr("请先连接"));
}

// An answer an earlier connection left in the port is no answer to this connection's
// request: the grid shows what the board holds now.
TEST_F(ParamFrameTest, AnAnswerLeftInThePortIsNotTakenForTheBoardsSettings) {
    ParamConfigFrame* frame = openWindow();
    {
        SerialPort earlier;
        earlier.open(board->portPath(), 115200);
        earlier.write(std::string("$$\n"));
        ASSERT_TRUE(board->waitForLines(1, std::chrono::seconds(5)));
    }  // closed before reading the answer: it stays in the port
    pumpFor(std::chrono::milliseconds(200));
    board->setSetting("$1", "200");
    click(frame->button_status1);
    ASSERT_TRUE(pumpUntil([&] { return !frame->isGettingConfig() && board->received().size() >= 2; }));
    pumpFor(std::chrono::milliseconds(100));
    EXPECT_EQ(cell(frame, 1), "200");
}

// An imported setting the board lacks is named beside the write's outcome, never dropped in silence.
TEST_F(ParamFrameTest, AWriteNamesTheImportedSettingsTheBoardLacks) {
    ParamConfigFrame* frame = openWindow();
    connect(frame);
    const auto file = scratch() / "Config.nc";
    writeFile(file, "$28=5 (Spindle frequency)\n$100=81 (X-axis travel resolution)\n");
    fakeDialogs().openAnswers.push_back(u8(file.string()));
    fakeDialogs().yesNoAnswers.push_back(true);
    std::size_t before = fakeDialogs().messages.size();
    click(frame->button_inport);
    EXPECT_TRUE(nextMessage(before).StartsWith(render({{"写入成功", true},
                                                       {"\n", false},
                                                       {"控制板没有这些参数，没有写入：", true},
                                                       {" $28", false}})));
    EXPECT_EQ(board->settings()["$100"], "81.000");
    EXPECT_EQ(board->settings().count("$28"), 0u);
}

// A port that cannot be opened is named with the system's reason; no port chosen stays silent.
TEST_F(ParamFrameTest, APortThatCannotBeOpenedIsShown) {
    ParamConfigFrame* frame = openWindow();
    const std::string port = board->portPath();
    board.reset();  // the device is gone
    const std::size_t before = fakeDialogs().messages.size();
    click(frame->button_status1);
    const wxString shown = nextMessage(before);
    EXPECT_TRUE(shown.StartsWith(tr("无法打开串口 ") + u8(port) + "\n")) << shown;
    EXPECT_FALSE(frame->isConnected());
    EXPECT_TRUE(frame->button_status1->IsShown());
}

// A freshly flashed board starts with "error:7", its restored settings and its banner:
// the window says the board restored its defaults and reads the settings as usual.
TEST_F(ParamFrameTest, AFreshlyFlashedBoardIsReadAndWritten) {
    GrblSimOptions options;
    options.noStoredSettings = true;
    options.resetOnOpen = true;
    options.bootTime = std::chrono::milliseconds(100);
    ParamConfigFrame* frame = openWindow(options);
    std::size_t before = fakeDialogs().messages.size();
    connect(frame);
    EXPECT_EQ(nextMessage(before), tr("控制板没有保存的参数，已恢复为出厂默认值"));
    EXPECT_EQ(cell(frame, 0), "10");
    EXPECT_EQ(cell(frame, 19), "") << "no $28 on the board";
    EXPECT_TRUE(frame->grid->IsReadOnly(19, 0));
    frame->grid->SetCellValue(1, 0, "30");
    before = fakeDialogs().messages.size();
    click(frame->button_write);
    EXPECT_TRUE(nextMessage(before).StartsWith(tr("写入成功")));
    EXPECT_EQ(board->settings()["$1"], "30");
}

TEST_F(ParamFrameTest, DisconnectAndReconnectReadsAgain) {
    ParamConfigFrame* frame = openWindow();
    connect(frame);
    click(frame->button_stop);
    EXPECT_FALSE(frame->isConnected());
    EXPECT_TRUE(frame->button_status1->IsShown());
    board->setSetting("$0", "11");
    click(frame->button_status1);
    ASSERT_TRUE(pumpUntil([&] { return cell(frame, 0) == "11" && !frame->isGettingConfig(); }));
    EXPECT_EQ(board->received(), (std::vector<std::string>{"$$", "$I", "$$", "$I"}));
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
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 34) << "33 of the table's rows and $32";
    EXPECT_EQ(text.find("$28="), std::string::npos) << "the board has no $28";
    EXPECT_NE(text.find("\n$32=1 (" + toUtf8(tr("Laser mode enable")) + ")\n"), std::string::npos);

    // Disconnected, an import fills the grid for a later write or export.
    click(frame->button_stop);
    writeFile(file, "\xEF\xBB\xBF$0 = 12 (Step pulse time)\n$1=(x)\n$32=0 (laser)\n$28=5 (x)\n$100=90\n");
    fakeDialogs().openAnswers.push_back(u8(file.string()));
    click(frame->button_inport);
    EXPECT_EQ(cell(frame, 0), "12") << "a byte-order mark does not hide $0";
    EXPECT_EQ(cell(frame, 1), "");
    EXPECT_EQ(cell(frame, 34), "0");
    EXPECT_EQ(cell(frame, 19), "") << "a row the board lacks takes no value";
    EXPECT_EQ(cell(frame, 22), "90") << "Grbl's own form is read too";
    ASSERT_EQ(fakeDialogs().messages.size(), 1u);
    EXPECT_EQ(fakeDialogs().messages[0].text, render({{"控制板没有这些参数，没有写入：", true}, {" $28", false}}));

    // A file that gives no setting at all says so and names the form it expects.
    writeFile(file, "hello\n(a note)\n");
    fakeDialogs().openAnswers.push_back(u8(file.string()));
    click(frame->button_inport);
    ASSERT_EQ(fakeDialogs().messages.size(), 2u);
    EXPECT_EQ(fakeDialogs().messages[1].text,
              tr("文件中没有可导入的参数。每行应为这样的形式：") + "\n$100=80 (X-axis travel resolution)");
    fakeDialogs().messages.clear();

    // Cancelled choosers change nothing.
    click(frame->button_export);
    click(frame->button_inport);
    EXPECT_EQ(cell(frame, 0), "12");
}

// A backup taken from one board restores $32 on another: it is imported before the
// board was read, then written with the rest that differs.
TEST_F(ParamFrameTest, ABackupRestoresLaserModeThroughExportAndImport) {
    const auto file = scratch() / "Config.nc";
    {
        ParamConfigFrame* frame = openWindow();
        connect(frame);
        fakeDialogs().saveAnswers.push_back(u8(file.string()));
        click(frame->button_export);
        frame->Destroy();
        ASSERT_TRUE(pumpUntil([] { return findFrame<ParamConfigFrame>() == nullptr; }));
    }
    ParamConfigFrame* frame = openWindow();
    board->setSetting("$32", "0");
    board->setSetting("$1", "200");
    fakeDialogs().openAnswers.push_back(u8(file.string()));
    click(frame->button_inport);
    ASSERT_EQ(frame->grid->GetNumberRows(), 35);
    EXPECT_EQ(cell(frame, 34), "1");
    connect(frame);  // the read replaces the imported values with the board's
    EXPECT_EQ(cell(frame, 34), "0");
    // Connected, the import shows what would change and writes it once confirmed.
    fakeDialogs().openAnswers.push_back(u8(file.string()));
    fakeDialogs().yesNoAnswers.push_back(true);
    std::size_t before = fakeDialogs().messages.size();
    click(frame->button_inport);
    ASSERT_EQ(fakeDialogs().questions.size(), 1u);
    EXPECT_EQ(fakeDialogs().questions[0].text,
              render({{"导入将写入这些参数：", true}, {"\n$1 (", false}, {"Step idle delay", true}, {"): ", false},
                      {"控制板 ", true}, {"200", false}, {" → ", false}, {"文件 ", true}, {"25", false},
                      {"\n$32 (", false}, {"Laser mode enable", true}, {"): ", false}, {"控制板 ", true}, {"0", false},
                      {" → ", false}, {"文件 ", true}, {"1", false}, {"\n\n", false}, {"写入这些参数吗？", true}}));
    EXPECT_TRUE(nextMessage(before).StartsWith(tr("写入成功")));
    EXPECT_EQ(board->received(), (std::vector<std::string>{"$$", "$I", "$1=25", "$32=1", "$$"}));
    EXPECT_EQ(board->settings()["$32"], "1");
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

// Whether the grid can scroll sideways (its columns and labels wider than its cells' area).
bool scrollsSideways(wxGrid* grid) {
    int used = grid->GetRowLabelSize();
    for (int c = 0; c < grid->GetNumberCols(); ++c) used += grid->GetColSize(c);
    return used > grid->GetClientSize().x || grid->GetScrollRange(wxHORIZONTAL) > grid->GetScrollThumb(wxHORIZONTAL);
}

// At the window's size the columns fit without sideways scrolling in both languages;
// a larger window gives the columns the room. The Chinese descriptions hold no blank
// next to a Chinese character: the grid wraps at blanks, which cut "X 轴" after the "X".
TEST_F(ParamFrameTest, TheGridFitsItsWidthInBothLanguagesAndUsesARoomierWindow) {
    for (const char* language : {"en", "zh_CN"}) {
        SCOPED_TRACE(language);
        writeLanguageFile(language);
        ParamConfigFrame* frame = openWindow();
        pumpFor(std::chrono::milliseconds(200));
        ASSERT_EQ(frame->languagename, language);
        EXPECT_EQ(frame->GetSize(), wxSize(1200, 600));
        EXPECT_FALSE(scrollsSideways(frame->grid));
        const int firstWidth = frame->grid->GetColSize(3);

        frame->SetSize(1600, 900);
        pumpFor(std::chrono::milliseconds(200));
        EXPECT_FALSE(scrollsSideways(frame->grid));
        int used = frame->grid->GetRowLabelSize();
        for (int c = 0; c < 4; ++c) used += frame->grid->GetColSize(c);
        EXPECT_EQ(used, frame->grid->GetClientSize().x) << "the columns take the whole width";
        EXPECT_GT(frame->grid->GetColSize(3), firstWidth + 150);

        if (std::string(language) == "zh_CN") {
            for (auto& row : frame->configdt.rows()) {
                const wxString text = u8(row.description);
                for (std::size_t i = 0; i + 2 < text.length(); ++i) {
                    const bool wide = text[i] > 0x2e80 || text[i + 2] > 0x2e80;
                    EXPECT_FALSE(text[i + 1] == ' ' && wide) << row.key << ": " << row.description;
                }
            }
        }
        frame->Destroy();
        pumpFor(std::chrono::milliseconds(50));
    }
}

// Every cell's text, wrapped as the grid wraps it, fits its cell at the window's size
// in both languages, extra rows included.
TEST_F(ParamFrameTest, EveryCellTextFitsItsCellInBothLanguages) {
    GrblSimOptions options;
    options.extraSettings = {{"$40", "1"}};  // a vendor's own setting: the generic extra row
    for (const char* language : {"en", "zh_CN"}) {
        SCOPED_TRACE(language);
        writeLanguageFile(language);
        ParamConfigFrame* frame = openWindow(options);
        connect(frame);
        pumpFor(std::chrono::milliseconds(200));
        wxGrid* grid = frame->grid;
        wxClientDC dc(grid->GetGridWindow());
        for (int r = 0; r < grid->GetNumberRows(); ++r) {
            for (int c = 0; c < grid->GetNumberCols(); ++c) {
                wxGridCellAttrPtr attr = grid->GetOrCreateCellAttrPtr(r, c);
                wxGridCellRendererPtr renderer = attr->GetRendererPtr(grid, r, c);
                dc.SetFont(attr->GetFont());
                const int need = renderer->GetBestHeight(*grid, *attr, dc, r, c, grid->GetColSize(c));
                EXPECT_LE(need, grid->GetRowSize(r))
                    << grid->GetRowLabelValue(r).utf8_string() << " column " << c << ": "
                    << grid->GetCellValue(r, c).utf8_string();
            }
        }
        frame->Destroy();
        pumpFor(std::chrono::milliseconds(50));
    }
}

// Captures what the process writes to its standard error (GTK prints its warnings there).
class StderrCapture {
public:
    explicit StderrCapture(const std::filesystem::path& file) : file_(file) {
        std::fflush(stderr);
        saved_ = ::dup(2);
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StderrCapture() { restore(); }
    std::string text() {
        restore();
        return readFile(file_);
    }

private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
    }
    std::filesystem::path file_;
    int saved_ = -1;
};

// After a cell was edited, scrolling printed a GTK warning per step: the closed editor
// stayed behind as a hidden child that every scroll moved.
TEST_F(ParamFrameTest, ScrollingAfterAnEditPrintsNoGtkWarnings) {
    ParamConfigFrame* frame = openWindow();
    pumpFor(std::chrono::milliseconds(200));
    wxGrid* grid = frame->grid;
    StderrCapture capture(scratch() / "stderr.txt");
    for (int round = 0; round < 2; ++round) {
        grid->SetGridCursor(1 + round, 0);
        grid->EnableCellEditControl();
        ASSERT_TRUE(grid->IsCellEditControlShown()) << "the editor opens again after the last one was dropped";
        pumpFor(std::chrono::milliseconds(50));
        grid->DisableCellEditControl();
        pumpFor(std::chrono::milliseconds(50));
    }
    // What a wheel does, step by step.
    for (int step = 1; step <= 12; ++step) {
        grid->Scroll(0, step * 3);
        pumpFor(std::chrono::milliseconds(20));
    }
    EXPECT_GT(grid->GetScrollPos(wxVERTICAL), 0);
    const std::string printed = capture.text();
    EXPECT_EQ(printed.find("Gtk-CRITICAL"), std::string::npos) << printed.substr(0, 400);
}

// The rows that depend on the board ($28 greyed, $32 added) and an axis description, as
// the grid draws them, in both languages, for checking by eye (set LUMARET_SCREENSHOT_DIR).
TEST_F(ParamFrameTest, ConnectedStateScreenshots) {
    const char* dir = std::getenv("LUMARET_SCREENSHOT_DIR");
    if (!dir) GTEST_SKIP() << "set LUMARET_SCREENSHOT_DIR to take screenshots";
    for (const char* language : {"en", "zh_CN"}) {
        writeLanguageFile(language);
        ParamConfigFrame* frame = openWindow();
        connect(frame);
        // The cells drawn by the grid's own renderer into a picture, away from the screen.
        wxGrid* grid = frame->grid;
        const int rows[] = {18, 19, 31, 34};
        const int width = grid->GetRowLabelSize() + grid->GetColSize(0) + grid->GetColSize(1) + grid->GetColSize(2) +
                          grid->GetColSize(3);
        wxBitmap picture(width, 80 * 4);
        wxMemoryDC dc(picture);
        dc.SetBackground(*wxWHITE_BRUSH);
        dc.Clear();
        for (int i = 0; i < 4; ++i) {
            int x = grid->GetRowLabelSize();
            dc.SetFont(grid->GetLabelFont());
            dc.SetTextForeground(*wxBLACK);
            dc.DrawText(grid->GetRowLabelValue(rows[i]), 4, i * 80 + 30);
            for (int c = 0; c < 4; ++c) {
                const wxRect rect(x, i * 80, grid->GetColSize(c), 80);
                wxGridCellAttr* attr = grid->GetOrCreateCellAttr(rows[i], c);
                wxGridCellRenderer* renderer = grid->GetCellRenderer(rows[i], c);
                renderer->Draw(*grid, *attr, dc, rect, rows[i], c, false);
                renderer->DecRef();
                attr->DecRef();
                dc.SetPen(*wxLIGHT_GREY_PEN);
                dc.SetBrush(*wxTRANSPARENT_BRUSH);
                dc.DrawRectangle(rect);
                x += grid->GetColSize(c);
            }
        }
        dc.SelectObject(wxNullBitmap);
        EXPECT_TRUE(picture.SaveFile(std::string(dir) + "/parameters_rows_" + language + ".png", wxBITMAP_TYPE_PNG));
        frame->Destroy();
        pumpUntil([] { return !findFrame<ParamConfigFrame>(); });
    }
}

// The window's import reads Grbl's own "$N=V" lines as the command line does, alone or
// mixed with parameter file lines.
TEST_F(ParamFrameTest, ImportTakesGrblsOwnLinesAsTheCommandLineDoes) {
    ParamConfigFrame* frame = openWindow();
    const auto file = scratch() / "grbl.nc";
    writeFile(file, "$100=81.000\r\n$101=82 (Y-axis travel resolution)\n$102 = 83.5\n");
    fakeDialogs().openAnswers.push_back(u8(file.string()));
    click(frame->button_inport);
    EXPECT_EQ(cell(frame, 22), "81.000");
    EXPECT_EQ(cell(frame, 23), "82");
    EXPECT_EQ(cell(frame, 24), "83.5");
    EXPECT_TRUE(fakeDialogs().messages.empty()) << toUtf8(fakeDialogs().messages[0].text);
}

// A value the board holds is never a reason to refuse the write of another: Grbl takes
// $0=3, the table's range starts at 5.
TEST_F(ParamFrameTest, AHeldValueOutsideTheTablesRangeDoesNotBlockAnotherWrite) {
    ParamConfigFrame* frame = openWindow();
    board->setSetting("$0", "3");
    connect(frame);
    EXPECT_EQ(cell(frame, 0), "3");
    edit(frame, 21, "1");  // $31
    const std::size_t before = fakeDialogs().messages.size();
    click(frame->button_write);
    EXPECT_TRUE(nextMessage(before).StartsWith(tr("写入成功")));
    EXPECT_EQ(board->settings()["$31"], "1");
    EXPECT_EQ(board->settings()["$0"], "3");
}

// Every line was taken, then the board went away before its settings came back: the
// write is not confirmed, and nothing says it succeeded.
TEST_F(ParamFrameTest, ABoardLostDuringTheReadBackIsNoSuccess) {
    GrblSimOptions options;
    options.hangUpOn = {"$$", 2};
    ParamConfigFrame* frame = openWindow(options);
    connect(frame);
    edit(frame, 0, "12");
    const std::size_t before = fakeDialogs().messages.size();
    click(frame->button_write);
    ASSERT_TRUE(pumpUntil([&] { return fakeDialogs().messages.size() >= before + 2; }));
    pumpFor(std::chrono::milliseconds(200));
    for (std::size_t i = before; i < fakeDialogs().messages.size(); ++i)
        EXPECT_FALSE(fakeDialogs().messages[i].text.Contains(tr("写入成功"))) << toUtf8(fakeDialogs().messages[i].text);
    EXPECT_TRUE(fakeDialogs().messages.back().text.StartsWith(tr("写入失败：写入后无法读回控制板的参数，无法确认。")))
        << toUtf8(fakeDialogs().messages.back().text);
}

// A disconnect while the written settings are being read back leaves the write
// unconfirmed, and the window says so instead of dropping the report.
TEST_F(ParamFrameTest, ADisconnectDuringTheReadBackSaysTheWriteIsUnconfirmed) {
    GrblSimOptions options;
    options.chunkSize = 40;  // the settings take about two and a half seconds to arrive
    options.chunkPause = std::chrono::milliseconds(250);
    ParamConfigFrame* frame = openWindow(options);
    connect(frame);
    edit(frame, 0, "12");
    const std::size_t before = fakeDialogs().messages.size();
    click(frame->button_write);
    ASSERT_TRUE(pumpUntil([&] {
        const auto lines = board->received();
        return std::count(lines.begin(), lines.end(), "$$") == 2;
    }));
    click(frame->button_stop);
    EXPECT_TRUE(nextMessage(before).StartsWith(tr("写入失败：写入后无法读回控制板的参数，无法确认。")));
}

// A write cut off mid-way names what the board took and where it stopped.
TEST_F(ParamFrameTest, AWriteCutOffNamesWhatWasWrittenAndWhereItStopped) {
    GrblSimOptions options;
    options.hangUpOn = {"$2=7", 1};
    ParamConfigFrame* frame = openWindow(options);
    connect(frame);
    edit(frame, 0, "12");
    edit(frame, 2, "7");
    edit(frame, 3, "1");
    const std::size_t before = fakeDialogs().messages.size();
    click(frame->button_write);
    ASSERT_TRUE(pumpUntil([&] {
        for (std::size_t i = before; i < fakeDialogs().messages.size(); ++i)
            if (fakeDialogs().messages[i].text.StartsWith(tr("写入失败："))) return true;
        return false;
    }));
    wxString failure;
    for (std::size_t i = before; i < fakeDialogs().messages.size(); ++i)
        if (fakeDialogs().messages[i].text.StartsWith(tr("写入失败："))) failure = fakeDialogs().messages[i].text;
    EXPECT_TRUE(failure.StartsWith(render({{"写入失败：", true},
                               {"连接在写入这个参数时中断：", true},
                               {" $2", false},
                               {"\n", false},
                               {"已写入的参数：", true},
                               {" $0", false},
                               {"\n", false},
                               {"其后的参数没有发送。", true}})))
        << toUtf8(failure);
    EXPECT_EQ(board->settings()["$0"], "12");
}

// After a failed read on a new connection the grid holds no board's values: the
// previous board's settings can be neither written to this one nor exported as its own.
TEST_F(ParamFrameTest, ANewConnectionForgetsThePreviousBoardsValues) {
    ParamConfigFrame* frame = openWindow();
    connect(frame);
    EXPECT_TRUE(frame->button_write->IsEnabled());
    click(frame->button_stop);
    board->setSilent(true);
    std::size_t before = fakeDialogs().messages.size();
    click(frame->button_status1);
    EXPECT_FALSE(frame->button_write->IsEnabled()) << "until this board has been read";
    EXPECT_FALSE(frame->button_export->IsEnabled());
    EXPECT_EQ(cell(frame, 0), "");
    EXPECT_EQ(nextMessage(before), tr("控制板没有发来参数"));
    for (int r = 0; r < frame->grid->GetNumberRows(); ++r) EXPECT_EQ(cell(frame, r), "") << r;
    EXPECT_FALSE(frame->button_write->IsEnabled());
    const std::size_t sent = board->received().size();
    before = fakeDialogs().messages.size();
    frame->OnWriteButton();
    EXPECT_EQ(nextMessage(before), tr("请先读取控制板的参数"));
    EXPECT_EQ(board->received().size(), sent) << "nothing written";
    // This board read at last: the write is back.
    board->setSilent(false);
    click(frame->button_refresh);
    ASSERT_TRUE(pumpUntil([&] { return cell(frame, 0) == "10"; }));
    EXPECT_TRUE(frame->button_write->IsEnabled());
    EXPECT_TRUE(frame->button_export->IsEnabled());
}

// The write's report names where the board's settings were kept before it.
TEST_F(ParamFrameTest, TheWriteSaysWhereTheBackupWent) {
    ParamConfigFrame* frame = openWindow();
    connect(frame);
    edit(frame, 0, "12");
    const std::size_t before = fakeDialogs().messages.size();
    click(frame->button_write);
    const wxString shown = nextMessage(before);
    ASSERT_EQ(backups().size(), 2u) << "the parameter file and its JSON twin";
    for (const auto& path : backups()) EXPECT_TRUE(shown.Contains(u8(path.string()))) << toUtf8(shown);
}

// After the first read the window asks for the firmware build and shows it in one line
// above the grid.
TEST_F(ParamFrameTest, TheBoardsFirmwareBuildStandsAboveTheGrid) {
    GrblSimOptions options;
    options.buildInfo = "SHOP&7";  // shown as it came, not taken for a mnemonic
    ParamConfigFrame* frame = openWindow(options);
    EXPECT_EQ(frame->staticText_identity->GetLabelText(), "");
    connect(frame);
    EXPECT_EQ(frame->staticText_identity->GetLabelText(),
              render(describeIdentity(parseBoardIdentity({"[VER:1.1h.20190825:SHOP&7]", "[OPT:V,15,128]"}))));
    EXPECT_TRUE(frame->staticText_identity->IsShown());
    EXPECT_LE(frame->staticText_identity->GetRect().GetBottom(), frame->grid->GetRect().GetTop());
    EXPECT_EQ(frame->identity().family, FirmwareFamily::Grbl);
    EXPECT_TRUE(fakeDialogs().messages.empty());
}

// A FluidNC board is named in one line; its configuration stands read-only in place of
// the grid and can be saved; none of its "$" numbers is written.
TEST_F(ParamFrameTest, AFluidNCBoardIsNamedAndItsConfigurationShownReadOnly) {
    GrblSimOptions options;
    options.firmware = GrblSimOptions::Firmware::FluidNC;
    ParamConfigFrame* frame = openWindow(options);
    click(frame->button_status1);
    ASSERT_TRUE(pumpUntil([&] { return !frame->text_config->GetValue().empty() && !frame->isGettingConfig(); }));
    EXPECT_TRUE(frame->isFluidNC());
    EXPECT_TRUE(frame->staticText_identity->GetLabel().StartsWith(
        tr("这块控制板运行 FluidNC：它的参数保存在 config.yaml 中") + " — FluidNC 3.7.8"))
        << toUtf8(frame->staticText_identity->GetLabel());
    EXPECT_TRUE(frame->text_config->IsShown());
    EXPECT_FALSE(frame->grid->IsShown());
    EXPECT_FALSE(frame->text_config->IsEditable());
    EXPECT_EQ(toUtf8(frame->text_config->GetValue()), GrblSim::fluidConfig());
    EXPECT_TRUE(fakeDialogs().messages.empty()) << "no word of a broken report: the board is named instead";

    EXPECT_FALSE(frame->button_write->IsEnabled());
    std::size_t before = fakeDialogs().messages.size();
    frame->OnWriteButton();
    EXPECT_TRUE(nextMessage(before).StartsWith(tr("这块控制板运行 FluidNC：它的参数保存在 config.yaml 中")));

    const auto yaml = scratch() / "saved.yaml";
    fakeDialogs().saveAnswers.push_back(u8(yaml.string()));
    click(frame->button_export);
    ASSERT_EQ(fakeDialogs().saveRequests.size(), 1u);
    EXPECT_EQ(fakeDialogs().saveRequests[0].defaultName, "config.yaml");
    EXPECT_EQ(readFile(yaml), GrblSim::fluidConfig());

    // Refresh reads the configuration again, not the few numbers of "$$".
    frame->text_config->Clear();
    const std::size_t sent = board->received().size();
    click(frame->button_refresh);
    ASSERT_TRUE(pumpUntil([&] { return !frame->text_config->GetValue().empty() && !frame->isGettingConfig(); }));
    EXPECT_EQ(board->received().back(), "$CD");
    EXPECT_EQ(board->received().size(), sent + 1);
    EXPECT_TRUE(fakeDialogs().messages.size() == before + 1) << "nothing more to say";
    for (const std::string& line : board->received()) EXPECT_EQ(line.find('='), std::string::npos) << line;
}

// The backup before a write restores through an import of its JSON twin: the preview
// names what would change, and only that is written, then read back.
TEST_F(ParamFrameTest, AJsonBackupRestoresOnlyWhatDiffers) {
    ParamConfigFrame* frame = openWindow();
    connect(frame);
    edit(frame, 0, "12");
    edit(frame, 1, "30");
    std::size_t before = fakeDialogs().messages.size();
    click(frame->button_write);
    EXPECT_TRUE(nextMessage(before).StartsWith(tr("写入成功")));
    std::filesystem::path json;
    for (const auto& path : backups())
        if (path.extension() == ".json") json = path;
    ASSERT_FALSE(json.empty());
    EXPECT_NE(readFile(json).find("[VER:1.1h.20190825:]"), std::string::npos) << "the board's identity kept";
    board->setSetting("$1", "25");  // changed back on the board meanwhile: nothing to write for it

    fakeDialogs().openAnswers.push_back(u8(json.string()));
    fakeDialogs().yesNoAnswers.push_back(true);
    const std::size_t sent = board->received().size();
    click(frame->button_refresh);
    ASSERT_TRUE(pumpUntil([&] { return cell(frame, 1) == "25" && !frame->isGettingConfig(); }));
    before = fakeDialogs().messages.size();
    click(frame->button_inport);
    ASSERT_EQ(fakeDialogs().questions.size(), 1u);
    EXPECT_EQ(fakeDialogs().questions[0].text,
              render({{"导入将写入这些参数：", true}, {"\n$0 (", false}, {"Step pulse time", true}, {"): ", false},
                      {"控制板 ", true}, {"12", false}, {" → ", false}, {"文件 ", true}, {"10", false}, {"\n\n", false},
                      {"写入这些参数吗？", true}}));
    EXPECT_TRUE(nextMessage(before).StartsWith(tr("写入成功")));
    const std::vector<std::string> received = board->received();
    EXPECT_EQ(std::vector<std::string>(received.begin() + static_cast<std::ptrdiff_t>(sent), received.end()),
              (std::vector<std::string>{"$$", "$0=10", "$$"}));
    EXPECT_EQ(board->settings()["$0"], "10");

    // Declined: nothing is written and the grid keeps the board's values.
    board->setSetting("$0", "11");
    click(frame->button_refresh);
    ASSERT_TRUE(pumpUntil([&] { return cell(frame, 0) == "11" && !frame->isGettingConfig(); }));
    fakeDialogs().openAnswers.push_back(u8(json.string()));
    const std::size_t sentBefore = board->received().size();
    click(frame->button_inport);
    EXPECT_EQ(fakeDialogs().questions.size(), 2u);
    pumpFor(std::chrono::milliseconds(100));
    EXPECT_EQ(board->received().size(), sentBefore);
    EXPECT_EQ(cell(frame, 0), "11");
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
