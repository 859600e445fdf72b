// The board link and the one-line-at-a-time settings write against the simulated
// Grbl board on a real pseudo-terminal.
#include "boardlink/board_link.h"
#include "boardlink/link_answers.h"
#include "boardlink/settings_writer.h"
#include "output/output.h"
#include "serial/serial_error.h"
#include "sim/grbl_sim.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

using namespace std::chrono_literals;

namespace lumaret {
namespace {

// What the reader handed over, shared with the reader thread.
struct Received {
    std::mutex mutex;
    std::condition_variable changed;
    std::string text;
    std::vector<std::string> chunks;

    void add(const std::string& chunk) {
        std::lock_guard lock(mutex);
        text += chunk;
        chunks.push_back(chunk);
        changed.notify_all();
    }
    bool waitFor(const std::string& part, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return text.find(part) != std::string::npos; });
    }
    std::string all() {
        std::lock_guard lock(mutex);
        return text;
    }
};

class LinkTest : public ::testing::Test {
protected:
    void start(sim::GrblSimOptions options = {}) {
        board = std::make_unique<sim::GrblSim>(options);
        // The waiter hears a chunk before the test does, so a test that goes on once it
        // has seen an answer never arms the waiter in time for that same answer.
        link = std::make_unique<BoardLink>([r = received, w = waiter](const std::string& chunk) {
            w->feed(chunk);
            r->add(chunk);
        });
    }
    void TearDown() override {
        if (link) link->disconnect();
        setOutput(nullptr);
    }
    static std::vector<WriteStep> stepsFor(const std::vector<std::pair<std::string, std::string>>& values) {
        std::vector<WriteStep> steps;
        for (auto& [key, value] : values) steps.push_back({key, key + "=" + value + "\n", value});
        return steps;
    }
    // Every setting the board has, with the values it holds.
    static std::vector<std::pair<std::string, std::string>> boardValues() { return sim::GrblSim::defaultSettings(); }
    SendLine sender() {
        return [this](const std::string& line) { return link->sendData(line); };
    }

    std::shared_ptr<Received> received = std::make_shared<Received>();
    std::shared_ptr<AckWaiter> waiter = std::make_shared<AckWaiter>();
    std::unique_ptr<sim::GrblSim> board;
    std::unique_ptr<BoardLink> link;
};

TEST_F(LinkTest, ConnectSendsTheFirstLineAndHandsOverTheAnswer) {
    start();
    link->connect(board->portPath(), "?\n");
    EXPECT_TRUE(link->isOpen());
    ASSERT_TRUE(received->waitFor("ok\r\n"));
    EXPECT_EQ(received->all(), "<Idle|MPos:0.000,0.000,0.000|FS:0,0>\r\nok\r\n");
    EXPECT_EQ(board->received(), std::vector<std::string>{"?"});
}

TEST_F(LinkTest, ReadsAllSettingsFromAnswersCutMidLine) {
    sim::GrblSimOptions options;
    options.chunkSize = 5;
    start(options);
    auto collector = std::make_shared<SettingsCollector>();
    auto done = std::make_shared<std::promise<SettingsAnswer>>();
    link = std::make_unique<BoardLink>([collector, done, r = received](const std::string& chunk) {
        r->add(chunk);
        if (auto answer = collector->feed(chunk).answer) done->set_value(*answer);
    });
    collector->setActive(true);
    link->connect(board->portPath(), "$$\n");
    auto future = done->get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    SettingsAnswer answer = future.get();
    EXPECT_EQ(answer.values.size(), sim::GrblSim::defaultSettings().size());
    SettingsTable table = SettingsTable::standard();
    table.takeBoardAnswer(answer.values);
    EXPECT_EQ(table.find("$11")->value, "0.010");
    EXPECT_EQ(table.find("$132")->value, "200.000");
    EXPECT_FALSE(table.find("$28")->onBoard) << "Grbl 1.1 has no $28";
    ASSERT_NE(table.find("$32"), nullptr);
    EXPECT_TRUE(table.find("$32")->extra);
    std::lock_guard lock(received->mutex);
    bool cutMidLine = false;
    for (auto& chunk : received->chunks) cutMidLine |= chunk.back() != '\n';
    EXPECT_TRUE(cutMidLine) << "the board's pieces should reach the handler as they come";
}

TEST_F(LinkTest, DropsBytesAbove127BothWays) {
    sim::GrblSimOptions options;
    options.highBytes = true;
    start(options);
    link->connect(board->portPath(), "?\n");
    ASSERT_TRUE(received->waitFor("ok\r\n"));
    EXPECT_EQ(received->all(), "<Idle|MPos:0.000,0.000,0.000|FS:0,0>\r\nok\r\n");

    EXPECT_TRUE(link->sendData("$0=1\xc3\xa9" "0\n"));  // "é" goes out as nothing
    ASSERT_TRUE(board->waitForLines(2, 5s));
    EXPECT_EQ(board->received()[1], "$0=10");
    EXPECT_EQ(BoardLink::asciiDecode({0x80, 'o', 0xff, 'k'}), "ok");
    EXPECT_EQ(BoardLink::asciiDecode({0xc3, 0xa9}), "");
}

TEST_F(LinkTest, ConnectFailuresLeaveTheLinkClosed) {
    start();
    // One error family for every connect failure, a missing name included.
    EXPECT_THROW(link->connect("", "?\n"), SerialError);
    EXPECT_FALSE(link->isOpen());
    EXPECT_THROW(link->connect("/dev/lumaret-no-such-port", "?\n"), SerialError);
    EXPECT_FALSE(link->isOpen());
    EXPECT_FALSE(link->sendData("?\n")) << "a closed link sends nothing";
}

TEST_F(LinkTest, DisconnectReleasesAWaitingReaderAndReconnectReadsAgain) {
    start();
    link->connect(board->portPath(), "?\n");
    ASSERT_TRUE(received->waitFor("ok\r\n"));
    // The reader now waits for a byte that never comes; disconnect must not wait for it.
    auto closing = std::async(std::launch::async, [&] { link->disconnect(); });
    ASSERT_EQ(closing.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(link->isOpen());

    link->connect(board->portPath(), "$$\n");
    ASSERT_TRUE(received->waitFor("$132=200.000\r\n"));
    EXPECT_EQ(board->received(), (std::vector<std::string>{"?", "$$"}));
}

TEST_F(LinkTest, HangUpEndsTheReaderWithALineAndTheNextSendFails) {
    auto capture = std::make_shared<CaptureSink>();
    setOutput(capture);
    start();
    link->connect(board->portPath(), "?\n");
    ASSERT_TRUE(received->waitFor("ok\r\n"));
    board->hangUp();
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (capture->text().find(BoardLink::kPortLostLine) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(capture->text(), std::string(BoardLink::kPortLostLine) + "\n");
    EXPECT_TRUE(link->isOpen()) << "the port counts as open until the user disconnects";
    EXPECT_THROW(link->sendData("$$\n"), SerialError);
}

// What a board printed before this connection (a start-up while nobody listened, the
// rest of an answer to an earlier connection) is no answer to what we send now.
TEST_F(LinkTest, ConnectDropsWhatThePortHeldBefore) {
    sim::GrblSimOptions options;
    options.noStoredSettings = true;  // prints error:7, its settings and the banner at power-up
    start(options);
    link->connect(board->portPath(), "?\n");
    ASSERT_TRUE(received->waitFor("ok\r\n"));
    EXPECT_EQ(received->all(), "<Idle|MPos:0.000,0.000,0.000|FS:0,0>\r\nok\r\n");
}

// The owner learns when its reader ends by itself, whatever the cause, and only then.
TEST(LinkEnd, TheReaderEndingForAnyReasonIsReportedWithItsConnection) {
    struct Ended {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::pair<std::uint64_t, std::string>> calls;
        bool waitForCall(std::chrono::milliseconds timeout = 5s) {
            std::unique_lock lock(mutex);
            return changed.wait_for(lock, timeout, [&] { return !calls.empty(); });
        }
    };
    enum class Cause { Unplugged, HandlerThrows, UserDisconnects };
    for (Cause cause : {Cause::Unplugged, Cause::HandlerThrows, Cause::UserDisconnects}) {
        sim::GrblSim board;
        auto ended = std::make_shared<Ended>();
        auto seen = std::make_shared<Received>();
        BoardLink link(
            [seen, cause](const std::string& chunk) {
                seen->add(chunk);
                if (cause == Cause::HandlerThrows) throw std::runtime_error("handler failed");
            },
            [ended](std::uint64_t connection, const std::string& reason) {
                std::lock_guard lock(ended->mutex);
                ended->calls.emplace_back(connection, reason);
                ended->changed.notify_all();
            });
        link.connect(board.portPath(), "?\n");
        const std::uint64_t connection = link.connection();
        EXPECT_NE(connection, 0u);
        ASSERT_TRUE(seen->waitFor("<"));
        if (cause == Cause::Unplugged) board.hangUp();
        if (cause == Cause::UserDisconnects) {
            link.disconnect();
            EXPECT_EQ(link.connection(), 0u);
            EXPECT_FALSE(ended->waitForCall(200ms)) << "a disconnect asked for is not an end to report";
            continue;
        }
        ASSERT_TRUE(ended->waitForCall()) << static_cast<int>(cause);
        std::lock_guard lock(ended->mutex);
        ASSERT_EQ(ended->calls.size(), 1u);
        EXPECT_EQ(ended->calls[0].first, connection);
        EXPECT_FALSE(ended->calls[0].second.empty());
        if (cause == Cause::HandlerThrows) {
            EXPECT_EQ(ended->calls[0].second, "handler failed");
        }
    }
}

TEST_F(LinkTest, AUserDisconnectWritesNoPortLostLine) {
    auto capture = std::make_shared<CaptureSink>();
    setOutput(capture);
    start();
    link->connect(board->portPath(), "?\n");
    ASSERT_TRUE(received->waitFor("ok\r\n"));
    link->disconnect();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(capture->text(), "");
}

TEST_F(LinkTest, WriteSendsEachLineAfterTheBoardAnsweredTheOneBefore) {
    sim::GrblSimOptions options;
    options.storeDelay = 5ms;  // the board drops input while storing
    start(options);
    link->connect(board->portPath(), "?\n");
    ASSERT_TRUE(received->waitFor("ok\r\n"));

    auto values = boardValues();
    values[0].second = "12.5";
    values[2].second = "7";
    auto steps = stepsFor(values);
    WriteOutcome outcome = writeSettings(steps, sender(), *waiter, 3s);
    EXPECT_EQ(outcome.kind, WriteOutcome::Kind::AllOk);
    EXPECT_EQ(outcome.written.size(), steps.size());
    EXPECT_EQ(plainText(describeWriteOutcome(outcome, WriteCheck{true, {}, {}, {}})), "写入成功") << "once read back";

    auto lines = board->received();
    ASSERT_EQ(lines.size(), 1 + steps.size());
    for (std::size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(lines[i + 1] + "\n", steps[i].line);
    EXPECT_EQ(board->droppedBytes(), 0u);
    EXPECT_EQ(board->settings()["$0"], "12") << "a byte setting keeps the whole part";
    EXPECT_EQ(board->settings()["$2"], "7");
}

TEST_F(LinkTest, ABurstOfAllLinesLosesSettingsOnABoardThatStores) {
    // Why the write waits for each answer: the same 34 lines sent at once.
    sim::GrblSimOptions options;
    options.storeDelay = 200ms;
    start(options);
    link->connect(board->portPath(), "?\n");
    ASSERT_TRUE(received->waitFor("ok\r\n"));
    std::string burst;
    for (auto& step : stepsFor(boardValues())) burst += step.line;
    link->sendData(burst);
    ASSERT_TRUE(board->waitForLines(2, 5s));
    std::this_thread::sleep_for(400ms);
    EXPECT_LT(board->received().size(), 1 + boardValues().size());
    EXPECT_GT(board->droppedBytes(), 0u);
}

// Real firmware refuses a key it lacks and soft limits before homing; the write goes on
// and sends each refused line once more at the end.
TEST_F(LinkTest, ARefusalDoesNotStopTheWriteAndTheSecondTryTakesAnOrderedPair) {
    start();
    link->connect(board->portPath(), "?\n");
    ASSERT_TRUE(received->waitFor("ok\r\n"));
    auto steps = stepsFor({{"$0", "10"}, {"$20", "1"}, {"$22", "1"}, {"$28", "1000"}, {"$100", "90"}});
    WriteOutcome outcome = writeSettings(steps, sender(), *waiter, 3s);
    EXPECT_EQ(outcome.kind, WriteOutcome::Kind::Refused);
    ASSERT_EQ(outcome.refused.size(), 1u);
    EXPECT_EQ(outcome.refused[0].key, "$28");
    EXPECT_EQ(outcome.refused[0].error, 3);
    EXPECT_EQ(outcome.written, (std::vector<std::string>{"$0", "$22", "$100", "$20"}));
    std::vector<std::string> sent = {"?", "$0=10", "$20=1", "$22=1", "$28=1000", "$100=90", "$20=1", "$28=1000"};
    EXPECT_EQ(board->received(), sent);
    EXPECT_EQ(board->settings()["$20"], "1");
    EXPECT_EQ(board->settings()["$22"], "1");
    EXPECT_EQ(board->settings()["$100"], "90.000");
    EXPECT_EQ(plainText(describeWriteOutcome(outcome, WriteCheck{})),
              "写入失败：下列参数被控制板拒绝：\n$28 error:3 ('$' command not recognised or not supported)\n其余参数已写入。");
}

TEST_F(LinkTest, ASilentBoardEndsTheWriteAfterTheBoundedWait) {
    sim::GrblSimOptions options;
    options.silent = true;
    start(options);
    link->connect(board->portPath(), "?\n");
    ASSERT_TRUE(board->waitForLines(1, 5s));
    WriteOutcome outcome = writeSettings(stepsFor(boardValues()), sender(), *waiter, 300ms);
    EXPECT_EQ(outcome.kind, WriteOutcome::Kind::NoAnswer);
    EXPECT_EQ(outcome.key, "$0");
    EXPECT_EQ(board->received().size(), 2u);
    EXPECT_EQ(plainText(describeWriteOutcome(outcome, WriteCheck{})), "写入失败：$0 控制板没有应答。\n其后的参数没有发送。");
}

TEST_F(LinkTest, ClosingTheLinkEndsAWriteThatWaitsAtOnce) {
    sim::GrblSimOptions options;
    options.silent = true;
    start(options);
    link->connect(board->portPath(), "?\n");
    auto steps = stepsFor(boardValues());
    auto writing = std::async(std::launch::async, [&] { return writeSettings(steps, sender(), *waiter, 60s); });
    ASSERT_TRUE(board->waitForLines(2, 5s));
    link->disconnect();
    waiter->cancel();
    ASSERT_EQ(writing.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(writing.get().kind, WriteOutcome::Kind::LinkClosed);
}

TEST_F(LinkTest, AHungUpBoardFailsTheSendOfTheNextLine) {
    start();
    link->connect(board->portPath(), "?\n");
    ASSERT_TRUE(received->waitFor("ok\r\n"));
    board->hangUp();
    WriteOutcome outcome = writeSettings(stepsFor(boardValues()), sender(), *waiter, 3s);
    EXPECT_EQ(outcome.kind, WriteOutcome::Kind::SendFailed);
    EXPECT_EQ(outcome.key, "$0");
    EXPECT_EQ(plainText(describeWriteOutcome(outcome, WriteCheck{})),
              "写入失败：连接在写入这个参数时中断： $0\n其后的参数没有发送。");
}

TEST(WriteOutcomeText, NamesEveryRefusedKeyWithItsErrorAndWhatWasNotSent) {
    using Kind = WriteOutcome::Kind;
    struct Case {
        Kind kind;
        std::vector<Refusal> refused;
        std::vector<std::string> written;
        const char* key;
        std::size_t notSent;
        const char* text;
    };
    const std::vector<Case> cases = {
        {Kind::AllOk, {}, {"$0"}, "", 0, "写入成功"},  // (read back and held)
        {Kind::Refused, {{"$28", 3}, {"$20", 10}}, {"$0"}, "", 0,
         "写入失败：下列参数被控制板拒绝：\n$28 error:3 ('$' command not recognised or not supported)"
         "\n$20 error:10 (Soft limits need homing to be enabled)\n其余参数已写入。"},
        {Kind::Refused, {{"$0", 6}}, {}, "", 0,
         "写入失败：下列参数被控制板拒绝：\n$0 error:6 (Step pulse time must be at least 3 microseconds)"},
        {Kind::Refused, {{"$5", 99}, {"$6", -1}}, {}, "", 0, "写入失败：下列参数被控制板拒绝：\n$5 error:99\n$6 error"},
        {Kind::NoAnswer, {}, {}, "$132", 0, "写入失败：$132 控制板没有应答。"},
        {Kind::NoAnswer, {{"$20", 10}}, {"$0"}, "$100", 5,
         "写入失败：$100 控制板没有应答。\n其后的参数没有发送。\n下列参数被控制板拒绝：\n$20 error:10 (Soft limits need "
         "homing to be enabled)"},
        // A write cut off names what the board took and where it stopped.
        {Kind::LinkClosed, {}, {"$0", "$2"}, "$3", 3,
         "写入失败：连接在写入这个参数时中断： $3\n已写入的参数： $0 $2\n其后的参数没有发送。"},
        {Kind::SendFailed, {}, {}, "$3", 0, "写入失败：连接在写入这个参数时中断： $3"},
        {Kind::LinkClosed, {{"$20", 10}}, {"$0"}, "$28", 0,
         "写入失败：连接在写入这个参数时中断： $28\n已写入的参数： $0\n下列参数被控制板拒绝：\n$20 error:10 (Soft "
         "limits need homing to be enabled)"},
    };
    for (auto& c : cases) {
        WriteOutcome outcome;
        outcome.kind = c.kind;
        outcome.refused = c.refused;
        outcome.written = c.written;
        outcome.key = c.key;
        outcome.notSent = c.notSent;
        WriteCheck check;
        check.readBack = true;
        EXPECT_EQ(plainText(describeWriteOutcome(outcome, check)), c.text);
    }
}

// Success is what the board holds afterwards, not the "ok" it gave each line.
TEST(WriteVerify, ComparesEachWrittenSettingWithWhatTheBoardHoldsAsNumbers) {
    const std::vector<WriteStep> steps = {{"$0", "$0=12.5\n", "12.5"},
                                          {"$20", "$20=1\n", "1"},
                                          {"$22", "$22=0\n", "0"},
                                          {"$100", "$100=80\n", "80"},
                                          {"$28", "$28=5\n", "5"},
                                          {"$5", "$5=1\n", "1"}};
    const std::vector<std::string> written = {"$0", "$20", "$22", "$100", "$28"};  // $5 refused
    const std::vector<std::pair<std::string, std::string>> board = {
        {"$0", "12"}, {"$5", "0"}, {"$20", "0"}, {"$22", "0"}, {"$100", "80.000"}};
    const std::vector<Mismatch> mismatches = verifyWrite(steps, written, board);
    ASSERT_EQ(mismatches.size(), 3u);
    EXPECT_EQ(mismatches[0].key, "$0");
    EXPECT_EQ(mismatches[0].holds, "12");
    EXPECT_EQ(mismatches[1].key, "$20");
    EXPECT_EQ(mismatches[1].holds, "0");
    EXPECT_EQ(mismatches[2].key, "$28");
    EXPECT_FALSE(mismatches[2].holds);

    WriteOutcome allOk;
    allOk.written = written;
    WriteCheck check{true, mismatches, {"$28"}, {}};
    EXPECT_FALSE(writeSucceeded(allOk, check));
    EXPECT_EQ(plainText(describeWriteOutcome(allOk, check)),
              "写入失败：\n控制板保存的值与写入的不同：\n$0: 写入 12.5，控制板保存为 12\n$20: 写入 1，控制板保存为 0"
              "\n$28: 写入 5，控制板已没有这个参数\n控制板没有这些参数，没有写入： $28");
    // Without a read-back nothing is confirmed.
    EXPECT_FALSE(writeSucceeded(allOk, WriteCheck{}));
    EXPECT_EQ(plainText(describeWriteOutcome(allOk, WriteCheck{})), "写入失败：写入后无法读回控制板的参数，无法确认。");
    // Held, and a setting the board lacks named beside the success.
    EXPECT_EQ(plainText(describeWriteOutcome(allOk, WriteCheck{true, {}, {"$28"}, {}})),
              "写入成功\n控制板没有这些参数，没有写入： $28");
}

// Grbl prints decimal settings with three decimals: a value written with more is held
// rounded, which is said, not taken for a failure. Whole-number settings compare exactly.
TEST(WriteVerify, ComparesAtThePrecisionTheBoardReportsAndNamesWhatWasRounded) {
    struct Case {
        const char* wrote;
        const char* holds;
        bool mismatch;
        bool rounded;
    };
    const Case cases[] = {
        {"80.1234", "80.123", false, true},
        {"80.1236", "80.124", false, true},
        {"80.1236", "80.123", true, false},   // rounded the other way: not what was written
        {"80.12", "80.120", false, false},    // the same number, nothing lost
        {"0.0004", "0.000", false, true},
        {"12.5", "12", true, false},           // a whole-number setting keeps only the whole part
        {"80", "80.000", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.wrote) + " / " + c.holds);
        const std::vector<WriteStep> steps = {{"$100", std::string("$100=") + c.wrote + "\n", c.wrote}};
        std::vector<Mismatch> rounded;
        const std::vector<Mismatch> mismatches = verifyWrite(steps, {"$100"}, {{"$100", c.holds}}, &rounded);
        EXPECT_EQ(mismatches.size(), c.mismatch ? 1u : 0u);
        ASSERT_EQ(rounded.size(), c.rounded ? 1u : 0u);
        if (c.rounded) {
            EXPECT_EQ(rounded[0].holds, c.holds);
        }
    }
    WriteOutcome allOk;
    allOk.written = {"$100"};
    WriteCheck check;
    check.readBack = true;
    check.rounded = {{"$100", "80.1234", std::string("80.123")}};
    EXPECT_TRUE(writeSucceeded(allOk, check));
    EXPECT_EQ(plainText(describeWriteOutcome(allOk, check)),
              "写入成功\n控制板按它的精度保存了这些值：\n$100: 写入 80.1234，控制板保存为 80.123");
}

TEST(AckWaiterLines, FindsOkAndErrorLinesAcrossChunks) {
    AckWaiter waiter;
    waiter.feed("ok\r\n");  // not armed: ignored
    waiter.arm();
    waiter.feed("[MSG:stored]\r\n<Idle|MPos:0,0,0>\r\ne");
    waiter.feed("rror:");
    waiter.feed("9\r\nok\r\n");
    auto first = waiter.wait(1s);
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->ok);
    EXPECT_EQ(first->error, 9);
    auto second = waiter.wait(1s);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->ok);
    EXPECT_FALSE(waiter.wait(10ms));

    // A line longer than any answer is dropped whole, and the next one is still read.
    waiter.arm();
    waiter.feed(std::string(100000, 'x') + "ok\r\n");
    waiter.feed("error:3\r\n");
    auto after = waiter.wait(1s);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->error, 3);
    EXPECT_FALSE(waiter.wait(10ms));
}

}  // namespace
}  // namespace lumaret
