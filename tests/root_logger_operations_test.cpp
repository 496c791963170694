// The root logger's operations besides the statement path: the level test and the run-time
// switches with their announcements, the privacy blocklist, the statistics, flush, clear,
// prepareExit and stop, and what happens to queued tasks of a logger that is destroyed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "AsyncQueue/AsyncQueue.h"
#include "RootLogger/RootLogger.h"
#include "RootLogger/RootLoggerWrapper.h"
#include "RootLoggerQueries.h"
#include "TestSinks.h"

namespace {

using tavrin::LogComponents;
using tavrin::RootLogger;
using tavrin::RootLoggerLevel;
using tavrin::RootLoggerWrapper;
using testsupport::BlockingSink;
using testsupport::Journal;
using testsupport::RecordingSink;
using Level = RootLoggerLevel::Level;
using Count = std::pair<std::string, int>;

// Replacement for each blocklisted occurrence in a delivered message. The tests below also expect
// filterStrings to return exactly this, and nothing else, for any non-empty text whenever the
// blocklist cannot be consulted.
const std::string kMask = "********";
// The file text of the root logger's own statements, as it reaches the sinks.
const std::string kSelfFile = "RootLogger.cpp";

// Takes one snapshot with entries() and scans it from index from. A caller that saved sink->size()
// as a mark before a change therefore sees only the logger's own statements added since. Records
// of other files are skipped, and a from at or past the end yields an empty result.
std::vector<RecordingSink::Entry> selfRecords(const RecordingSink& sink, std::size_t from = 0) {
    std::vector<RecordingSink::Entry> found;
    const auto entries = sink.entries();
    for (std::size_t i = from; i < entries.size(); ++i) {
        if (entries[i].record.mFileName == kSelfFile) {
            found.push_back(entries[i]);
        }
    }
    return found;
}

// Appends "name:message", "name:flush" and "name:shutdown" to a journal shared between sinks, so a
// test with two of these can check how the logger interleaves its calls across them. It also keeps
// the thread that ran shutdown, to compare with the caller of prepareExit.
class JournalSink : public RecordingSink {
public:
    JournalSink(std::string name, std::shared_ptr<Journal> journal) : mName(std::move(name)), mJournal(std::move(journal)) {}
    void beforeLog(const LogComponents& components) override { mJournal->add(mName + ":" + components.mMessage); }
    void beforeFlush() override { mJournal->add(mName + ":flush"); }
    void shutdown() override {
        mShutdownThread = std::this_thread::get_id();
        mJournal->add(mName + ":shutdown");
        // The base call still runs, so shutdowns() counts this call as it would for a plain
        // RecordingSink.
        RecordingSink::shutdown();
    }
    // Stays a default-constructed id, which matches no running thread, until shutdown runs.
    std::thread::id mShutdownThread;

private:
    std::string mName;
    std::shared_ptr<Journal> mJournal;
};

// A logger of the test's own on a queue of the test's own.
class OperationsTest : public ::testing::Test {
protected:
    // Destroys the logger while the fixture still holds the queue, so the queue outlives the
    // logger it was given. A test that already reset mLogger makes the first reset a no-op.
    void TearDown() override {
        mLogger.reset();
        mQueue.reset();
    }

    // Builds a sink of the chosen type from the forwarded arguments, registers it, and drains so
    // the registration has run before the test logs anything. It uses EXPECT rather than ASSERT
    // because gtest's ASSERT cannot be used in a function that returns a value.
    template <typename Sink = RecordingSink, typename... Args>
    std::shared_ptr<Sink> registerSink(Args&&... args) {
        auto sink = std::make_shared<Sink>(std::forward<Args>(args)...);
        mLogger->registerLogger(sink);
        EXPECT_TRUE(testsupport::drain(*mLogger));
        return sink;
    }
    // Passes "f" as the function and an empty context, so only message, level, line and file vary
    // between the tests' records.
    void log(const std::string& message, Level level = RootLoggerLevel::Info, int line = 1,
             const std::string& file = "op.src") {
        mLogger->logMessage(message, level, line, file, "f", "");
    }
    // A query that never answers records a failure through EXPECT_TRUE and hands back an empty
    // list, so the calling test carries on and reports its own mismatches as well.
    std::vector<std::string> blockList() {
        auto items = testsupport::blockListItems(*mLogger);
        EXPECT_TRUE(items);
        return items ? *items : std::vector<std::string>{};
    }
    // Same pattern as blockList: maxEntries is passed on as the limit on the positions and files
    // lists, and a missing answer yields a default LoggingInfo.
    testsupport::LoggingInfo statistics(unsigned long maxEntries) {
        auto info = testsupport::loggingInfo(*mLogger, maxEntries);
        EXPECT_TRUE(info);
        return info ? *info : testsupport::LoggingInfo{};
    }

    // Members are initialized in declaration order, so mQueue must stay above mLogger. If the two
    // were swapped, the logger would be constructed from a still-empty pointer.
    std::shared_ptr<AsyncQueue> mQueue = std::make_shared<AsyncQueue>("Operations", false);
    std::unique_ptr<RootLogger> mLogger = std::make_unique<RootLogger>(mQueue);
};

// ---------------------------------------------------------------------------------------------
// Level test and switches

TEST_F(OperationsTest, FreshLoggerStartsWithTheDocumentedSettings) {
    // The threshold starts at Trace, yet Trace statements still fail shouldLog because the trace
    // switch starts off, as the first table row shows.
    EXPECT_EQ(mLogger->getLogLevel(), RootLoggerLevel::Trace);
    EXPECT_FALSE(mLogger->getTraceLevel());
    EXPECT_EQ(mLogger->getLoggerCount(), 0u);
    EXPECT_EQ(mLogger->getDefaultDir(), "");
}

// One row of the shouldLog table: the three settings to apply, then one expected character per
// level.
struct ShouldLogCase {
    Level threshold;
    bool trace;
    bool pii;
    // Expected result for Unknown, Trace, Debug, Info, Warn, Error, Private, Test, in that order.
    const char* expected;
};

// The rows encode this rule. With trace off, a level passes when its number is at least the
// threshold, except that Trace never passes and Private passes only with the private switch on.
// With trace on, every level passes except Private without that switch. For example, Error/off/on
// gives FFFFFTTT: Error and Test pass by number, and Private, numbered between them, passes
// because the private switch is on.
TEST_F(OperationsTest, ShouldLogFollowsThresholdTraceAndPrivateSwitches) {
    const std::vector<ShouldLogCase> cases = {
        // threshold                    trace  pii    U T D I W E P T
        {RootLoggerLevel::Trace, false, false, "FFTTTTFT"},
        {RootLoggerLevel::Trace, true, false, "TTTTTTFT"},
        {RootLoggerLevel::Trace, false, true, "FFTTTTTT"},
        {RootLoggerLevel::Trace, true, true, "TTTTTTTT"},
        {RootLoggerLevel::Warn, false, false, "FFFFTTFT"},
        {RootLoggerLevel::Error, false, false, "FFFFFTFT"},
        {RootLoggerLevel::Error, true, false, "TTTTTTFT"},
        {RootLoggerLevel::Error, false, true, "FFFFFTTT"},
        {RootLoggerLevel::Test, false, false, "FFFFFFFT"},
        {RootLoggerLevel::Test, false, true, "FFFFFFFT"},
        {RootLoggerLevel::Test, true, true, "TTTTTTTT"},
        // Thresholds outside the named levels are stored and compared as numbers.
        {static_cast<Level>(9), false, true, "FFFFFFFF"},
        {static_cast<Level>(9), true, false, "TTTTTTFT"},
        {static_cast<Level>(-3), false, false, "TFTTTTFT"},
    };
    // The getters are checked as well, so a row fails at once if a setter did not store its value,
    // including for the thresholds outside the named levels.
    for (const ShouldLogCase& c : cases) {
        mLogger->setTraceLevel(c.trace);
        mLogger->setCanLogPii(c.pii);
        mLogger->setLogLevel(c.threshold);
        EXPECT_EQ(mLogger->getLogLevel(), c.threshold);
        EXPECT_EQ(mLogger->getTraceLevel(), c.trace);
        std::string actual;
        // Walks the levels by number from Unknown to Test. Each expected string therefore relies
        // on the enumeration giving these eight levels consecutive values in the order listed.
        for (int level = RootLoggerLevel::Unknown; level <= RootLoggerLevel::Test; ++level) {
            actual += mLogger->shouldLog(static_cast<Level>(level)) ? 'T' : 'F';
        }
        EXPECT_EQ(actual, c.expected) << "threshold " << static_cast<int>(c.threshold) << ", trace " << c.trace
                                      << ", pii " << c.pii;
    }

    // Levels outside the named ones are judged by number too.
    mLogger->setTraceLevel(false);
    // A level numbered above Test passes a Test threshold by number. A level of -1 fails a Trace
    // threshold while trace is off, and passes once trace is on, as every non-Private level does.
    mLogger->setLogLevel(RootLoggerLevel::Test);
    EXPECT_TRUE(mLogger->shouldLog(static_cast<Level>(8)));
    mLogger->setLogLevel(RootLoggerLevel::Trace);
    EXPECT_FALSE(mLogger->shouldLog(static_cast<Level>(-1)));
    mLogger->setTraceLevel(true);
    EXPECT_TRUE(mLogger->shouldLog(static_cast<Level>(-1)));
}

// The switches of the shared logger, whose announcements reach its sinks.
struct AnnouncementCase {
    const char* name;
    Level startLevel;
    bool startTrace;
    // Runs one setter of the shared logger through RootLoggerWrapper; the expected announcements
    // are the ones this call produces.
    std::function<void()> change;
    // Expected announcements: message, level text, line, function.
    std::vector<std::tuple<std::string, std::string, int, std::string>> announcements;
    std::function<bool()> settled;  // the switch holds its new value
};

// Each announcement is judged under the settings in force before the change. Raising the level
// from Trace to Error still announces at Info. Lowering it from Warn to Debug announces nothing,
// because Info fails the old Warn threshold. Switching trace on is announced at Debug only when
// the old settings let Debug through. Switching trace or private logging off is never announced,
// and Unknown leaves the level unchanged without a message.
TEST(SwitchAnnouncementTest, AnnouncementIsJudgedBeforeTheChangeAndCarriesItsCallSite) {
    // level(x) builds a settled check that compares the shared logger's stored level with x.
    auto level = [](Level expected) { return [expected] { return RootLoggerWrapper::getLogLevel() == expected; }; };
    const auto levelChange = [](const std::string& text) {
        return std::make_tuple("Setting Log level to " + text, std::string("Info"), 146, std::string("setLogLevel"));
    };
    const auto traceOn = std::make_tuple(std::string("Trace level log enabled"), std::string("Debug"), 160,
                                         std::string("setTraceLevel"));
    const auto piiOn = std::make_tuple(
        std::string("PRIVATE LOGGING ENABLED. This build may record private info in the log file"),
        std::string("Debug"), 136, std::string("setCanLogPii"));
    // Used only to drain the shared logger between steps, so that every announcement queued so far
    // has reached the sink.
    RootLogger* shared = RootLogger::sharedInstance(nullptr);

    const std::vector<AnnouncementCase> cases = {
        {"raising from Trace to Error", RootLoggerLevel::Trace, false,
         [] { RootLoggerWrapper::setLogLevel(RootLoggerLevel::Error); }, {levelChange("Error")},
         level(RootLoggerLevel::Error)},
        {"raising from Debug to Error", RootLoggerLevel::Debug, false,
         [] { RootLoggerWrapper::setLogLevel(RootLoggerLevel::Error); }, {levelChange("Error")},
         level(RootLoggerLevel::Error)},
        {"lowering from Warn to Debug: Info fails the old threshold", RootLoggerLevel::Warn, false,
         [] { RootLoggerWrapper::setLogLevel(RootLoggerLevel::Debug); }, {}, level(RootLoggerLevel::Debug)},
        {"Unknown is ignored", RootLoggerLevel::Trace, false,
         [] { RootLoggerWrapper::setLogLevel(RootLoggerLevel::Unknown); }, {}, level(RootLoggerLevel::Trace)},
        {"Unknown is ignored under Warn too", RootLoggerLevel::Warn, false,
         [] { RootLoggerWrapper::setLogLevel(RootLoggerLevel::Unknown); }, {}, level(RootLoggerLevel::Warn)},
        {"a value beyond the levels is stored and named Unknown", RootLoggerLevel::Trace, false,
         [] { RootLoggerWrapper::setLogLevel(static_cast<Level>(9)); }, {levelChange("Unknown")},
         level(static_cast<Level>(9))},
        {"a negative value is stored and named Unknown", RootLoggerLevel::Trace, false,
         [] { RootLoggerWrapper::setLogLevel(static_cast<Level>(-2)); }, {levelChange("Unknown")},
         level(static_cast<Level>(-2))},
        {"trace already on lets the announcement through", RootLoggerLevel::Error, true,
         [] { RootLoggerWrapper::setLogLevel(RootLoggerLevel::Warn); }, {levelChange("Warn")},
         level(RootLoggerLevel::Warn)},
        {"trace switched on", RootLoggerLevel::Trace, false, [] { RootLoggerWrapper::setTraceLevel(true); },
         {traceOn}, [] { return RootLoggerWrapper::getTraceLevel(); }},
        {"trace switched on above Debug: silent", RootLoggerLevel::Info, false,
         [] { RootLoggerWrapper::setTraceLevel(true); }, {}, [] { return RootLoggerWrapper::getTraceLevel(); }},
        {"trace switched on again while on", RootLoggerLevel::Error, true,
         [] { RootLoggerWrapper::setTraceLevel(true); }, {traceOn}, [] { return RootLoggerWrapper::getTraceLevel(); }},
        {"trace switched off: never announced", RootLoggerLevel::Trace, true,
         [] { RootLoggerWrapper::setTraceLevel(false); }, {}, [] { return !RootLoggerWrapper::getTraceLevel(); }},
        {"private logging switched on", RootLoggerLevel::Trace, false, [] { RootLoggerWrapper::setCanLogPii(true); },
         {piiOn}, [] { return RootLoggerWrapper::shouldLog(RootLoggerLevel::Private); }},
        {"private logging switched on above Debug: silent", RootLoggerLevel::Info, false,
         [] { RootLoggerWrapper::setCanLogPii(true); }, {},
         [] { return RootLoggerWrapper::shouldLog(RootLoggerLevel::Private); }},
        {"private logging switched off: never announced", RootLoggerLevel::Trace, false,
         [] { RootLoggerWrapper::setCanLogPii(false); }, {},
         [] { return !RootLoggerWrapper::shouldLog(RootLoggerLevel::Private); }},
    };

    // One sink serves every case, and the settings carry over from one case to the next, so each
    // case first rebuilds its own starting point.
    auto sink = std::make_shared<RecordingSink>();
    RootLoggerWrapper::registerLogger(sink);
    for (const AnnouncementCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting point; whatever it announces comes before the mark.
        RootLoggerWrapper::setTraceLevel(false);
        RootLoggerWrapper::setCanLogPii(false);
        RootLoggerWrapper::setLogLevel(c.startLevel);
        RootLoggerWrapper::setTraceLevel(c.startTrace);
        ASSERT_TRUE(testsupport::drain(*shared));
        const std::size_t mark = sink->size();

        c.change();
        // Checked before any drain, so the new value must be stored by the call itself and not by
        // a queued task.
        EXPECT_TRUE(c.settled());
        ASSERT_TRUE(testsupport::drain(*shared));
        // Only the logger's own records after the mark are taken, so earlier announcements and
        // other files cannot be mistaken for this case's. A count mismatch ends the test before
        // any fields are compared.
        const auto records = selfRecords(*sink, mark);
        ASSERT_EQ(records.size(), c.announcements.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            const auto& record = records[i].record;
            EXPECT_EQ(record.mMessage, std::get<0>(c.announcements[i]));
            EXPECT_EQ(record.mLevel, std::get<1>(c.announcements[i]));
            EXPECT_EQ(record.mLine, std::get<2>(c.announcements[i]));
            EXPECT_EQ(record.mFunctionName, std::get<3>(c.announcements[i]));
            // Announcements carry an empty context, whichever setter made them.
            EXPECT_EQ(record.mLogContext, "");
        }
    }
    // Unregistered and drained at the end, so this sink does not stay on the shared logger for the
    // later tests, which register sinks of their own.
    RootLoggerWrapper::unregisterLogger(sink);
    ASSERT_TRUE(testsupport::drain(*shared));
}

// The first flush lets the registration take effect before the level changes. setLogLevel stores
// Error at once, so "dropped" fails the level test at the logMessage call. The announcement made
// just before it was still judged under the old level.
TEST(SwitchAnnouncementTest, NewThresholdFiltersStatementsAfterItsAnnouncement) {
    auto sink = std::make_shared<RecordingSink>();
    RootLoggerWrapper::registerLogger(sink);
    RootLoggerWrapper::flush();
    RootLoggerWrapper::setLogLevel(RootLoggerLevel::Error);
    RootLoggerWrapper::logMessage("dropped", RootLoggerLevel::Info, 1, "t.src", "f", "");
    RootLoggerWrapper::logMessage("kept", RootLoggerLevel::Error, 2, "t.src", "f", "");
    RootLoggerWrapper::flush();
    EXPECT_EQ(sink->messages(), (std::vector<std::string>{"Setting Log level to Error", "kept"}));
}

// The getters report all three new values at once, so storing them does not wait for any sink. The
// flush after registering gives any queued announcement time to arrive before the counts are read.
TEST(SwitchAnnouncementTest, SettersBeforeTheFirstRegistrationStoreSilently) {
    RootLoggerWrapper::setTraceLevel(true);
    RootLoggerWrapper::setCanLogPii(true);
    RootLoggerWrapper::setLogLevel(RootLoggerLevel::Warn);
    EXPECT_TRUE(RootLoggerWrapper::getTraceLevel());
    EXPECT_TRUE(RootLoggerWrapper::shouldLog(RootLoggerLevel::Private));
    EXPECT_EQ(RootLoggerWrapper::getLogLevel(), RootLoggerLevel::Warn);

    auto sink = std::make_shared<RecordingSink>();
    RootLoggerWrapper::registerLogger(sink);
    RootLoggerWrapper::flush();
    const auto info = testsupport::loggingInfo(*RootLogger::sharedInstance(nullptr), 10);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->messages, 0u) << "the announcements were dropped, not queued";
    EXPECT_EQ(sink->size(), 0u);
}

TEST(SwitchAnnouncementTest, SetterOfAnotherLoggerChangesItButAnnouncesToTheSharedOne) {
    // The shared logger is first set to Trace with trace off, a state under which both expected
    // announcements, at Info and at Debug, pass.
    RootLoggerWrapper::setTraceLevel(false);
    RootLoggerWrapper::setLogLevel(RootLoggerLevel::Trace);
    auto sharedSink = std::make_shared<RecordingSink>();
    RootLoggerWrapper::registerLogger(sharedSink);
    RootLoggerWrapper::flush();

    RootLogger own(nullptr);
    auto ownSink = std::make_shared<RecordingSink>();
    own.registerLogger(ownSink);
    ASSERT_TRUE(testsupport::drain(own));
    // These setters change only this logger's settings, as the wrapper getters below show. Their
    // announcements still come out on the shared logger's sink, in call order, and never on
    // ownSink.
    own.setLogLevel(RootLoggerLevel::Warn);
    own.setTraceLevel(true);
    EXPECT_EQ(own.getLogLevel(), RootLoggerLevel::Warn);
    EXPECT_TRUE(own.getTraceLevel());
    EXPECT_EQ(RootLoggerWrapper::getLogLevel(), RootLoggerLevel::Trace);
    EXPECT_FALSE(RootLoggerWrapper::getTraceLevel());

    // Both queues are emptied before checking: flush for the shared logger and drain for this one.
    RootLoggerWrapper::flush();
    ASSERT_TRUE(testsupport::drain(own));
    EXPECT_EQ(ownSink->size(), 0u);
    EXPECT_EQ(sharedSink->messages(),
              (std::vector<std::string>{"Setting Log level to Warn", "Trace level log enabled"}));
}

// ---------------------------------------------------------------------------------------------
// Privacy blocklist

TEST_F(OperationsTest, TooShortStringsAreRefusedWithTheirLengthOnly) {
    // The refused lengths are counted in bytes: the empty text is refused with length 0, and the
    // two-byte escape sequence counts as 2.
    auto sink = registerSink();
    const std::vector<std::pair<std::string, std::size_t>> refused = {
        {"", 0}, {"Q", 1}, {"Q7", 2}, {"\xc3\xa9", 2}};
    for (const auto& [text, length] : refused) {
        mLogger->blockListString(text);
    }
    // "Q7x" is accepted, while every shorter text, including the empty one, is refused.
    mLogger->blockListString("Q7x");  // three bytes is enough
    EXPECT_EQ(blockList(), std::vector<std::string>{"Q7x"});
    // Waits until the four refusals and the one addition have been delivered before reading them.
    ASSERT_TRUE(sink->waitForCount(refused.size() + 1));

    const auto records = selfRecords(*sink);
    ASSERT_EQ(records.size(), refused.size() + 1);
    for (std::size_t i = 0; i < refused.size(); ++i) {
        const auto& record = records[i].record;
        // A refusal reports only the length, so a refused text never appears in a record.
        EXPECT_EQ(record.mMessage, "Attempting to add a string below minimum length to blocklist! Length: " +
                                       std::to_string(refused[i].second));
        EXPECT_EQ(record.mLevel, "Debug");
        EXPECT_EQ(record.mLine, 431);
        EXPECT_EQ(record.mFunctionName, "");
        EXPECT_EQ(record.mLogContext, "");
    }
    const auto& added = records.back().record;
    EXPECT_EQ(added.mMessage, "Adding blocklisted string of length: 3");
    EXPECT_EQ(added.mLevel, "Debug");
    EXPECT_EQ(added.mLine, 441);
    EXPECT_EQ(added.mFunctionName, "");
    EXPECT_EQ(added.mLogContext, "");
    // Checks the whole formatted line of every record, not just the message field, so no blocklist
    // text leaks through any part of it.
    for (const auto& entry : sink->entries()) {
        EXPECT_EQ(entry.line.find("Q7"), std::string::npos) << "a blocklist text reached a record: " << entry.line;
    }
}

// The list keeps one entry per string, longest first. Six calls give five items, because the
// second "alice" is dropped. "abc" and "xyz" have equal length and come back in an order the test
// does not fix, hence the set.
TEST_F(OperationsTest, BlockListKeepsOneEntryPerStringLongestFirst) {
    auto sink = registerSink();
    for (const char* text : {"abc", "abcdef", "alice", "abcd", "xyz", "alice"}) {
        mLogger->blockListString(text);
    }
    const auto items = blockList();
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[0], "abcdef");
    EXPECT_EQ(items[1], "alice");
    EXPECT_EQ(items[2], "abcd");
    EXPECT_EQ((std::set<std::string>{items[3], items[4]}), (std::set<std::string>{"abc", "xyz"}));

    ASSERT_TRUE(testsupport::drain(*mLogger));
    std::vector<std::string> announced;
    for (const auto& entry : selfRecords(*sink)) {
        announced.push_back(entry.record.mMessage);
    }
    // Sorting makes the check about which announcements appear rather than their order. The two of
    // length 3 show that both three-byte additions were announced.
    std::sort(announced.begin(), announced.end());
    EXPECT_EQ(announced, (std::vector<std::string>{
                             "Adding blocklisted string of length: 3", "Adding blocklisted string of length: 3",
                             "Adding blocklisted string of length: 4", "Adding blocklisted string of length: 5",
                             "Adding blocklisted string of length: 6"}))
        << "a duplicate is ignored without a message";
}

// Only the message is masked: the file, function and context that also contain "alice" reach the
// formatted line unchanged, laid out as file:line function:context:message. Matching is
// case-sensitive, and two adjacent occurrences become two masks. Switching on private logging
// leaves masking in force. The newline between two occurrences arrives as a single space.
TEST_F(OperationsTest, OnlyTheMessageIsMaskedAndCaseMatters) {
    auto sink = registerSink();
    mLogger->blockListString("alice");
    mLogger->setCanLogPii(true);  // private logging does not switch masking off
    mLogger->logMessage("login of alice ok", RootLoggerLevel::Info, 7, "alice.src", "alice_fn", "alice");
    mLogger->logMessage("from Alice, alicealice", RootLoggerLevel::Private, 8, "p.src", "f", "");
    mLogger->logMessage("alice\nalice", RootLoggerLevel::Info, 9, "KZR", "f", "");
    ASSERT_TRUE(testsupport::drain(*mLogger));

    // Keeps only the test's three records and drops the logger's own announcement of the addition.
    std::vector<RecordingSink::Entry> records;
    for (const auto& entry : sink->entries()) {
        if (entry.record.mFileName != kSelfFile) {
            records.push_back(entry);
        }
    }
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].record.mMessage, "login of " + kMask + " ok");
    EXPECT_NE(records[0].line.find("alice.src:7 alice_fn:alice:login of " + kMask + " ok"), std::string::npos)
        << records[0].line;
    EXPECT_EQ(records[1].record.mMessage, "from Alice, " + kMask + kMask);
    EXPECT_EQ(records[2].record.mMessage, kMask + " " + kMask);
}

// The blocking sink holds the worker inside "hold", so the record naming both secrets waits in the
// queue. The two additions are requested after that record, yet still take effect before it is
// delivered. Every delivered line is checked, not only the message.
TEST_F(OperationsTest, BlockListingOvertakesRecordsAlreadyQueued) {
    auto sink = registerSink<BlockingSink>();
    log("hold");
    ASSERT_TRUE(sink->waitUntilBlocked());
    log("queued secret-1 and secret-2");
    mLogger->blockListString("secret-1");
    mLogger->blockListString("secret-2");
    sink->release();
    ASSERT_TRUE(sink->waitForMessage("queued"));
    ASSERT_TRUE(testsupport::drain(*mLogger));
    const auto messages = sink->messages();
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[0], "hold");
    EXPECT_EQ(messages[1], "queued " + kMask + " and " + kMask);
    for (const auto& line : sink->lines()) {
        EXPECT_EQ(line.find("secret-"), std::string::npos) << line;
    }
}

// The masking rule written the plain way (leftmost occurrence, then search again from the start),
// for lists without asterisks.
std::string referenceMask(std::string text, const std::vector<std::string>& blockList) {
    // Replaces each entry in turn at its leftmost occurrence, then searches again from the start.
    // The loop ends only because an entry without asterisks cannot match inside the mask. Order
    // matters: with the list ["abc", "ab"], the text "abcab" becomes two masks, while ["ab",
    // "abc"] would leave "********c********".
    for (const std::string& entry : blockList) {
        for (std::size_t position = text.find(entry); position != std::string::npos; position = text.find(entry)) {
            text.replace(position, entry.size(), kMask);
        }
    }
    return text;
}

TEST_F(OperationsTest, RecordsAreMaskedWithTheListAsItStandsWhenTheyRun) {
    auto sink = registerSink();
    // A fixed seed makes every run draw the same words, so a failing round can be reproduced from
    // the round and message given in its failure text.
    std::mt19937 random(8086u);
    auto word = [&random](int low, int high) {
        const int length = std::uniform_int_distribution<int>(low, high)(random);
        std::string result;
        for (int i = 0; i < length; ++i) {
            result += "abc"[std::uniform_int_distribution<int>(0, 2)(random)];
        }
        return result;
    };
    // Entries are 3 to 5 letters over a three-letter alphabet, so they often overlap each other
    // and the messages. Every fifteenth round (14, 29, 44 and 59) clears the list instead of
    // adding to it, so the list is also rebuilt from empty.
    for (int round = 0; round < 60; ++round) {
        if (round % 15 == 14) {
            mLogger->clear();
        } else {
            mLogger->blockListString(word(3, 5));
        }
        const auto items = blockList();  // the order the logger keeps, equal lengths included
        // The mark is taken after the query has answered, so only this round's five records are
        // compared.
        const std::size_t mark = sink->size();
        std::vector<std::string> messages;
        for (int i = 0; i < 5; ++i) {
            // Lengths from 0 to 24 include the empty message and messages shorter than any entry.
            messages.push_back(word(0, 24));
            log(messages.back(), RootLoggerLevel::Info, round, "mask.src");
        }
        ASSERT_TRUE(testsupport::drain(*mLogger));
        std::vector<std::string> delivered;
        const auto entries = sink->entries();
        for (std::size_t i = mark; i < entries.size(); ++i) {
            // The file filter leaves out the logger's own announcements of additions, which arrive
            // at the same sink.
            if (entries[i].record.mFileName == "mask.src") {
                delivered.push_back(entries[i].record.mMessage);
            }
        }
        ASSERT_EQ(delivered.size(), messages.size());
        for (std::size_t i = 0; i < messages.size(); ++i) {
            // The expected text is masked with the list exactly as the logger reported it for this
            // round, including its order among equal lengths. Any difference in the logger's
            // replacement order therefore shows up here.
            ASSERT_EQ(delivered[i], referenceMask(messages[i], items))
                << "round " << round << ", message '" << messages[i] << "'";
        }
    }
}

// An entry containing an asterisk is masked like any other, and "p*ssp*ss" becomes two masks.
// After the clear, "p*ss" is no longer listed and passes through unmasked, while "abc", added
// again, is masked.
TEST_F(OperationsTest, EntryWithAnAsteriskIsMaskedInRecordsToo) {
    auto sink = registerSink();
    mLogger->blockListString("abc");
    mLogger->blockListString("p*ss");
    log("p*ss and abc and p*ssp*ss");
    mLogger->clear();
    ASSERT_TRUE(testsupport::drain(*mLogger));  // an addition posted now would overtake the clear
    mLogger->blockListString("abc");
    log("p*ss and abc");
    ASSERT_TRUE(testsupport::drain(*mLogger));
    std::vector<std::string> messages;
    for (const auto& entry : sink->entries()) {
        if (entry.record.mFileName == "op.src") {
            messages.push_back(entry.record.mMessage);
        }
    }
    EXPECT_EQ(messages, (std::vector<std::string>{kMask + " and " + kMask + " and " + kMask + kMask,
                                                  "p*ss and " + kMask}));
}

// filterStrings answers synchronously yet reflects both additions posted before it. The longer
// "alice.smith" is replaced first, so it becomes one mask rather than a mask followed by ".smith".
// Empty input stays empty, and "Alice" is left alone because matching is case-sensitive.
TEST_F(OperationsTest, CopyingFilterReflectsEveryEarlierBlockListCall) {
    registerSink();
    mLogger->blockListString("alice");
    mLogger->blockListString("alice.smith");
    EXPECT_EQ(mLogger->filterStrings("mail alice.smith, alice"), "mail " + kMask + ", " + kMask);
    EXPECT_EQ(mLogger->filterStrings("from Alice"), "from Alice");
    EXPECT_EQ(mLogger->filterStrings(""), "");

    mLogger->clear();
    EXPECT_EQ(mLogger->filterStrings("mail alice"), "mail alice");
    mLogger->blockListString("bob");
    EXPECT_EQ(mLogger->filterStrings("mail alice, bob"), "mail alice, " + kMask) << "the list is rebuilt after clear";
}

// Sink that filters a text through its logger while the worker is inside log.
class FilteringSink : public RecordingSink {
public:
    explicit FilteringSink(RootLogger* logger) : mLogger(logger) {}
    // Only the "probe" record triggers the call, so registration and any other record leave
    // mResult untouched.
    void beforeLog(const LogComponents& components) override {
        if (components.mMessage == "probe") {
            mResult = mLogger->filterStrings("hi alice");
        }
    }
    std::string mResult;  // written on the worker, read after a drain

private:
    RootLogger* mLogger;
};

// The filter is also called from inside two query callbacks, not only from the sink. All three
// calls must return the partly masked text rather than the bare mask.
TEST_F(OperationsTest, CopyingFilterOnTheWorkerFiltersWithoutWaiting) {
    auto sink = registerSink<FilteringSink>(mLogger.get());
    mLogger->blockListString("alice");

    // A posted request would wait behind the running task until it gave up and masked the whole
    // text; getting the filtered text proves the direct path.
    auto fromBlockList = std::make_shared<std::promise<std::string>>();
    auto fromLoggerInfo = std::make_shared<std::promise<std::string>>();
    auto blockListAnswer = fromBlockList->get_future();
    auto loggerInfoAnswer = fromLoggerInfo->get_future();
    RootLogger* logger = mLogger.get();
    // The callbacks capture the raw logger pointer and the promises by shared pointer, so each
    // promise lives as long as the callback that sets it.
    mLogger->getBlockListItems(
        [logger, fromBlockList](const std::vector<std::string>&) { fromBlockList->set_value(logger->filterStrings("hi alice")); });
    mLogger->getLoggerInfo(
        [logger, fromLoggerInfo](const std::vector<std::string>&) { fromLoggerInfo->set_value(logger->filterStrings("hi alice")); });
    log("probe");
    EXPECT_EQ(testsupport::waitForAnswer(blockListAnswer), "hi " + kMask);
    EXPECT_EQ(testsupport::waitForAnswer(loggerInfoAnswer), "hi " + kMask);
    ASSERT_TRUE(sink->waitForMessage("probe"));
    EXPECT_EQ(sink->mResult, "hi " + kMask);
}

// After stop, the list can no longer be consulted. Any non-empty text comes back as the bare mask,
// and only the empty text comes back unchanged. empty starts as "unset", so a call that never
// assigned it cannot pass for an empty result.
TEST_F(OperationsTest, CopyingFilterOnAStoppedQueueMasksTheWholeText) {
    registerSink();
    mLogger->blockListString("alice");
    ASSERT_TRUE(testsupport::drain(*mLogger));
    mLogger->stop();
    std::string masked;
    std::string plain;
    std::string empty = "unset";
    testsupport::runOnThreadWithin([&] {
        masked = mLogger->filterStrings("hi alice");
        plain = mLogger->filterStrings("nothing to hide");
        empty = mLogger->filterStrings("");
    });
    EXPECT_EQ(masked, kMask);
    EXPECT_EQ(plain, kMask) << "the blocklist cannot be consulted, so nothing is handed back in the clear";
    EXPECT_EQ(empty, "");
}

// With the host queue suspended, the request that filterStrings posts cannot run. The call
// therefore returns the bare mask instead of the filtered text.
TEST(CopyingFilterTest, GivesUpOnAQueueThatDoesNotRunItAndMasksTheWholeText) {
    auto host = std::make_shared<AsyncQueue>("Host", false);
    RootLogger logger(host);
    logger.registerLogger(std::make_shared<RecordingSink>());
    logger.blockListString("alice");
    ASSERT_TRUE(testsupport::drain(logger));

    auto suspended = std::make_shared<std::promise<void>>();
    auto isSuspended = suspended->get_future();
    // The promise is set once the queue has finished its current work and suspended, so waiting on
    // it ensures the filter request is posted to a queue that will not run it.
    host->suspendProcessingWhenFinished([suspended] { suspended->set_value(); });
    ASSERT_EQ(isSuspended.wait_for(testsupport::kWaitLimit), std::future_status::ready);

    std::string result;
    testsupport::runOnThreadWithin([&] { result = logger.filterStrings("hi alice"); });
    EXPECT_EQ(result, kMask);

    // The abandoned request runs after the resume and must find nothing of the caller's gone.
    host->resumeProcessing();
    // After the resume, the drain lets the abandoned request run, and a later filterStrings masks
    // normally again.
    ASSERT_TRUE(testsupport::drain(logger));
    EXPECT_EQ(logger.filterStrings("hi alice"), "hi " + kMask);
}

// ---------------------------------------------------------------------------------------------
// Statistics

TEST_F(OperationsTest, StatisticsStartEmptyAndAnswerOnTheWorker) {
    // The answer carries the thread it was computed on. Matching the queue's thread id shows the
    // statistics are read on the worker.
    registerSink();
    const auto info = statistics(10);
    EXPECT_TRUE(info.positions.empty());
    EXPECT_TRUE(info.files.empty());
    EXPECT_EQ(info.messages, 0u);
    EXPECT_EQ(info.bytes, 0u);
    EXPECT_EQ(info.thread, mQueue->getThreadId());
}

// Paths are cut to their last component, so "a.src" and "/deep/dir/a.src" at 10 share one position
// with count 2, and "a.src" totals 3 records. The limit cuts only the lists: at 1 the busiest
// entry alone, at 0 nothing. messages stays 4 either way, and bytes equals the summed lengths of
// the delivered lines.
TEST_F(OperationsTest, StatisticsReportBusiestFirstCutToTheLimitWithTrueTotals) {
    auto sink = registerSink();
    log("one", RootLoggerLevel::Info, 10, "a.src");
    log("two", RootLoggerLevel::Info, 10, "/deep/dir/a.src");
    log("three", RootLoggerLevel::Info, 20, "a.src");
    log("four", RootLoggerLevel::Info, 5, "b.src");
    ASSERT_TRUE(sink->waitForCount(4));
    std::size_t bytes = 0;
    for (const auto& line : sink->lines()) {
        bytes += line.size();
    }

    const auto one = statistics(1);
    EXPECT_EQ(one.positions, (std::vector<Count>{{"a.src: 10", 2}}));
    EXPECT_EQ(one.files, (std::vector<Count>{{"a.src", 3}}));
    EXPECT_EQ(one.messages, 4u);
    EXPECT_EQ(one.bytes, bytes);

    const auto none = statistics(0);
    EXPECT_TRUE(none.positions.empty());
    EXPECT_TRUE(none.files.empty());
    EXPECT_EQ(none.messages, 4u);
    EXPECT_EQ(none.bytes, bytes);

    const auto all = statistics(100);
    ASSERT_EQ(all.positions.size(), 3u);
    EXPECT_EQ(all.positions[0], (Count{"a.src: 10", 2}));
    // The two single-count positions tie, so their order is not fixed and they are compared as a
    // set.
    EXPECT_EQ((std::set<Count>{all.positions[1], all.positions[2]}),
              (std::set<Count>{{"a.src: 20", 1}, {"b.src: 5", 1}}));
    EXPECT_EQ(all.files, (std::vector<Count>{{"a.src", 3}, {"b.src", 1}}));
    EXPECT_EQ(statistics(2).positions.size(), 2u);
}

// The six statements give "a.src: 10" a count of four even though those runs are not consecutive.
// After the clear, the same statement counts from zero again. A Trace record between two Info runs
// neither adds to nor breaks the count, which goes from 2 to 3.
TEST_F(OperationsTest, CountsOfRepeatedStatementsAreExactAcrossRunsAndClears) {
    auto sink = registerSink();
    for (const auto& [file, line] : std::vector<std::pair<std::string, int>>{
             {"a.src", 10}, {"a.src", 10}, {"a.src", 11}, {"b.src", 10}, {"a.src", 10}, {"a.src", 10}}) {
        log("run", RootLoggerLevel::Info, line, file);
    }
    auto info = statistics(10);
    std::sort(info.positions.begin(), info.positions.end());
    EXPECT_EQ(info.positions, (std::vector<Count>{{"a.src: 10", 4}, {"a.src: 11", 1}, {"b.src: 10", 1}}));
    EXPECT_EQ(info.files, (std::vector<Count>{{"a.src", 5}, {"b.src", 1}}));

    // The same statement again after a clear starts from zero.
    mLogger->clear();
    log("run", RootLoggerLevel::Info, 10, "a.src");
    log("run", RootLoggerLevel::Info, 10, "a.src");
    info = statistics(10);
    EXPECT_EQ(info.positions, (std::vector<Count>{{"a.src: 10", 2}}));
    EXPECT_EQ(info.files, (std::vector<Count>{{"a.src", 2}}));
    EXPECT_EQ(info.messages, 2u);

    // A Trace record between two runs of one statement changes no count.
    mLogger->setTraceLevel(true);
    log("run", RootLoggerLevel::Trace, 10, "a.src");
    log("run", RootLoggerLevel::Info, 10, "a.src");
    info = statistics(10);
    EXPECT_EQ(info.positions, (std::vector<Count>{{"a.src: 10", 3}}));
    EXPECT_EQ(info.messages, 3u);
}

// Each level is logged with its own number as the line, so each counted level gets a position of
// its own. Trace and Private records reach the sink but add no position, message or byte. Unknown,
// Debug, Test and the Info record at -5 are counted, the negative line kept as "neg.src: -5".
TEST_F(OperationsTest, TraceAndPrivateRecordsAreDeliveredButNotCounted) {
    auto sink = registerSink();
    mLogger->setTraceLevel(true);
    mLogger->setCanLogPii(true);
    const std::vector<std::pair<Level, bool>> levels = {
        {RootLoggerLevel::Unknown, true}, {RootLoggerLevel::Trace, false}, {RootLoggerLevel::Debug, true},
        {RootLoggerLevel::Private, false}, {RootLoggerLevel::Test, true},
    };
    std::vector<Count> expected;
    for (const auto& [level, counted] : levels) {
        log("level", level, static_cast<int>(level), "lvl.src");
        if (counted) {
            expected.push_back({"lvl.src: " + std::to_string(static_cast<int>(level)), 1});
        }
    }
    log("negative", RootLoggerLevel::Info, -5, "neg.src");
    expected.push_back({"neg.src: -5", 1});
    // Waits for all six deliveries, Trace and Private included, before querying.
    ASSERT_TRUE(sink->waitForCount(levels.size() + 1));

    auto info = statistics(100);
    std::sort(info.positions.begin(), info.positions.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(info.positions, expected);
    EXPECT_EQ(info.messages, expected.size());
    std::size_t bytes = 0;
    for (const auto& entry : sink->entries()) {
        if (entry.record.mLevel != "Trace" && entry.record.mLevel != "Private") {
            bytes += entry.line.size();
        }
    }
    EXPECT_EQ(info.bytes, bytes);
}

// "ab" is two bytes and is refused, while "abc" is accepted. Each of the two resulting statements
// is counted once under the logger's own file, at its recorded position.
TEST_F(OperationsTest, OwnStatementsAreCountedUnderTheirCallSite) {
    registerSink();
    mLogger->blockListString("abc");
    mLogger->blockListString("ab");
    ASSERT_TRUE(testsupport::drain(*mLogger));
    auto info = statistics(100);
    std::sort(info.positions.begin(), info.positions.end());
    EXPECT_EQ(info.positions, (std::vector<Count>{{"RootLogger.cpp: 431", 1}, {"RootLogger.cpp: 441", 1}}));
    EXPECT_EQ(info.files, (std::vector<Count>{{"RootLogger.cpp", 2}}));
}

// Null callbacks leave the logger working: both records are delivered and counted, and the
// registered sink is still there.
TEST_F(OperationsTest, EmptyCallbacksAreReportedByTheQueueAndChangeNothing) {
    auto sink = registerSink();
    log("before");
    mLogger->getLoggingInfo(5, nullptr);
    mLogger->getLoggerInfo(nullptr);
    mLogger->getBlockListItems(nullptr);
    log("after");
    ASSERT_TRUE(sink->waitForMessage("after"));
    const auto info = statistics(5);
    EXPECT_EQ(info.messages, 2u);
    EXPECT_EQ(mLogger->getLoggerCount(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Flush, clear, prepareExit, stop

TEST_F(OperationsTest, FlushReturnsOnceEverySinkHasFlushedInOrder) {
    // The journal shows each record going to A and then to B, both records before any flush, and
    // the flushes in registration order. flush returns only once both sinks have flushed, because
    // the counts are read right after it.
    auto journal = std::make_shared<Journal>();
    auto a = registerSink<JournalSink>("A", journal);
    auto b = registerSink<JournalSink>("B", journal);
    log("1");
    log("2");
    testsupport::runOnThreadWithin([&] { mLogger->flush(); });
    EXPECT_EQ(a->flushes(), 1);
    EXPECT_EQ(b->flushes(), 1);
    EXPECT_EQ(journal->texts(), (std::vector<std::string>{"A:1", "B:1", "A:2", "B:2", "A:flush", "B:flush"}));
}

// The slow sink blocks only in flush. flush returns regardless, and the sink's own flush is later
// seen to finish, exactly once.
TEST_F(OperationsTest, FlushGivesUpOnASlowSinkWhoseFlushStillCompletes) {
    auto slow = std::make_shared<BlockingSink>();
    slow->mBlockLog = false;
    slow->mBlockFlush = true;
    slow->mBlockLimit = std::chrono::milliseconds(6000);  // longer than flush waits
    mLogger->registerLogger(slow);
    testsupport::runOnThreadWithin([&] { mLogger->flush(); });
    // Only that it returned; the sink is still inside flush or about to leave it.
    EXPECT_TRUE(slow->waitFor([&](const std::vector<RecordingSink::Entry>&) { return slow->flushes() == 1; }));
    EXPECT_EQ(slow->flushes(), 1);
}

// A sink that asks for a flush from inside its own log call, on the worker thread.
class FlushingSink : public RecordingSink {
public:
    FlushingSink(RootLogger* logger, std::shared_ptr<RecordingSink> other)
        : mLogger(logger), mOther(std::move(other)) {}
    // The flush runs on the worker, inside log. Reading the other sink's flush count right after
    // it shows whether that sink was flushed before flush returned.
    void beforeLog(const LogComponents& components) override {
        if (components.mMessage == "flush-me") {
            mLogger->flush();
            mOtherFlushesSeen = mOther->flushes();
        }
    }
    // Starts at -1, so a hook that never ran can be told apart from one that saw no flush.
    std::atomic<int> mOtherFlushesSeen{-1};

private:
    RootLogger* mLogger;
    std::shared_ptr<RecordingSink> mOther;
};

TEST_F(OperationsTest, FlushFromInsideASinkFlushesEverySinkAtOnce) {
    auto other = std::make_shared<RecordingSink>();
    // The flushing sink is registered first, so the other sink has not yet received "flush-me"
    // when the flush happens. Waiting for that message shows the task has moved on past the
    // flushing sink.
    auto flusher = registerSink<FlushingSink>(mLogger.get(), other);
    mLogger->registerLogger(other);
    log("flush-me");
    ASSERT_TRUE(other->waitForMessage("flush-me"));
    EXPECT_EQ(flusher->mOtherFlushesSeen.load(), 1) << "the later sink was flushed before flush returned";
    EXPECT_EQ(flusher->flushes(), 1);
    EXPECT_EQ(other->flushes(), 1);
}

// After stop, flush returns without flushing any sink.
TEST_F(OperationsTest, FlushAfterStopReturnsWithoutCallingSinks) {
    auto sink = registerSink();
    mLogger->stop();
    testsupport::runOnThreadWithin([&] { mLogger->flush(); });
    EXPECT_EQ(sink->flushes(), 0);
}

// clear empties the blocklist and the statistics and calls clear on each sink once. It keeps the
// sinks, the default directory and the threshold. The record queued before it is masked with the
// old list and its count is wiped. The record after it passes unmasked and is the only one
// counted.
TEST_F(OperationsTest, ClearEmptiesBlockListAndStatisticsAndClearsEverySink) {
    auto a = registerSink();
    auto b = registerSink();
    mLogger->setDefaultDir("/var/log/app");
    mLogger->setLogLevel(RootLoggerLevel::Debug);
    mLogger->blockListString("alice");
    ASSERT_TRUE(testsupport::drain(*mLogger));  // its own announcement is counted before the clear
    log("a alice", RootLoggerLevel::Info, 1, "c.src");
    mLogger->clear();
    log("b alice", RootLoggerLevel::Info, 2, "c.src");

    EXPECT_EQ(blockList(), std::vector<std::string>{});
    const auto info = statistics(10);
    EXPECT_EQ(info.positions, (std::vector<Count>{{"c.src: 2", 1}})) << "only the record after the clear";
    EXPECT_EQ(info.messages, 1u);
    EXPECT_EQ(a->clears(), 1);
    EXPECT_EQ(b->clears(), 1);
    EXPECT_EQ(mLogger->getLoggerCount(), 2u);
    EXPECT_EQ(mLogger->getDefaultDir(), "/var/log/app");
    EXPECT_EQ(mLogger->getLogLevel(), RootLoggerLevel::Debug);

    std::vector<std::string> messages;
    for (const auto& entry : a->entries()) {
        if (entry.record.mFileName == "c.src") {
            messages.push_back(entry.record.mMessage);
        }
    }
    EXPECT_EQ(messages, (std::vector<std::string>{"a " + kMask, "b alice"}))
        << "queued before the clear: old list; after: the emptied one";
}

// All 500 records reach both sinks, then the exit message, and then A and B shut down in
// registration order on the thread that called prepareExit. The journal therefore holds 2 × (500 +
// 1) + 2 = 1004 texts. The sinks are released, yet getLoggerCount still reports 2.
TEST_F(OperationsTest, PrepareExitDeliversEverythingQueuedThenShutsDownInOrder) {
    auto journal = std::make_shared<Journal>();
    auto a = registerSink<JournalSink>("A", journal);
    auto b = registerSink<JournalSink>("B", journal);
    constexpr int kRecords = 500;
    for (int i = 0; i < kRecords; ++i) {
        log(std::to_string(i));
    }
    std::thread::id caller;
    testsupport::runOnThreadWithin([&] {
        caller = std::this_thread::get_id();
        mLogger->prepareExit();
    });

    const auto texts = journal->texts();
    ASSERT_EQ(texts.size(), 2u * (kRecords + 1) + 2);
    EXPECT_EQ(texts[texts.size() - 2], "A:shutdown");
    EXPECT_EQ(texts.back(), "B:shutdown");
    for (JournalSink* sink : {a.get(), b.get()}) {
        const auto entries = sink->entries();
        ASSERT_EQ(entries.size(), static_cast<std::size_t>(kRecords + 1));
        for (int i = 0; i < kRecords; ++i) {
            EXPECT_EQ(entries[static_cast<std::size_t>(i)].record.mMessage, std::to_string(i));
        }
        const auto& exiting = entries.back().record;
        EXPECT_EQ(exiting.mMessage, "Exiting. Shutting down logger");
        EXPECT_EQ(exiting.mLevel, "Info");
        EXPECT_EQ(exiting.mFileName, "RootLogger");
        EXPECT_EQ(exiting.mLine, 0);
        EXPECT_EQ(exiting.mFunctionName, "");
        EXPECT_EQ(exiting.mLogContext, "");
        EXPECT_EQ(sink->shutdowns(), 1);
        EXPECT_EQ(sink->mShutdownThread, caller) << "shut down by prepareExit's caller";
        EXPECT_EQ(sink->flushes(), 0) << "prepareExit does not flush";
    }
    EXPECT_EQ(a.use_count(), 1) << "the logger let go of its sinks";
    EXPECT_EQ(b.use_count(), 1);
    EXPECT_EQ(mLogger->getLoggerCount(), 2u);
}

// A sink that ends the logger from inside its own log call, on the worker thread.
class ExitingSink : public RecordingSink {
public:
    explicit ExitingSink(RootLogger* logger) : mLogger(logger) {}
    // Calls prepareExit on the worker from inside log, while the record that triggered it is still
    // being delivered.
    void beforeLog(const LogComponents& components) override {
        if (components.mMessage == "exit-now") {
            mLogger->prepareExit();
        }
    }

private:
    RootLogger* mLogger;
};

// Each sink is shut down exactly once even though prepareExit starts on the worker. "later",
// logged after the exit, reaches neither sink within the 100 ms it is given to arrive.
TEST_F(OperationsTest, PrepareExitFromInsideASinkShutsEverySinkDownOnce) {
    auto exiting = registerSink<ExitingSink>(mLogger.get());
    auto other = registerSink();
    log("exit-now");
    log("after");
    ASSERT_TRUE(other->waitFor([&](const std::vector<RecordingSink::Entry>&) { return other->shutdowns() == 1; }));
    EXPECT_EQ(exiting->shutdowns(), 1);
    EXPECT_EQ(mLogger->getLoggerCount(), 2u);
    // Nothing logged after the exit reaches a sink.
    log("later");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (const auto& sink : {std::static_pointer_cast<RecordingSink>(exiting), other}) {
        for (const auto& message : sink->messages()) {
            EXPECT_NE(message, "later");
        }
    }
    EXPECT_EQ(exiting->shutdowns() + other->shutdowns(), 2);
}

// After prepareExit, statements still pass shouldLog. Logging, clear, flush, a second prepareExit
// and stop all leave the sink untouched, filterStrings returns the bare mask, and a query goes
// unanswered within 200 ms.
TEST_F(OperationsTest, AfterPrepareExitNothingReachesTheSinksAgain) {
    auto sink = registerSink();
    testsupport::runOnThreadWithin([&] { mLogger->prepareExit(); });
    const std::size_t delivered = sink->size();
    EXPECT_TRUE(mLogger->shouldLog(RootLoggerLevel::Info)) << "statements still pass the level test";

    log("lost");
    mLogger->clear();
    std::string filtered;
    testsupport::runOnThreadWithin([&] {
        mLogger->flush();
        filtered = mLogger->filterStrings("anything");
        mLogger->prepareExit();
        mLogger->stop();
    });
    EXPECT_FALSE(testsupport::loggerInfo(*mLogger, std::chrono::milliseconds(200))) << "queries are not answered";
    EXPECT_EQ(sink->size(), delivered);
    EXPECT_EQ(sink->clears(), 0);
    EXPECT_EQ(sink->flushes(), 0);
    EXPECT_EQ(sink->shutdowns(), 1) << "a second prepareExit shuts nothing down again";
    EXPECT_EQ(filtered, kMask);
}

// The exit message is at Info and fails the Error threshold, so nothing is delivered, yet shutdown
// still runs.
TEST_F(OperationsTest, PrepareExitWithInfoFilteredStillShutsDown) {
    auto sink = registerSink();
    mLogger->setLogLevel(RootLoggerLevel::Error);
    testsupport::runOnThreadWithin([&] { mLogger->prepareExit(); });
    EXPECT_EQ(sink->size(), 0u);
    EXPECT_EQ(sink->shutdowns(), 1);
}

class FailingShutdownSink : public RecordingSink {
public:
    // Counts the call first, then throws.
    void shutdown() override {
        RecordingSink::shutdown();
        throw std::runtime_error("shutdown failure");
    }
};

// The exception does not escape prepareExit: the sink registered after the failing one is still
// shut down, and both sinks are released.
TEST_F(OperationsTest, PrepareExitShutsEverySinkDownEvenWhenOneThrows) {
    auto failing = registerSink<FailingShutdownSink>();
    auto after = registerSink();
    testsupport::runOnThreadWithin([&] { EXPECT_NO_THROW(mLogger->prepareExit()); });
    EXPECT_EQ(failing->shutdowns(), 1);
    EXPECT_EQ(after->shutdowns(), 1) << "the sink after the failing one is still shut down";
    EXPECT_EQ(failing.use_count(), 1) << "the logger dropped both sinks";
    EXPECT_EQ(after.use_count(), 1);
}

// The logger holds the only reference to a sink that calls prepareExit from its own log: the sink
// must stay alive until its log returns (AddressSanitizer reports it otherwise).
class SelfExitingSink : public tavrin::ILogger {
public:
    SelfExitingSink(RootLogger& logger, std::shared_ptr<std::atomic<int>> returns, std::shared_ptr<std::atomic<int>> shutdowns)
        : mLogger(logger), mReturns(std::move(returns)), mShutdowns(std::move(shutdowns)) {}
    // Calls prepareExit and then writes a member. That write would touch freed memory if the
    // logger released its last reference to this sink during the call.
    void log(const std::string&, const LogComponents&) override {
        mLogger.prepareExit();
        mReturns->fetch_add(1);  // touches this sink after prepareExit
    }
    void clear() override {}
    void shutdown() override { mShutdowns->fetch_add(1); }
    void flush() override {}
    void getInfo(std::string&) override {}

private:
    RootLogger& mLogger;
    std::shared_ptr<std::atomic<int>> mReturns;
    std::shared_ptr<std::atomic<int>> mShutdowns;
};

TEST_F(OperationsTest, SinkOwnedOnlyByTheLoggerSurvivesItsOwnPrepareExit) {
    auto returns = std::make_shared<std::atomic<int>>(0);
    auto shutdowns = std::make_shared<std::atomic<int>>(0);
    std::weak_ptr<tavrin::ILogger> watched;
    {
        // The block ends the test's only strong reference, leaving the logger as the sole owner;
        // watched only observes.
        auto sink = std::make_shared<SelfExitingSink>(*mLogger, returns, shutdowns);
        watched = sink;
        mLogger->registerLogger(std::move(sink));
    }
    ASSERT_TRUE(testsupport::drain(*mLogger));
    log("goodbye");
    // Polls every millisecond for up to 10 seconds instead of draining.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Two returns: the record, then the shutdown message that prepareExit queued behind it (which
    // still reaches the sink; its second prepareExit finds the queue stopping).
    while ((returns->load() < 2 || shutdowns->load() == 0) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(returns->load(), 2);
    EXPECT_EQ(shutdowns->load(), 1);
    EXPECT_FALSE(watched.expired()) << "kept until the logger goes";
    mLogger.reset();
    EXPECT_TRUE(watched.expired());
}

// With no sink registered, prepareExit and stop change nothing: the queue keeps running, a later
// registration works, and the sink gets neither the exit message nor a shutdown.
TEST_F(OperationsTest, PrepareExitAndStopBeforeAnyRegistrationLeaveTheQueueRunning) {
    testsupport::runOnThreadWithin([&] {
        mLogger->prepareExit();
        mLogger->stop();
    });
    EXPECT_FALSE(mQueue->isStopped());
    auto sink = registerSink();
    log("later");
    ASSERT_TRUE(sink->waitForMessage("later"));
    ASSERT_TRUE(testsupport::drain(*mLogger));
    EXPECT_EQ(sink->messages(), std::vector<std::string>{"later"}) << "the early shutdown message was dropped";
    EXPECT_EQ(sink->shutdowns(), 0);
}

// stop returns only after the 100 queued records are delivered, then stops the queue. A later
// record never arrives and a drain times out after 200 ms. The sink stays registered but is
// neither flushed nor shut down.
TEST_F(OperationsTest, StopDeliversWhatIsQueuedAndCallsNoSink) {
    auto sink = registerSink();
    for (int i = 0; i < 100; ++i) {
        log("before");
    }
    testsupport::runOnThreadWithin([&] { mLogger->stop(); });
    EXPECT_EQ(sink->size(), 100u);
    log("after");
    EXPECT_FALSE(testsupport::drain(*mLogger, std::chrono::milliseconds(200)));
    EXPECT_EQ(sink->size(), 100u);
    EXPECT_EQ(sink->shutdowns(), 0);
    EXPECT_EQ(sink->flushes(), 0);
    EXPECT_EQ(mLogger->getLoggerCount(), 1u);
    EXPECT_TRUE(mQueue->isStopped());
}

// ---------------------------------------------------------------------------------------------
// A logger of the host's own, destroyed while tasks of it are still queued

TEST(LoggerLifetimeTest, TasksLeftOnASharedQueueDoNothingAfterTheLoggerIsGone) {
    // The host queue belongs to the test, so it outlives the logger and runs the logger's leftover
    // tasks after the logger is gone.
    auto host = std::make_shared<AsyncQueue>("Host", false);
    auto logger = std::make_unique<RootLogger>(host);
    auto sink = std::make_shared<RecordingSink>();
    auto other = std::make_shared<RecordingSink>();
    logger->registerLogger(sink);
    ASSERT_TRUE(testsupport::drain(*logger));

    auto suspended = std::make_shared<std::promise<void>>();
    auto isSuspended = suspended->get_future();
    // Suspension is confirmed before anything is queued, so every task below stays pending until
    // after the logger is destroyed.
    host->suspendProcessingWhenFinished([suspended] { suspended->set_value(); });
    ASSERT_EQ(isSuspended.wait_for(testsupport::kWaitLimit), std::future_status::ready);

    std::atomic<int> callbacks{0};
    for (int i = 0; i < 50; ++i) {
        logger->logMessage("queued", RootLoggerLevel::Info, i, "h.src", "f", "");
    }
    logger->blockListString("secret");
    logger->getLoggerInfo([&callbacks](const std::vector<std::string>&) { ++callbacks; });
    logger->getBlockListItems([&callbacks](const std::vector<std::string>&) { ++callbacks; });
    logger->getLoggingInfo(3, [&callbacks](testsupport::Counts, testsupport::Counts, unsigned long, unsigned long) {
        ++callbacks;
    });
    logger->clear();
    logger->registerLogger(other);
    logger->unregisterLogger(sink);
    // A count above 50 shows the queries, the clear and the registration changes were queued as
    // well, not only the 50 records.
    EXPECT_GT(host->pendingTaskCount(), 50u);
    logger.reset();

    host->resumeProcessing();
    auto ran = std::make_shared<std::promise<void>>();
    auto marker = ran->get_future();
    TaskFunction task;
    task = [ran] { ran->set_value(); };
    // The marker is queued at the back after the resume, so once it has run, every task the logger
    // left behind has run too.
    host->enqueueTask("marker", std::move(task), QueuePosition::Back, 0);
    ASSERT_EQ(marker.wait_for(testsupport::kWaitLimit), std::future_status::ready);

    EXPECT_EQ(sink->size(), 0u);
    EXPECT_EQ(other->size(), 0u);
    EXPECT_EQ(callbacks.load(), 0);
    // None of the leftover tasks, whatever its kind, reached a sink or a callback.
    EXPECT_EQ(sink->clears() + sink->shutdowns() + other->clears() + other->shutdowns(), 0);
    EXPECT_EQ(sink.use_count(), 1) << "every task that held the sink is gone";
    EXPECT_EQ(other.use_count(), 1);
}

TEST(LoggerLifetimeTest, TasksDrainedWhenTheLoggerTakesItsQueueAlongDoNothing) {
    // The logger holds the last reference to its queue, as with a queue of its own: destroying the
    // logger destroys the queue, which runs what is left in it (a stopping queue drains even while
    // suspended) after the logger is gone.
    auto queue = std::make_shared<AsyncQueue>("Owned", false);
    // Same setup as the previous test, but the test later drops its own queue reference, leaving
    // the logger as the queue's last owner.
    auto logger = std::make_unique<RootLogger>(queue);
    auto sink = std::make_shared<RecordingSink>();
    logger->registerLogger(sink);
    ASSERT_TRUE(testsupport::drain(*logger));

    auto suspended = std::make_shared<std::promise<void>>();
    auto isSuspended = suspended->get_future();
    queue->suspendProcessingWhenFinished([suspended] { suspended->set_value(); });
    ASSERT_EQ(isSuspended.wait_for(testsupport::kWaitLimit), std::future_status::ready);

    std::atomic<int> callbacks{0};
    for (int i = 0; i < 20; ++i) {
        logger->logMessage("queued", RootLoggerLevel::Info, i, "o.src", "f", "");
    }
    logger->blockListString("secret");
    logger->getLoggerInfo([&callbacks](const std::vector<std::string>&) { ++callbacks; });
    logger->clear();
    logger->unregisterLogger(sink);
    EXPECT_GT(queue->pendingTaskCount(), 20u);
    queue.reset();
    // Resetting the logger here also ends the queue, so the leftover tasks have run by the time
    // the checks below are made.
    testsupport::runOnThreadWithin([&logger] { logger.reset(); });

    EXPECT_EQ(sink->size(), 0u);
    EXPECT_EQ(callbacks.load(), 0);
    EXPECT_EQ(sink->clears() + sink->shutdowns(), 0) << "the destructor calls no sink";
    EXPECT_EQ(sink.use_count(), 1);
}

TEST(LoggerLifetimeTest, QueuedTasksDoNothingOnceTheDestructorWaitsForTheRunningOne) {
    auto logger = std::make_unique<RootLogger>(nullptr);
    auto sink = std::make_shared<BlockingSink>();
    logger->registerLogger(sink);
    ASSERT_TRUE(testsupport::drain(*logger));
    // The blocking sink keeps the worker inside "hold", so the 20 records, the query and the clear
    // queued next are still pending when destruction starts.
    logger->logMessage("hold", RootLoggerLevel::Info, 1, "o.src", "f", "");
    ASSERT_TRUE(sink->waitUntilBlocked());

    // Held by shared pointer, so the lambda's copy stays valid however long the query task
    // outlives this scope.
    auto callbacks = std::make_shared<std::atomic<int>>(0);
    for (int i = 0; i < 20; ++i) {
        logger->logMessage("queued", RootLoggerLevel::Info, i, "o.src", "f", "");
    }
    logger->getLoggerInfo([callbacks](const std::vector<std::string>&) { ++*callbacks; });
    logger->clear();

    // The destructor has to wait for the task inside the sink; release the sink while it waits.
    // Once it has been called, the tasks queued behind that one must not reach the sink.
    auto destroyed = std::make_shared<std::promise<void>>();
    auto isDestroyed = destroyed->get_future();
    // Only the destroyer thread touches logger until the join, which leaves the main thread free
    // to release the sink while the destructor waits.
    std::thread destroyer([&logger, destroyed] {
        logger.reset();
        destroyed->set_value();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let the destructor reach its wait
    sink->release();
    // A destructor that never returns cannot be failed normally, because the destroyer thread
    // would still be running at the join. The test prints a message and aborts after 30 seconds
    // instead.
    const bool finished = isDestroyed.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    if (!finished) {
        std::fprintf(stderr, "the logger's destructor did not return\n");
        std::abort();
    }
    destroyer.join();

    // Only "hold", already inside the sink when destruction began, is delivered. The 20 records,
    // the query and the clear behind it do nothing.
    EXPECT_EQ(sink->messages(), std::vector<std::string>{"hold"});
    EXPECT_EQ(callbacks->load(), 0);
    EXPECT_EQ(sink->clears(), 0);
    EXPECT_EQ(sink->shutdowns(), 0) << "the destructor calls no sink";
}

}  // namespace
