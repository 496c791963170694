// The message pipeline of the root logger: the level test on the caller's thread, the record built
// there, the one-line layout, the KZR and "AppLifeCycle #" rules, records handed in from outside and
// their completion, delivery on the worker thread and what a failing sink does to it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AsyncQueue/AsyncQueue.h"
#include "RootLogger/RootLogger.h"
#include "RootLogger/RootLoggerWrapper.h"
#include "RootLoggerQueries.h"
#include "TestSinks.h"
#include "utilities/ExternalInputHint.h"
#include "utilities/ThreadUtilities.h"
#include "utilities/TimeUtils.h"

namespace {

using tavrin::LogComponents;
using tavrin::RootLogger;
using tavrin::RootLoggerLevel;
using tavrin::RootLoggerWrapper;
using testsupport::RecordingSink;
using testsupport::ThrowingSink;
using Level = RootLoggerLevel::Level;

// The process id as decimal text, taken once; every expected line puts it between "[" and ":"
// right after the level, and the tests expect records to carry it as mProcessId.
const std::string kPid = std::to_string(getpid());

// The hint is read back per calling thread when a record is built, so it must be set on the thread
// that logs.
void setHint(const std::string& hint) {
    tavrin::external_input::hint::setExternalInputHintId(hint);
}

// A logger of the test's own on a queue of the test's own, so that the worker thread is known.
class PipelineTest : public ::testing::Test {
protected:
    // The hint belongs to this thread and would otherwise leak into the next test run on it; the
    // logger is destroyed before the test drops its own reference to the queue it was built on.
    void TearDown() override {
        setHint(std::string());
        mLogger.reset();
        mQueue.reset();
    }

    // Registers a recording sink and waits for the registration to take effect: statements are
    // only taken once the first registration task has run.
    std::shared_ptr<RecordingSink> registerSink() {
        auto sink = std::make_shared<RecordingSink>();
        mLogger->registerLogger(sink);
        // EXPECT rather than ASSERT because gtest's fatal assertions only compile in functions
        // returning void.
        EXPECT_TRUE(testsupport::drain(*mLogger));
        return sink;
    }

    // The name given here appears in the worker thread's name, "AsyncQueue::Pipeline[doLog]",
    // which a later test checks.
    std::shared_ptr<AsyncQueue> mQueue = std::make_shared<AsyncQueue>("Pipeline", false);
    // Members are initialised in declaration order, so mQueue already exists when the logger is
    // built on it.
    std::unique_ptr<RootLogger> mLogger = std::make_unique<RootLogger>(mQueue);
};

// One statement and what it must become: the tail of the formatted line plus the file name and
// message as stored in the record, which can differ from the input after directories are cut or
// KZR lines are joined.
struct LayoutCase {
    const char* name;
    std::string message;
    Level level;
    int line;
    std::string file;
    std::string function;
    std::string context;
    std::string hint;
    // What follows the time stamp and " <": the level, the ids, then this tail.
    std::string tail;
    std::string recordFile;
    std::string recordMessage;
};

TEST_F(PipelineTest, LineLayoutAndRecordFieldsFollowTheStatement) {
    // Worked KZR case: the file is exactly "KZR", so each "\n" in "one\ntwo\r\nthree\n" becomes a
    // space and "\r" stays, giving "one two\r three ". Only the exact text "AppLifeCycle #" is
    // dropped as a context; a number, another case or a missing "#" keeps it. INT_MIN is written
    // in full as -2147483648.
    const std::vector<LayoutCase> cases = {
        {"plain", "connected", RootLoggerLevel::Info, 12, "alpha.src", "run", "net", "",
         "alpha.src:12 run:net:connected", "alpha.src", "connected"},
        {"directories cut from the file", "m", RootLoggerLevel::Info, 3, "/src/net/alpha.src", "f", "c", "",
         "alpha.src:3 f:c:m", "alpha.src", "m"},
        {"backslash directories cut", "m", RootLoggerLevel::Info, 3, "C:\\src\\beta.src", "f", "c", "",
         "beta.src:3 f:c:m", "beta.src", "m"},
        {"empty fields keep their separators", "", RootLoggerLevel::Debug, 0, "", "", "", "", ":0 ::", "", ""},
        {"negative line", "m", RootLoggerLevel::Warn, -7, "neg.src", "f", "c", "", "neg.src:-7 f:c:m", "neg.src", "m"},
        {"smallest line", "m", RootLoggerLevel::Error, INT_MIN, "min.src", "f", "c", "", "min.src:-2147483648 f:c:m",
         "min.src", "m"},
        {"hint id of the calling thread", "m", RootLoggerLevel::Info, 1, "h.src", "f", "c", "hint-42", "h.src:1 f:c:m",
         "h.src", "m"},
        {"AppLifeCycle context leaves nothing", "started", RootLoggerLevel::Info, 5, "app.src", "run", "AppLifeCycle #",
         "", "app.src:5 run::started", "app.src", "started"},
        {"AppLifeCycle with a number is written", "started", RootLoggerLevel::Info, 5, "app.src", "run",
         "AppLifeCycle #1", "", "app.src:5 run:AppLifeCycle #1:started", "app.src", "started"},
        {"AppLifeCycle in other case is written", "started", RootLoggerLevel::Info, 5, "app.src", "run",
         "applifecycle #", "", "app.src:5 run:applifecycle #:started", "app.src", "started"},
        {"AppLifeCycle without the number sign is written", "started", RootLoggerLevel::Info, 5, "app.src", "run",
         "AppLifeCycle", "", "app.src:5 run:AppLifeCycle:started", "app.src", "started"},
        {"KZR joins lines", "one\ntwo\r\nthree\n", RootLoggerLevel::Info, 9, "KZR", "f", "", "",
         "KZR:9 f::one two\r three ", "KZR", "one two\r three "},
        {"KZR after its directories are cut", "one\ntwo", RootLoggerLevel::Info, 9, "/var/KZR", "f", "", "",
         "KZR:9 f::one two", "KZR", "one two"},
        {"other case of KZR keeps line feeds", "one\ntwo", RootLoggerLevel::Info, 9, "kzr", "f", "", "",
         "kzr:9 f::one\ntwo", "kzr", "one\ntwo"},
        {"KZR with an extension keeps line feeds", "one\ntwo", RootLoggerLevel::Info, 9, "KZR.src", "f", "", "",
         "KZR.src:9 f::one\ntwo", "KZR.src", "one\ntwo"},
        {"separators in the parts are kept", "a:b [c] <d>", RootLoggerLevel::Test, 2, "s.src", "ns::f", "x:y", "",
         "s.src:2 ns::f:x:y:a:b [c] <d>", "s.src", "a:b [c] <d>"},
        {"trace level", "t", RootLoggerLevel::Trace, 1, "t.src", "f", "c", "", "t.src:1 f:c:t", "t.src", "t"},
        {"private level", "p", RootLoggerLevel::Private, 1, "p.src", "f", "c", "", "p.src:1 f:c:p", "p.src", "p"},
    };
    // Trace and PII on, so the Trace and Private cases reach the sink like the others.
    mLogger->setTraceLevel(true);
    mLogger->setCanLogPii(true);
    auto sink = registerSink();
    ASSERT_TRUE(testsupport::drain(*mLogger));

    // Every case is logged from this thread, so every record must carry this one id even though
    // the sinks run on the worker.
    const std::string threadId = ThreadUtilities::getThreadIdHexString();
    for (const LayoutCase& c : cases) {
        // Set right before each statement, because the record takes the hint on the calling thread
        // when logMessage runs, not when the worker delivers it.
        setHint(c.hint);
        mLogger->logMessage(c.message, c.level, c.line, c.file, c.function, c.context);
    }
    // Delivery happens on the worker, so the test waits for all records before reading them.
    ASSERT_TRUE(sink->waitForCount(cases.size()));
    const auto entries = sink->entries();
    ASSERT_EQ(entries.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const LayoutCase& c = cases[i];
        const auto& record = entries[i].record;
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(record.mTime.empty());
        // For the plain case this is "<time> <Info> [<pid>:<tid>][]alpha.src:12
        // run:net:connected": level, process and thread ids, the hint in its own brackets, then
        // file, line, function, context and message.
        EXPECT_EQ(entries[i].line, record.mTime + " <" + RootLoggerLevel::toString(c.level) + "> [" + kPid + ":" +
                                       threadId + "][" + c.hint + "]" + c.tail);
        EXPECT_EQ(record.mLevel, RootLoggerLevel::toString(c.level));
        EXPECT_EQ(record.mThreadId, threadId);
        EXPECT_EQ(record.mProcessId, kPid);
        EXPECT_EQ(record.mExternalInputHintId, c.hint);
        EXPECT_EQ(record.mFileName, c.recordFile);
        EXPECT_EQ(record.mFunctionName, c.function);
        EXPECT_EQ(record.mMessage, c.recordMessage);
        // The AppLifeCycle case proves the split: the line shows "run::started" while the record
        // keeps "AppLifeCycle #".
        EXPECT_EQ(record.mLogContext, c.context) << "the record keeps its context; only the line drops it";
        EXPECT_EQ(record.mLine, c.line);
    }
}

TEST_F(PipelineTest, RecordCarriesTheCallersThreadAndSinksRunOnTheWorker) {
    auto sink = registerSink();
    ASSERT_TRUE(testsupport::drain(*mLogger));
    // Read after the drain, so the worker thread that ran the registration is the one to compare
    // against.
    const std::thread::id worker = mQueue->getThreadId();

    constexpr int kThreads = 3;
    constexpr int kRecords = 20;
    std::vector<std::string> callerIds(kThreads);
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        // Each thread writes only its own slot of callerIds, so no lock is needed; the joins below
        // make the writes visible before they are read.
        threads.emplace_back([this, t, &callerIds] {
            callerIds[static_cast<std::size_t>(t)] = ThreadUtilities::getThreadIdHexString();
            for (int n = 0; n < kRecords; ++n) {
                // The message is the thread's index, so each delivered record can be matched back
                // to the thread that logged it.
                mLogger->logMessage(std::to_string(t), RootLoggerLevel::Info, n, "thread.src", "f", "");
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // 3 threads times 20 records: all 60 must arrive before any entry is checked.
    ASSERT_TRUE(sink->waitForCount(std::size_t{kThreads} * kRecords));
    for (const auto& entry : sink->entries()) {
        const auto t = static_cast<std::size_t>(std::stoi(entry.record.mMessage));
        // The record keeps the id of the thread that logged it, although every sink call below
        // runs on the one worker thread.
        EXPECT_EQ(entry.record.mThreadId, callerIds[t]);
        EXPECT_EQ(entry.thread, worker);
        EXPECT_EQ(entry.threadName, "AsyncQueue::Pipeline[doLog]");
    }
}

// Nothing said before the first sink is registered may be delivered later or counted, whatever its
// level and through either overload.
TEST_F(PipelineTest, StatementsBeforeTheFirstRegistrationAreDroppedAtEveryLevel) {
    mLogger->setTraceLevel(true);
    mLogger->setCanLogPii(true);
    // Walks every level value from Unknown to Test; each value also serves as the line number,
    // only to vary the statements.
    for (int level = RootLoggerLevel::Unknown; level <= RootLoggerLevel::Test; ++level) {
        mLogger->logMessage("early", static_cast<Level>(level), level, "early.src", "f", "");
        LogComponents components;
        components.mLevel = RootLoggerLevel::toString(static_cast<Level>(level));
        components.mMessage = "early";
        // The finished-record overload gets only a level text and a message, and is dropped just
        // the same.
        mLogger->logMessage(components);
    }
    // Drained before registering, so no early task can run after the registration and slip
    // through.
    ASSERT_TRUE(testsupport::drain(*mLogger));

    auto sink = registerSink();
    mLogger->logMessage("after", RootLoggerLevel::Info, 1, "late.src", "f", "");
    ASSERT_TRUE(testsupport::drain(*mLogger));
    EXPECT_EQ(sink->messages(), std::vector<std::string>{"after"});
    const auto info = testsupport::loggingInfo(*mLogger, 10);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->messages, 1u) << "dropped statements are not counted either";
}

TEST_F(PipelineTest, RecordsAreFormattedAndCountedAfterEverySinkHasLeft) {
    auto first = registerSink();
    // Unregistering shuts the sink down exactly once, as checked after the drain.
    mLogger->unregisterLogger(first);
    ASSERT_TRUE(testsupport::drain(*mLogger));
    EXPECT_EQ(first->shutdowns(), 1);

    // With no sink left, the records are still built, formatted and counted.
    mLogger->logMessage("one", RootLoggerLevel::Info, 1, "gone.src", "f", "");
    mLogger->logMessage("two", RootLoggerLevel::Info, 2, "gone.src", "f", "");
    const auto info = testsupport::loggingInfo(*mLogger, 10);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->messages, 2u);
    // Each line: time, " <Info> [", pid, ":", thread id, "][]gone.src:N f::" and the message.
    const std::size_t fixed = std::string(" <Info> [:][]gone.src:1 f::one").size();
    const std::size_t perLine =
        TimeUtils::getCurrentTime().size() + kPid.size() + ThreadUtilities::getThreadIdHexString().size() + fixed;
    EXPECT_EQ(info->bytes, 2 * perLine);

    auto later = registerSink();
    mLogger->logMessage("three", RootLoggerLevel::Info, 3, "gone.src", "f", "");
    ASSERT_TRUE(testsupport::drain(*mLogger));
    // A sink registered later starts empty: records formatted while no sink was present are not
    // replayed to it.
    EXPECT_EQ(later->messages(), std::vector<std::string>{"three"}) << "a new sink gets no earlier record";
    // The unregistered sink received nothing after it left.
    EXPECT_EQ(first->size(), 0u);
}

// A level text and the logger settings, with whether the record must reach the sink and whether it
// must be counted.
struct LevelTextCase {
    std::string levelText;
    Level threshold;
    bool trace;
    bool pii;
    bool delivered;
    bool counted;
};

TEST(FinishedRecordTest, IsJudgedByItsLevelTextAndPassedOnUnchanged) {
    // Level texts match regardless of case, and " info" with its leading space matches none.
    // "trace" needs the trace flag and "private" needs PII, and neither is counted even when
    // delivered. Empty, "verbose" and "Unknown" pass only with trace on and are then counted;
    // "warn" falls below an Error threshold.
    const std::vector<LevelTextCase> cases = {
        {"debug", RootLoggerLevel::Trace, false, false, true, true},
        {"DEBUG", RootLoggerLevel::Trace, false, false, true, true},
        {"Info", RootLoggerLevel::Trace, false, false, true, true},
        {"warn", RootLoggerLevel::Error, false, false, false, false},
        {"eRRoR", RootLoggerLevel::Error, false, false, true, true},
        {"test", RootLoggerLevel::Test, false, false, true, true},
        {"trace", RootLoggerLevel::Trace, false, false, false, false},
        {"TRACE", RootLoggerLevel::Trace, true, false, true, false},
        {"private", RootLoggerLevel::Trace, false, false, false, false},
        {"Private", RootLoggerLevel::Trace, false, true, true, false},
        {"verbose", RootLoggerLevel::Trace, false, false, false, false},
        {"verbose", RootLoggerLevel::Trace, true, false, true, true},
        {"", RootLoggerLevel::Trace, false, false, false, false},
        {"", RootLoggerLevel::Trace, true, false, true, true},
        {" info", RootLoggerLevel::Trace, false, false, false, false},
        {"Unknown", RootLoggerLevel::Trace, false, false, false, false},
        {"Unknown", RootLoggerLevel::Trace, true, false, true, true},
    };
    for (const LevelTextCase& c : cases) {
        SCOPED_TRACE("level text '" + c.levelText + "', trace " + std::to_string(c.trace));
        // A fresh logger for each case, so counts start at zero and no setting carries over from
        // the case before.
        RootLogger logger(nullptr);
        auto sink = std::make_shared<RecordingSink>();
        logger.registerLogger(sink);
        ASSERT_TRUE(testsupport::drain(logger));
        logger.setLogLevel(c.threshold);
        logger.setTraceLevel(c.trace);
        logger.setCanLogPii(c.pii);

        LogComponents components;
        components.mLevel = c.levelText;
        components.mFileName = "dir/a.src";
        components.mFunctionName = "f";
        components.mMessage = "m";
        // Even on this path the "AppLifeCycle #" context is dropped from the line, as the expected
        // "f::m" shows.
        components.mLogContext = "AppLifeCycle #";
        components.mLine = 3;
        logger.logMessage(components);
        const auto info = testsupport::loggingInfo(logger, 10);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->messages, c.counted ? 1u : 0u);
        const auto entries = sink->entries();
        ASSERT_EQ(entries.size(), c.delivered ? 1u : 0u);
        if (c.delivered) {
            // Nothing is completed on this path: no time, thread or process id, directories kept.
            const auto& record = entries[0].record;
            EXPECT_EQ(record.mLevel, c.levelText);
            EXPECT_EQ(record.mTime, "");
            EXPECT_EQ(record.mThreadId, "");
            EXPECT_EQ(record.mFileName, "dir/a.src");
            // The line starts with " <" because the time is empty, and "[:]" because both ids are
            // empty; the directory stays in the file name.
            EXPECT_EQ(entries[0].line, " <" + c.levelText + "> [:][]dir/a.src:3 f::m");
        }
    }
}

// A file name as given and what fillMissingLogComponents must leave of it.
struct FileNameCase {
    std::string file;
    std::string expected;
};

TEST_F(PipelineTest, FillMissingCompletesTheRecordOnTheCallingThread) {
    // Either separator cuts, and the last one wins even when the two are mixed; a name ending in a
    // separator, "/" alone or an empty name leaves an empty file name.
    const std::vector<FileNameCase> files = {
        {"a/b/c.src", "c.src"}, {"a\\b\\c.src", "c.src"},   {"dir/", ""}, {"dir\\", ""}, {"mixed\\dir/x.src", "x.src"},
        {"a/b\\c", "c"},        {"plain.src", "plain.src"}, {"", ""},     {"/", ""},
    };
    for (const FileNameCase& c : files) {
        LogComponents components;
        components.mFileName = c.file;
        EXPECT_EQ(mLogger->fillMissingLogComponents(components).mFileName, c.expected) << "file '" << c.file << "'";
    }

    setHint("hint-7");
    LogComponents empty;
    // An empty record gets a time, this thread's id and this thread's hint, while every other
    // field stays empty or zero.
    const LogComponents filled = mLogger->fillMissingLogComponents(empty);
    EXPECT_FALSE(filled.mTime.empty());
    EXPECT_EQ(filled.mThreadId, ThreadUtilities::getThreadIdHexString());
    EXPECT_EQ(filled.mExternalInputHintId, "hint-7");
    EXPECT_EQ(filled.mLevel, "");
    EXPECT_EQ(filled.mProcessId, "") << "the process id is never filled";
    EXPECT_EQ(filled.mFunctionName, "");
    EXPECT_EQ(filled.mMessage, "");
    EXPECT_EQ(filled.mLogContext, "");
    EXPECT_EQ(filled.mLine, 0);

    LogComponents given;
    given.mTime = "T0";
    given.mLevel = "loud";
    given.mThreadId = "abc";
    given.mProcessId = "17";
    given.mExternalInputHintId = "H1";
    given.mFileName = "kept.src";
    given.mFunctionName = "fn";
    given.mMessage = "msg";
    given.mLogContext = "ctx";
    given.mLine = -4;
    // Fields already set are kept as given, including a negative line and an unknown level text.
    const LogComponents kept = mLogger->fillMissingLogComponents(given);
    EXPECT_EQ(kept.mTime, "T0");
    EXPECT_EQ(kept.mLevel, "loud");
    EXPECT_EQ(kept.mThreadId, "abc");
    EXPECT_EQ(kept.mProcessId, "17");
    EXPECT_EQ(kept.mExternalInputHintId, "H1");
    EXPECT_EQ(kept.mFileName, "kept.src");
    EXPECT_EQ(kept.mFunctionName, "fn");
    EXPECT_EQ(kept.mMessage, "msg");
    EXPECT_EQ(kept.mLogContext, "ctx");
    EXPECT_EQ(kept.mLine, -4);

    // Taken on the calling thread: another thread fills in its own id and hint.
    LogComponents fromOther;
    // Captured by reference; the join completes before fromOther and empty are touched again on
    // this thread.
    std::thread other([&] { fromOther = mLogger->fillMissingLogComponents(empty); });
    other.join();
    EXPECT_NE(fromOther.mThreadId, ThreadUtilities::getThreadIdHexString());
    // The hint was set only on the test thread, so the other thread finds none.
    EXPECT_EQ(fromOther.mExternalInputHintId, "");
}

// The zone part of a time stamp: what follows the fraction of the second.
std::string zoneOf(const std::string& stamp) {
    // The fraction follows the last dot; a stamp without one has no zone part to return.
    const std::size_t fraction = stamp.rfind('.');
    if (fraction == std::string::npos) {
        return std::string();
    }
    // Skips the digits of the fraction. For a stamp ending "00.123+0530" this returns "+0530"; if
    // only digits follow the dot, it returns an empty string.
    const std::size_t zone = stamp.find_first_not_of("0123456789", fraction + 1);
    return zone == std::string::npos ? std::string() : stamp.substr(zone);
}

TEST_F(PipelineTest, LocalTimeSwitchChangesTheTimeOfNewRecords) {
    // A fixed zone half an hour off the hour, so that local and default time stamps differ.
    ::setenv("TZ", "XST-05:30", 1);
    ::tzset();
    // Registered after the zone is set, so both records below are built under it.
    auto sink = registerSink();
    mLogger->logMessage("default", RootLoggerLevel::Info, 1, "t.src", "f", "");
    // The switch falls between the two statements, so the first record keeps the default time
    // stamp and the second gets the local one.
    mLogger->setLogLocalTime();
    mLogger->setLogLocalTime();  // a second call leaves it on
    mLogger->logMessage("local", RootLoggerLevel::Info, 2, "t.src", "f", "");
    ASSERT_TRUE(sink->waitForCount(2));
    const auto entries = sink->entries();
    const std::string utcZone = zoneOf(TimeUtils::getCurrentTime());
    const std::string localZone = zoneOf(TimeUtils::getCurrentLocalTime());
    // Guards the test itself: if both zones printed the same, the checks below would prove
    // nothing.
    ASSERT_NE(utcZone, localZone);
    EXPECT_EQ(zoneOf(entries[0].record.mTime), utcZone) << entries[0].record.mTime;
    EXPECT_EQ(zoneOf(entries[1].record.mTime), localZone) << entries[1].record.mTime;

    LogComponents empty;
    // fillMissingLogComponents follows the same switch as logMessage.
    const std::string filled = mLogger->fillMissingLogComponents(empty).mTime;
    EXPECT_EQ(zoneOf(filled), localZone) << filled;
}

TEST_F(PipelineTest, ThrowingSinkLosesTheRecordForLaterSinksOnly) {
    auto before = registerSink();
    auto thrower = std::make_shared<ThrowingSink>("boom");
    // The throwing sink sits between two recording sinks, so delivery order decides who misses the
    // failed record.
    mLogger->registerLogger(thrower);
    auto after = registerSink();

    mLogger->logMessage("ok-1", RootLoggerLevel::Info, 1, "s.src", "f", "");
    mLogger->logMessage("boom", RootLoggerLevel::Info, 2, "s.src", "f", "");
    mLogger->logMessage("ok-2", RootLoggerLevel::Info, 3, "s.src", "f", "");
    const auto info = testsupport::loggingInfo(*mLogger, 10);
    ASSERT_TRUE(info);
    // A sink registered before the thrower sees all three records, "boom" included.
    EXPECT_EQ(before->messages(), (std::vector<std::string>{"ok-1", "boom", "ok-2"}));
    // The thrower does not keep the record it threw on; one throw stops delivery of that record
    // only, and "ok-2" reaches every sink again.
    EXPECT_EQ(thrower->messages(), (std::vector<std::string>{"ok-1", "ok-2"}));
    EXPECT_EQ(after->messages(), (std::vector<std::string>{"ok-1", "ok-2"}));
    EXPECT_EQ(thrower->thrown(), 1);
    EXPECT_EQ(info->messages, 2u) << "the failed record is not counted";
}

TEST_F(PipelineTest, DoLogPostsWithoutTestingLevelOrRegistration) {
    // doLog is the posting half only: the level and the first-registration rule are logMessage's.
    LogComponents components = mLogger->prepareLogComponents("direct", RootLoggerLevel::Trace, 4, "d/x.src", "f", "");
    EXPECT_EQ(components.mFileName, "x.src");
    EXPECT_EQ(components.mLevel, "Trace");
    // The level passed to doLog is what counting goes by, not the level text inside the record.
    mLogger->doLog(components, RootLoggerLevel::Trace);
    mLogger->doLog(components, RootLoggerLevel::Info);
    const auto info = testsupport::loggingInfo(*mLogger, 10);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->messages, 1u) << "both ran; only the one posted as Info is counted";
    ASSERT_EQ(info->positions.size(), 1u);
    // Positions are keyed by the file name, a colon, a space and the line, each with its count.
    EXPECT_EQ(info->positions[0], (std::pair<std::string, int>{"x.src: 4", 1}));
}

TEST_F(PipelineTest, ConfigThreadingMovesLaterRecordsToTheNewQueue) {
    // The blocking sink holds the old worker on the first record until release, so the later
    // records for the old queue pile up behind it.
    auto sink = std::make_shared<testsupport::BlockingSink>();
    mLogger->registerLogger(sink);
    ASSERT_TRUE(testsupport::drain(*mLogger));
    mLogger->logMessage("hold", RootLoggerLevel::Info, 0, "q.src", "f", "");
    ASSERT_TRUE(sink->waitUntilBlocked());
    // 30 records queued on the old queue behind the held one.
    for (int i = 1; i <= 30; ++i) {
        mLogger->logMessage("old", RootLoggerLevel::Info, i, "q.src", "f", "");
    }

    // The old queue is still busy with this logger's records while the new one starts on the
    // later ones; the logger's state must still be touched by one task at a time.
    auto next = std::make_shared<AsyncQueue>("Next", false);
    // From here on, statements are posted to the new queue while the old one still holds 31
    // records.
    mLogger->configThreading(next);
    for (int i = 31; i <= 60; ++i) {
        mLogger->logMessage("new", RootLoggerLevel::Info, i, "q.src", "f", "");
    }
    sink->release();
    // 1 held record plus 30 old plus 30 new.
    ASSERT_TRUE(sink->waitForCount(61));

    std::vector<int> oldLines;
    std::vector<int> newLines;
    for (const auto& entry : sink->entries()) {
        if (entry.record.mMessage == "new") {
            newLines.push_back(entry.record.mLine);
            // Each record is delivered on the thread of the queue current when it was logged.
            EXPECT_EQ(entry.thread, next->getThreadId());
        } else {
            oldLines.push_back(entry.record.mLine);
            EXPECT_EQ(entry.thread, mQueue->getThreadId());
        }
    }
    ASSERT_EQ(oldLines.size(), 31u);
    ASSERT_EQ(newLines.size(), 30u);
    // Each queue keeps its own order; nothing is checked about the order between the two queues.
    EXPECT_TRUE(std::is_sorted(oldLines.begin(), oldLines.end()));
    EXPECT_TRUE(std::is_sorted(newLines.begin(), newLines.end()));
    const auto info = testsupport::loggingInfo(*mLogger, 0);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->messages, 61u);

    // An empty queue is refused; the logger keeps the new one.
    mLogger->configThreading(nullptr);
    mLogger->logMessage("kept", RootLoggerLevel::Info, 61, "q.src", "f", "");
    // Waits for this record alone, since it is the last one sent.
    ASSERT_TRUE(sink->waitForMessage("kept"));
    EXPECT_EQ(sink->entries().back().thread, next->getThreadId());
}

// The shared logger, whose queue reports the failures of its own tasks back into it.
TEST(SharedPipelineTest, SinkThrowingOnEveryRecordGetsEachFailureReportedOnce) {
    auto queue = std::make_shared<AsyncQueue>("RootLogger", false);
    // The shared logger is given this queue, whose name appears in the failure reports checked
    // below.
    RootLoggerWrapper::sharedInstance(queue);
    auto recorder = std::make_shared<RecordingSink>();
    auto thrower = std::make_shared<ThrowingSink>();
    RootLoggerWrapper::registerLogger(recorder);
    RootLoggerWrapper::registerLogger(thrower);
    RootLoggerWrapper::flush();

    // Failure reports are recognised by this fixed prefix, which includes the queue name.
    const std::string reportPrefix = "AsyncQueue[RootLogger] Encountered an exception while running a task: ";
    auto reports = [&] {
        std::vector<LogComponents> found;
        for (const auto& entry : recorder->entries()) {
            if (entry.record.mMessage.rfind(reportPrefix, 0) == 0) {
                found.push_back(entry.record);
            }
        }
        return found;
    };

    RootLoggerWrapper::logMessage("first", RootLoggerLevel::Info, 1, "t.src", "f", "");
    // The thrower fails on "first"; the queue reports that failure as a record of the logger's
    // own, which the recorder receives before the thrower.
    ASSERT_TRUE(recorder->waitForMessage(reportPrefix));
    // A failure report that fails in its turn is not reported again; give a loop time to show.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    RootLoggerWrapper::flush();
    auto found = reports();
    // Exactly one report, although the thrower also failed on the report itself.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].mLevel, "Error");
    EXPECT_NE(found[0].mMessage.find("sink failure"), std::string::npos);
    // Two throws: one on the record and one on its report.
    EXPECT_EQ(thrower->thrown(), 2) << "the record and its report";
    EXPECT_EQ(queue->pendingTaskCount(), 0u);

    // A second record repeats the same cycle, bringing the totals to two reports and four throws.
    RootLoggerWrapper::logMessage("second", RootLoggerLevel::Info, 2, "t.src", "f", "");
    // Counts reports over all entries so far, so it is satisfied once the second report arrives.
    ASSERT_TRUE(recorder->waitFor([&](const std::vector<RecordingSink::Entry>& entries) {
        int count = 0;
        for (const auto& entry : entries) {
            count += entry.record.mMessage.rfind(reportPrefix, 0) == 0 ? 1 : 0;
        }
        return count >= 2;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    RootLoggerWrapper::flush();
    EXPECT_EQ(reports().size(), 2u);
    EXPECT_EQ(thrower->thrown(), 4);
    // Nothing more happens once the reports are out: no task waits and the sink is not called again.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // No task is left waiting and no further sink call happens, so the failures did not feed each
    // other.
    EXPECT_EQ(queue->pendingTaskCount(), 0u);
    EXPECT_EQ(thrower->thrown(), 4);
}

}  // namespace
