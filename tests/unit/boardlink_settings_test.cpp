// The settings table, the edit and write tests, and the parse of the answer to "$$".
#include "boardlink/link_answers.h"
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
        {"$10", SettingType::Bool, "0", "1", "Status report options", "mask"},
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
        {"12.5", 12.5}, {" 7", 7},      {"7 ", 7},          {"\t-3\n", -3}, {"+4", 4},     {"1e3", 1000},
        {"1E-1", 0.1},  {".5", 0.5},    {"5.", 5},          {"0.010", 0.01}, {"", std::nullopt},
        {"abc", std::nullopt}, {"1,5", std::nullopt}, {"0x10", std::nullopt}, {"inf", std::nullopt},
        {"nan", std::nullopt}, {"1e", std::nullopt},  {"--1", std::nullopt},  {"1 2", std::nullopt},
        {".", std::nullopt},   {"١", std::nullopt},
    };
    for (auto& c : cases) EXPECT_EQ(readNumber(c.text), c.number) << '"' << c.text << '"';
    EXPECT_GT(*readNumber("1e999"), 1e300);
    EXPECT_EQ(*readNumber("1e-999"), 0.0);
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
    EXPECT_EQ((*plan.problem)[1].text, " must 0 or 1, 0 for false and 1 for true");
    EXPECT_TRUE((*plan.problem)[1].translate);
}

TEST(SettingsTable, WriteSendsEveryRowAsTypedWhenAllPass) {
    const SettingsTable table = SettingsTable::standard();
    std::vector<std::string> cells = validCells();
    cells[0] = "12.5";
    cells[2] = " 7";
    WritePlan plan = planWrite(table, cells);
    EXPECT_FALSE(plan.problem);
    EXPECT_EQ(plan.accepted, 34u);
    ASSERT_EQ(plan.lines.size(), 34u);
    EXPECT_EQ(plan.lines[0], "$0=12.5\n");
    EXPECT_EQ(plan.lines[2], "$2= 7\n");
    EXPECT_EQ(plan.lines[33], "$132=200.000\n");
}

TEST(SettingsTable, WriteStopsAtTheFirstFailingRow) {
    struct Case {
        std::size_t row;
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {0, "0", "$0 must between 5 and 15"},  // right after connecting every cell is "0"
        {8, "1", "$11 must between 0 and 0.1"},
        {17, "1000.5", "$26 must between 0 and 1000"},
        {4, "2", "$4 must 0 or 1, 0 for false and 1 for true"},
        {4, " 1", "$4 must 0 or 1, 0 for false and 1 for true"},
        // A "bool" row compares the text only: not-a-number gives its usual message.
        {4, "yes", "$4 must 0 or 1, 0 for false and 1 for true"},
        {20, "fast", "$30 must be a number"},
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
    }
    // Fresh window: every cell "0" fails at "$0" and nothing is accepted.
    WritePlan fresh = planWrite(table, cellsOf(table));
    ASSERT_TRUE(fresh.problem);
    EXPECT_EQ(plainText(*fresh.problem), "$0 must between 5 and 15");
    EXPECT_EQ(fresh.accepted, 0u);
}

TEST(SettingsAnswerParse, ReadsKeyValueLinesOnceOkArrived) {
    struct Case {
        const char* name;
        std::string collected;
        bool complete;
        bool refresh;
        std::vector<std::pair<std::string, std::string>> values;
    };
    const std::vector<Case> cases = {
        {"no ok yet", "$0=10\r\n$1=25\r\n", false, false, {}},
        {"plain", "$0=10\r\n$1=25\r\nok\r\n", true, true, {{"$0", "10"}, {"$1", "25"}}},
        {"ok without line end", "$0=10\r\nok", true, true, {{"$0", "10"}}},
        {"ok but no CRLF: nothing changes", "ok", true, false, {}},
        {"ok but only LF line ends", "$0=10\nok\n", true, false, {}},
        {"unknown keys are kept for the table to ignore", "$32=1\r\n$0=11\r\nok\r\n", true, true,
         {{"$32", "1"}, {"$0", "11"}}},
        {"second = cuts the value", "$0=1=2\r\nok\r\n", true, true, {{"$0", "1"}}},
        {"status and messages are skipped", "<Idle|MPos:0.000,0.000,0.000|FS:0,0>\r\n[MSG:x]\r\n$1=9\r\nok\r\n",
         true, true, {{"$1", "9"}}},
    };
    for (auto& c : cases) {
        SettingsAnswer a = parseSettingsAnswer(c.collected);
        EXPECT_EQ(a.complete, c.complete) << c.name;
        EXPECT_EQ(a.refresh, c.refresh) << c.name;
        EXPECT_EQ(a.values, c.values) << c.name;
    }
}

TEST(SettingsAnswerParse, DuplicatedKeysLaterWinsAndUnknownKeysAreIgnored) {
    SettingsTable table = SettingsTable::standard();
    SettingsAnswer a = parseSettingsAnswer("$0=10\r\n$140=0\r\n$0=12\r\n$100=80.000\r\nok\r\n");
    table.assign(a.values);
    EXPECT_EQ(table.find("$0")->value, "12");
    EXPECT_EQ(table.find("$100")->value, "80.000");
    EXPECT_EQ(table.find("$140"), nullptr);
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
            done = collector.feed(answer.substr(at, size));
            EXPECT_EQ(done.has_value(), fed.find("ok") != std::string::npos) << "chunk " << size;
        }
        ASSERT_TRUE(done) << size;
        EXPECT_FALSE(collector.active());
        EXPECT_EQ(done->values.size(), 4u);
    }
}

TEST(SettingsCollector, ACutShortReadStaysInFrontOfTheNext) {
    SettingsCollector collector;
    collector.setActive(true);
    EXPECT_FALSE(collector.feed("$0=7\r\n$1=3"));
    collector.setActive(false);                  // another send cut the read short
    EXPECT_FALSE(collector.feed("ok\r\n"));      // not collected while inactive
    collector.setActive(true);                   // the next "$$"
    auto done = collector.feed("0\r\n$0=9\r\nok\r\n");
    ASSERT_TRUE(done);
    std::vector<std::pair<std::string, std::string>> expected = {{"$0", "7"}, {"$1", "30"}, {"$0", "9"}};
    EXPECT_EQ(done->values, expected);
    // The collected text was dropped: the next read starts empty.
    collector.setActive(true);
    auto next = collector.feed("$2=1\r\nok\r\n");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->values.size(), 1u);
}

TEST(SettingsCollector, OkFromAnEarlierWriteEndsTheReadBeforeTheSettings) {
    SettingsCollector collector;
    collector.setActive(true);
    auto done = collector.feed("ok\r\n");
    ASSERT_TRUE(done);
    EXPECT_TRUE(done->values.empty());
    EXPECT_FALSE(collector.feed("$0=10\r\n"));
}

}  // namespace
}  // namespace lumaret
