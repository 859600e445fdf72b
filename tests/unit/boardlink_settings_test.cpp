// The settings table, the edit and write tests, and the parse of the answer to "$$".
#include "boardlink/link_answers.h"
#include "boardlink/settings_read.h"
#include "boardlink/settings_table.h"

#include <gtest/gtest.h>

namespace lumaret {
namespace {

std::vector<std::string> cellsOf(const SettingsTable& table) {
    std::vector<std::string> cells;
    for (auto& row : table.rows()) cells.push_back(row.value);
    return cells;
}

// A full set of cells that passes every test (the values a real board reports).
std::vector<std::string> validCells() {
    return {"10", "25", "0", "0", "0", "0", "0", "1", "0.010", "0.002", "0", "0", "0", "0", "0", "25.000", "500.000",
            "250", "1.000", "1000", "1000", "0", "80.000", "80.000", "80.000", "6000.000", "6000.000", "500.000",
            "500.000", "500.000", "10.000", "400.000", "400.000", "200.000"};
}

TEST(SettingsTable, HasTheThirtyFourRowsInOrderWithTheirBounds) {
    const SettingsTable table = SettingsTable::standard();
    const std::vector<std::string> keys = {"$0",   "$1",   "$2",   "$3",   "$4",   "$5",   "$6",   "$10",  "$11",
                                           "$12",  "$13",  "$20",  "$21",  "$22",  "$23",  "$24",  "$25",  "$26",
                                           "$27",  "$28",  "$30",  "$31",  "$100", "$101", "$102", "$110", "$111",
                                           "$112", "$120", "$121", "$122", "$130", "$131", "$132"};
    ASSERT_EQ(table.size(), keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(table[i].key, keys[i]);
        EXPECT_EQ(table[i].value, "0") << keys[i];
        EXPECT_FALSE(table[i].name.empty());
        EXPECT_FALSE(table[i].unit.empty());
        EXPECT_FALSE(table[i].description.empty());
    }
    struct Expect {
        const char* key;
        SettingType type;
        const char* min;
        const char* max;
        const char* name;
        const char* unit;
    };
    const Expect odd[] = {
        {"$0", SettingType::Int, "5", "15", "Step pulse time", "microseconds"},
        {"$1", SettingType::Int, "0", "255", "Step idle delay", "microseconds"},
        {"$2", SettingType::Int, "0", "7", "Step pulse invert", "mask"},
        {"$4", SettingType::Bool, "0", "1", "Invert step enable pin", "boolean"},
        {"$10", SettingType::Int, "0", "3", "Status report options", "mask"},  // Grbl's 0-3 bit mask
        {"$11", SettingType::Int, "0", "0.1", "Junction deviation", "mm"},
        {"$12", SettingType::Int, "0", "0.1", "Arc tolerance", "mm"},
        {"$23", SettingType::Int, "0", "7", "Homing direction invert", "mask"},
        {"$26", SettingType::Int, "0", "1000", "Homing switch debounce delay", "milliseconds"},
        {"$28", SettingType::Int, "0", "10000", "Spindle frequency", "Hz"},
        {"$120", SettingType::Int, "0", "10000", "X-axis acceleration", "mm/sec^2"},
        {"$132", SettingType::Int, "0", "10000", "Z-axis maximum travel", "mm"},
    };
    for (auto& e : odd) {
        const SettingRow* row = table.find(e.key);
        ASSERT_NE(row, nullptr) << e.key;
        EXPECT_EQ(row->type, e.type) << e.key;
        EXPECT_EQ(boundText(row->min), e.min) << e.key;
        EXPECT_EQ(boundText(row->max), e.max) << e.key;
        EXPECT_EQ(row->name, e.name);
        EXPECT_EQ(row->unit, e.unit);
    }
    EXPECT_EQ(table.find("$28")->description,
              "It is used to modify the output frequency of the spindle. It is suitable for laser/CNC. \n(Note: After "
              "modification, it may cause permanent damage to the spindle, please confirm the value and then modify)");
    EXPECT_EQ(table.find("$131")->description,
              "Maximum Y-axis travel distance from homing switch. Determines valid machine space for soft-limits and "
              "homing search distances.");
    EXPECT_EQ(table.find("$32"), nullptr);
}

TEST(SettingsTable, ReadsNumbersTheWayTheRangeTestNeeds) {
    struct Case {
        const char* text;
        std::optional<double> number;
    };
    const Case cases[] = {
        {"12.5", 12.5}, {" 7", 7},      {"7 ", 7},          {"\t-3\n", -3}, {"+4", 4},
        {".5", 0.5},    {"5.", 5},      {"0.010", 0.01},    {"", std::nullopt},
        // The firmware reads no exponent: "1e3" would be refused with error:3.
        {"1e3", std::nullopt}, {"1E-1", std::nullopt}, {"2e0", std::nullopt},
        {"abc", std::nullopt}, {"1,5", std::nullopt}, {"0x10", std::nullopt}, {"inf", std::nullopt},
        {"nan", std::nullopt}, {"1e", std::nullopt},  {"--1", std::nullopt},  {"1 2", std::nullopt},
        {".", std::nullopt},   {"١", std::nullopt},
    };
    for (auto& c : cases) EXPECT_EQ(readNumber(c.text), c.number) << '"' << c.text << '"';
    EXPECT_GT(*readNumber(std::string(400, '9')), 1e300);
}

TEST(SettingsTable, EditTestAsksForWhatTheUserSees) {
    struct Case {
        const char* key;
        const char* text;
        const char* message;  // "" = none
        std::optional<std::string> cell;
    };
    const Case cases[] = {
        {"$0", "20", "Please change value between 5 and 15", "15"},
        {"$0", "4.99", "Please change value between 5 and 15", "5"},
        {"$0", "5", "", std::nullopt},
        {"$0", "15", "", std::nullopt},
        {"$0", "12.5", "", std::nullopt},
        {"$11", "1", "Please change value between 0 and 0.1", "0.1"},
        {"$11", "0.05", "", std::nullopt},
        {"$11", "-0.01", "Please change value between 0 and 0.1", "0"},
        {"$2", " 7", "", std::nullopt},
        {"$2", "8", "Please change value between 0 and 7", "7"},
        {"$26", "1001", "Please change value between 0 and 1000", "1000"},
        {"$130", "10001", "Please change value between 0 and 10000", "10000"},
        {"$4", "2", "Please change value 0 or 1, 0 for false and 1 for true", "0"},
        {"$4", "1.0", "Please change value 0 or 1, 0 for false and 1 for true", "0"},
        {"$4", " 1", "Please change value 0 or 1, 0 for false and 1 for true", "0"},
        {"$4", "1", "", std::nullopt},
        {"$10", "0", "", std::nullopt},
        {"$10", "2", "", std::nullopt},  // a board reporting $10=2 passes
        {"$10", "3", "", std::nullopt},
        {"$10", "4", "Please change value between 0 and 3", "3"},
        {"$0", "1e1", "Please input a number", std::nullopt},
        {"$0", "", "Please input value", std::nullopt},
        {"$4", "", "Please input value", std::nullopt},
        // Not a number: the cell keeps its text; the user is told.
        {"$0", "abc", "Please input a number", std::nullopt},
        {"$4", "yes", "Please input a number", std::nullopt},
    };
    const SettingsTable table = SettingsTable::standard();
    for (auto& c : cases) {
        EditCheck check = checkEdit(*table.find(c.key), c.text);
        EXPECT_EQ(check.message ? plainText(*check.message) : "", c.message) << c.key << " '" << c.text << "'";
        EXPECT_EQ(check.cellText, c.cell) << c.key << " '" << c.text << "'";
    }
}

TEST(SettingsTable, MessagesMarkOnlyTheWordsForTranslation) {
    const SettingsTable table = SettingsTable::standard();
    EditCheck check = checkEdit(*table.find("$0"), "20");
    ASSERT_TRUE(check.message);
    ASSERT_EQ(check.message->size(), 2u);
    EXPECT_TRUE((*check.message)[0].translate);
    EXPECT_EQ((*check.message)[0].text, "Please change value between ");
    EXPECT_FALSE((*check.message)[1].translate);

    std::vector<std::string> cells = validCells();
    cells[4] = "2";
    WritePlan plan = planWrite(table, cells);
    ASSERT_TRUE(plan.problem);
    EXPECT_EQ((*plan.problem)[0].text, "$4");
    EXPECT_FALSE((*plan.problem)[0].translate);
    EXPECT_EQ((*plan.problem)[1].text, " must be 0 or 1, 0 for false and 1 for true");
    EXPECT_TRUE((*plan.problem)[1].translate);
}

TEST(SettingsTable, BeforeAnyReadTheWriteSendsEveryRowInPlainForm) {
    const SettingsTable table = SettingsTable::standard();
    std::vector<std::string> cells = validCells();
    cells[0] = "12.5";
    cells[2] = " 7";
    WritePlan plan = planWrite(table, cells);
    EXPECT_FALSE(plan.problem);
    EXPECT_EQ(plan.accepted, 34u);
    ASSERT_EQ(plan.steps.size(), 34u);
    EXPECT_EQ(plan.steps[0].line, "$0=12.5\n");
    EXPECT_EQ(plan.steps[2].line, "$2=7\n") << "blanks around the value are not sent";
    EXPECT_EQ(plan.steps[33].key, "$132");
    EXPECT_EQ(plan.steps[33].line, "$132=200.000\n");
}

// The board's "$$" answer decides which rows it has; extra rows follow the table's.
TEST(SettingsTable, TheBoardsAnswerMarksMissingRowsAndAddsItsOwn) {
    SettingsTable table = SettingsTable::standard();
    table.setTranslate([](const std::string& text) { return "<" + text + ">"; });
    std::vector<std::pair<std::string, std::string>> answer;
    const SettingsTable standard = SettingsTable::standard();
    for (auto& row : standard.rows())
        if (row.key != "$28") answer.emplace_back(row.key, "1");
    answer.emplace_back("$32", "1");
    answer.emplace_back("$140", "0");
    table.takeBoardAnswer(answer);
    ASSERT_EQ(table.size(), 36u);
    EXPECT_FALSE(table.find("$28")->onBoard);
    EXPECT_EQ(table.find("$28")->value, "");
    EXPECT_TRUE(table.find("$27")->onBoard);
    const SettingRow& laser = table[34];
    EXPECT_EQ(laser.key, "$32");
    EXPECT_TRUE(laser.extra);
    EXPECT_EQ(laser.name, "<Laser mode enable>");
    EXPECT_EQ(laser.unit, "<boolean>");
    EXPECT_EQ(laser.type, SettingType::Bool);
    EXPECT_EQ(laser.value, "1");
    const SettingRow& own = table[35];
    EXPECT_EQ(own.key, "$140");
    EXPECT_EQ(own.name, "");
    EXPECT_EQ(own.description, "<Reported by the board; not one of Grbl's standard settings.>");

    // A later answer without "$140" drops its row; one without settings changes nothing.
    answer.pop_back();
    table.takeBoardAnswer(answer);
    EXPECT_EQ(table.size(), 35u);
    table.takeBoardAnswer({});
    EXPECT_EQ(table.size(), 35u);
    EXPECT_FALSE(table.find("$28")->onBoard);

    // An import fills what the board has and leaves the rest alone.
    table.assign({{"$28", "5"}, {"$32", "0"}, {"$150", "3"}, {"$0", "12"}, {"x", "1"}});
    EXPECT_EQ(table.find("$28")->value, "");
    EXPECT_EQ(table.find("$32")->value, "0");
    EXPECT_EQ(table.find("$150"), nullptr) << "the board was read and has no $150";
    EXPECT_EQ(table.find("$0")->value, "12");

    // Before any read, a file's setting beyond the table gets its row.
    SettingsTable fresh = SettingsTable::standard();
    fresh.assign({{"$32", "1"}, {"$1x", "2"}});
    ASSERT_NE(fresh.find("$32"), nullptr);
    EXPECT_EQ(fresh.find("$32")->value, "1");
    EXPECT_EQ(fresh.find("$1x"), nullptr);
}

TEST(SettingsTable, TheWriteSendsOnlyWhatDiffersFromTheBoardAndSkipsMissingRows) {
    SettingsTable table = SettingsTable::standard();
    std::vector<std::pair<std::string, std::string>> answer;
    for (std::size_t i = 0; i < table.size(); ++i)
        if (table[i].key != "$28") answer.emplace_back(table[i].key, validCells()[i]);
    answer.emplace_back("$32", "0");
    table.takeBoardAnswer(answer);
    std::vector<std::string> cells;
    for (auto& row : table.rows()) cells.push_back(row.value);

    WritePlan unchanged = planWrite(table, cells);
    EXPECT_FALSE(unchanged.problem);
    EXPECT_TRUE(unchanged.steps.empty());

    cells[22] = "80";       // "$100" was "80.000": the same number
    cells[0] = "12";        // "$0" was "10"
    cells[34] = "1";        // "$32", an extra row
    cells[11] = "1";        // "$20"
    WritePlan plan = planWrite(table, cells);
    ASSERT_FALSE(plan.problem);
    std::vector<std::string> lines;
    for (auto& step : plan.steps) lines.push_back(step.line);
    EXPECT_EQ(lines, (std::vector<std::string>{"$0=12\n", "$20=1\n", "$32=1\n"}));
    EXPECT_EQ(plan.accepted, table.size());

    // A row the board lacks is neither tested nor sent, whatever its cell holds.
    cells[19] = "";
    EXPECT_FALSE(planWrite(table, cells).problem);
}

TEST(SettingsTable, WriteStopsAtTheFirstFailingRow) {
    struct Case {
        std::size_t row;
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {0, "0", "$0 must be between 5 and 15"},  // right after connecting every cell is "0"
        {8, "1", "$11 must be between 0 and 0.1"},
        {17, "1000.5", "$26 must be between 0 and 1000"},
        {4, "2", "$4 must be 0 or 1, 0 for false and 1 for true"},
        {4, " 1", "$4 must be 0 or 1, 0 for false and 1 for true"},
        // A "bool" row compares the text only: not-a-number gives its usual message.
        {4, "yes", "$4 must be 0 or 1, 0 for false and 1 for true"},
        {20, "fast", "$30 must be a number"},
        {20, "1e3", "$30 must be a number"},
        {33, "", "Please input value"},
    };
    const SettingsTable table = SettingsTable::standard();
    for (auto& c : cases) {
        std::vector<std::string> cells = validCells();
        cells[c.row] = c.text;
        WritePlan plan = planWrite(table, cells);
        ASSERT_TRUE(plan.problem) << c.text;
        EXPECT_EQ(plainText(*plan.problem), c.message);
        EXPECT_EQ(plan.accepted, c.row) << "rows before the failing one take their cell texts";
        EXPECT_TRUE(plan.steps.empty() || plan.problem) << c.text;
    }
    // Fresh window: every cell "0" fails at "$0" and nothing is accepted.
    WritePlan fresh = planWrite(table, cellsOf(table));
    ASSERT_TRUE(fresh.problem);
    EXPECT_EQ(plainText(*fresh.problem), "$0 must be between 5 and 15");
    EXPECT_EQ(fresh.accepted, 0u);
}

// The range tests guard what is written: a board that holds a value the table's range
// refuses (Grbl takes $0=3) still takes a change to another setting, and the value it
// holds is never a reason to refuse.
TEST(SettingsTable, RangesAreTestedOnlyOnTheValuesBeingWritten) {
    SettingsTable table = SettingsTable::standard();
    std::vector<std::pair<std::string, std::string>> answer;
    std::vector<std::string> cells = validCells();
    cells[0] = "3";  // $0: below the table's 5
    for (std::size_t i = 0; i < table.size(); ++i) answer.emplace_back(table[i].key, cells[i]);
    table.takeBoardAnswer(answer);

    cells[21] = "1";  // $31
    WritePlan plan = planWrite(table, cells);
    ASSERT_FALSE(plan.problem) << plainText(*plan.problem);
    ASSERT_EQ(plan.steps.size(), 1u);
    EXPECT_EQ(plan.steps[0].line, "$31=1\n");
    EXPECT_EQ(plan.accepted, table.size());

    // "3.000" is the number the board holds: still not tested.
    cells[0] = "3.000";
    EXPECT_FALSE(planWrite(table, cells).problem);
    // A new value out of range is refused as before.
    cells[0] = "4";
    plan = planWrite(table, cells);
    ASSERT_TRUE(plan.problem);
    EXPECT_EQ(plainText(*plan.problem), "$0 must be between 5 and 15");
    EXPECT_EQ(plan.accepted, 0u);
}

TEST(SettingsAnswerParse, ReadsSettingLinesUntilTheAnswerEnds) {
    using Values = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* name;
        std::string collected;
        bool complete;
        std::optional<int> error;
        Values values;
    };
    const std::vector<Case> cases = {
        {"no ok yet", "$0=10\r\n$1=25\r\n", false, std::nullopt, {{"$0", "10"}, {"$1", "25"}}},
        {"plain", "$0=10\r\n$1=25\r\nok\r\n", true, std::nullopt, {{"$0", "10"}, {"$1", "25"}}},
        {"ok without line end", "$0=10\r\nok", true, std::nullopt, {{"$0", "10"}}},
        {"only ok", "ok", true, std::nullopt, {}},
        {"line feeds alone end lines too", "$0=10\nok\n", true, std::nullopt, {{"$0", "10"}}},
        {"keys beyond the table are kept", "$32=1\r\n$0=11\r\nok\r\n", true, std::nullopt, {{"$32", "1"}, {"$0", "11"}}},
        {"second = cuts the value", "$0=1=2\r\nok\r\n", true, std::nullopt, {{"$0", "1"}}},
        {"status, messages and other x=y lines are skipped",
         "<Idle|MPos:0.000,0.000,0.000|FS:0,0>\r\n[MSG:x=1]\r\nSSID=home\r\n$1=9\r\nok\r\n", true, std::nullopt,
         {{"$1", "9"}}},
        {"a refusal ends it", "error:8\r\n", true, 8, {}},
        {"a banner drops what came before", "$0=10\r\n\r\nGrbl 1.1h ['$' for help]\r\n$1=3\r\nok\r\n", true,
         std::nullopt, {{"$1", "3"}}},
        {"\"ok\" inside a line does not end it", "[MSG:look]\r\n$0=5\r\n", false, std::nullopt, {{"$0", "5"}}},
    };
    for (auto& c : cases) {
        SettingsAnswer a = parseSettingsAnswer(c.collected);
        EXPECT_EQ(a.complete, c.complete) << c.name;
        EXPECT_EQ(a.error, c.error) << c.name;
        EXPECT_EQ(a.values, c.values) << c.name;
    }
}

TEST(SettingsCollector, AssemblesChunksCutAnywhere) {
    const std::string answer = "$0=10\r\n$1=25\r\n$11=0.010\r\n$32=1\r\nok\r\n";
    for (std::size_t size : {1u, 2u, 3u, 5u, 7u, 64u}) {
        SettingsCollector collector;
        collector.setActive(true);
        std::optional<SettingsAnswer> done;
        std::string fed;
        for (std::size_t at = 0; at < answer.size() && !done; at += size) {
            fed += answer.substr(at, size);
            done = collector.feed(answer.substr(at, size)).answer;
            EXPECT_EQ(done.has_value(), fed.find("ok") != std::string::npos) << "chunk " << size;
        }
        ASSERT_TRUE(done) << size;
        EXPECT_FALSE(collector.active());
        EXPECT_EQ(done->values.size(), 4u);
        EXPECT_EQ(collector.bytesSeen(), fed.size());
    }
}

TEST(SettingsCollector, ACutShortReadStaysInFrontOfTheNext) {
    SettingsCollector collector;
    collector.setActive(true);
    EXPECT_FALSE(collector.feed("$0=7\r\n$1=3").answer);
    collector.setActive(false);                      // another send cut the read short
    EXPECT_FALSE(collector.feed("ok\r\n").answer);   // not collected while inactive
    collector.setActive(true);                       // the next "$$"
    auto done = collector.feed("0\r\n$0=9\r\nok\r\n").answer;
    ASSERT_TRUE(done);
    std::vector<std::pair<std::string, std::string>> expected = {{"$0", "9"}, {"$1", "30"}};
    EXPECT_EQ(done->values, expected) << "the later $0 wins";
    // The collected settings were handed over: the next read starts empty.
    collector.setActive(true);
    auto next = collector.feed("$0=8\r\n$2=1\r\nok\r\n").answer;
    ASSERT_TRUE(next);
    EXPECT_EQ(next->values.size(), 2u);
}

// Every Grbl report starts with "$0": an "ok" before it (an earlier write's) or the
// tail of an older answer (left in the port by an earlier connection) is no report.
TEST(SettingsCollector, AReportWithoutTheFirstSettingIsIncompleteAndReadingGoesOn) {
    for (const char* before : {"ok\r\n", "$23=0\r\n$24=25.000\r\nok\r\n", "$102=80.000\r\n$110=6000.000\r\nok\r\n"}) {
        SettingsCollector collector;
        collector.setActive(true);
        SettingsCollector::Fed fed = collector.feed(before);
        EXPECT_TRUE(fed.incomplete) << before;
        EXPECT_FALSE(fed.answer) << before;
        EXPECT_TRUE(collector.active()) << "still reading";
        auto done = collector.feed("$0=10\r\n$1=25\r\nok\r\n").answer;
        ASSERT_TRUE(done) << before;
        EXPECT_EQ(done->values, (std::vector<std::pair<std::string, std::string>>{{"$0", "10"}, {"$1", "25"}}))
            << "nothing of the older answer stays";
    }
}

// A board without stored settings starts with "error:7", its restored settings and its
// banner: that is start-up output, not the answer (nor a refusal) of our request.
TEST(SettingsCollector, StartUpOutputOfABoardThatRestoredItsDefaultsAnswersNothing) {
    const std::string startUp = "error:7\r\n$0=10\r\n$1=25\r\n$132=200.000\r\n\r\nGrbl 1.1h ['$' for help]\r\n";
    for (std::size_t size : {1u, 4u, 9u, 1000u}) {
        SettingsCollector collector;
        collector.setActive(true);
        bool restored = false, reset = false;
        for (std::size_t at = 0; at < startUp.size(); at += size) {
            SettingsCollector::Fed fed = collector.feed(startUp.substr(at, size));
            EXPECT_FALSE(fed.answer) << size;
            restored |= fed.restored;
            reset |= fed.reset;
        }
        EXPECT_TRUE(restored);
        EXPECT_TRUE(reset) << "the banner asks for the settings again";
        auto done = collector.feed("$0=10\r\n$1=25\r\nok\r\n").answer;
        ASSERT_TRUE(done);
        EXPECT_FALSE(done->error);
        EXPECT_EQ(done->values.size(), 2u);
    }
}

// A reset while reading: the banner tells the window to ask again; what came before it is gone.
TEST(SettingsCollector, ABannerWhileReadingAsksForTheAnswerAgain) {
    SettingsCollector collector;
    collector.setActive(true);
    auto first = collector.feed("$0=1\r\n\r\nGrbl 1.1h ['$' for help]\r\n[MSG:'$H'|'$X' to unlock]\r\n");
    EXPECT_TRUE(first.reset);
    EXPECT_FALSE(first.answer);
    auto done = collector.feed("$0=10\r\n$1=25\r\nok\r\n").answer;
    ASSERT_TRUE(done);
    EXPECT_EQ(done->values, (std::vector<std::pair<std::string, std::string>>{{"$0", "10"}, {"$1", "25"}}));
    collector.setActive(false);
    EXPECT_FALSE(collector.feed("Grbl 1.1h ['$' for help]\r\n").reset) << "not reading: nothing to ask again";
}

// The start-up banner of each family tells that the board restarted; lines that only
// look like it do not.
TEST(SettingsAnswerParse, KnowsTheBannerOfEachFirmwareFamily) {
    const std::pair<const char*, bool> cases[] = {
        {"Grbl 1.1h ['$' for help]", true},
        {"Grbl 1.3a ['$' for help]", true},
        {"GrblHAL 1.1f ['$' or '$HELP' for help]", true},
        {"Grbl 3.7 [FluidNC v3.7.8 (noradio) '$' for help]", true},
        {"[MSG:'$H'|'$X' to unlock]", false},
        {"Grbl settings for help", false},
        {"[VER:1.1h.20190825:]", false},
    };
    for (const auto& [line, banner] : cases)
        EXPECT_EQ(classifyAnswerLine(line).kind == AnswerLine::Kind::Banner, banner) << line;
}

// A board that never ends its answer costs a bounded amount: over-long lines are dropped
// whole, a key that comes again replaces its value, and the lines after still count.
TEST(SettingsCollector, KeepsABoundedTailWhateverTheBoardSends) {
    SettingsCollector collector;
    collector.setActive(true);
    const std::string noise(SettingsCollector::kMaxLine * 3, '$');
    for (int i = 0; i < 50; ++i) EXPECT_FALSE(collector.feed(noise).answer);
    EXPECT_FALSE(collector.feed("=5\r\n").answer) << "the tail of the over-long line is dropped too";
    for (int i = 0; i < 2000; ++i) collector.feed("$" + std::to_string(i % 40) + "=" + std::to_string(i) + "\r\n");
    auto done = collector.feed("ok\r\n").answer;
    ASSERT_TRUE(done);
    ASSERT_EQ(done->values.size(), 40u);
    EXPECT_EQ(done->values[0], (std::pair<std::string, std::string>{"$0", "1960"}));
    EXPECT_EQ(done->values[39], (std::pair<std::string, std::string>{"$39", "1999"}));

    collector.setActive(true);
    for (int i = 0; i < 3000; ++i) collector.feed("$" + std::to_string(i) + "=1\r\n");  // $0 first
    done = collector.feed("ok\r\n").answer;
    ASSERT_TRUE(done);
    EXPECT_EQ(done->values.size(), SettingsCollector::kMaxSettings);
}

// When "$$" goes out again: after a silence, after a try that ran too long although the
// board talked, on a banner; never more than kTries requests in all.
TEST(SettingsReadWatch, AsksAgainOnSilenceTalkOrBannerAndGivesUpAfterAFewTries) {
    using Step = SettingsReadWatch::Step;
    using std::chrono::milliseconds;
    const auto t0 = SettingsReadWatch::Clock::now();
    const auto silence = SettingsReadWatch::kSilence;

    SettingsReadWatch quiet;
    quiet.start(t0, 0);
    EXPECT_EQ(quiet.tick(t0 + silence - milliseconds(1), 0), Step::Wait);
    EXPECT_EQ(quiet.tick(t0 + silence, 0), Step::AskAgain);
    EXPECT_EQ(quiet.tries(), 2);
    EXPECT_EQ(quiet.tick(t0 + silence + silence / 2, 0), Step::Wait) << "a new request starts a new wait";

    SettingsReadWatch talking;
    talking.start(t0, 0);
    std::size_t bytes = 0;
    auto t = t0;
    for (; t - t0 < SettingsReadWatch::kTryLimit; t += silence / 2)
        EXPECT_EQ(talking.tick(t, bytes += 10), Step::Wait) << "bytes keep coming";
    EXPECT_EQ(talking.tick(t, bytes += 10), Step::AskAgain);

    SettingsReadWatch resetting;
    resetting.start(t0, 0);
    for (int n = 2; n <= SettingsReadWatch::kTries; ++n) EXPECT_EQ(resetting.banner(t0), Step::AskAgain) << n;
    EXPECT_EQ(resetting.banner(t0), Step::GiveUp);
    EXPECT_EQ(resetting.tick(t0 + silence, 0), Step::GiveUp);
    EXPECT_EQ(resetting.tries(), SettingsReadWatch::kTries);

    SettingsReadWatch partial;  // reports without "$0" count against the same tries
    partial.start(t0, 0);
    EXPECT_EQ(partial.incomplete(t0), Step::AskAgain);
    EXPECT_EQ(partial.banner(t0), Step::AskAgain);
    EXPECT_EQ(partial.incomplete(t0), Step::GiveUp);
}

// Bounds are plain decimals everywhere: an exponent is what the number test refuses.
TEST(SettingsTable, BoundsOfRowsBeyondTheTableAreWrittenAsPlainDecimals) {
    EXPECT_EQ(boundText(1e6), "1000000");
    EXPECT_EQ(boundText(0.1), "0.1");
    EXPECT_EQ(boundText(10000), "10000");
    SettingRow extra = SettingsTable::extraRow("$40");
    EditCheck check = checkEdit(extra, "1333333");
    ASSERT_TRUE(check.message);
    EXPECT_EQ(plainText(*check.message), "Please change value between 0 and 1000000");
    ASSERT_TRUE(check.cellText);
    EXPECT_EQ(*check.cellText, "1000000");
    EXPECT_FALSE(checkEdit(extra, *check.cellText).message) << "the clamped text passes its own test";
}

// An import after a read names the settings of the file the board does not have.
TEST(SettingsTable, AssignNamesTheFileSettingsTheBoardLacks) {
    SettingsTable table = SettingsTable::standard();
    // A board's answer without $28 (as Grbl 1.1h has none).
    std::vector<std::pair<std::string, std::string>> board;
    for (const auto& row : table.rows())
        if (row.key.rfind("$", 0) == 0 && row.key != "$28") board.emplace_back(row.key, "0");
    table.takeBoardAnswer(board);
    const std::vector<std::string> absent =
        table.assign({{"$28", "5"}, {"$100", "81"}, {"$28", "6"}, {"$77", "1"}, {"SSID", "x"}});
    EXPECT_EQ(absent, (std::vector<std::string>{"$28", "$77"}));
    EXPECT_EQ(table.find("$100")->value, "81");
    SettingsTable unread = SettingsTable::standard();
    EXPECT_TRUE(unread.assign({{"$28", "5"}, {"$77", "1"}}).empty()) << "before a read every setting is presumed there";
}

}  // namespace
}  // namespace lumaret
