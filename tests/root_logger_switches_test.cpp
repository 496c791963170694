// The root logger's level test and run-time switches: the threshold, the trace switch and the
// private-record switch, and the announcements that each change makes through the shared logger.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "AsyncQueue/AsyncQueue.h"
#include "OperationsFixture.h"
#include "RootLogger/RootLogger.h"
#include "RootLogger/RootLoggerWrapper.h"
#include "RootLoggerQueries.h"
#include "TestSinks.h"

namespace {

using tavrin::RootLogger;
using tavrin::RootLoggerLevel;
using tavrin::RootLoggerWrapper;
using testsupport::OperationsTest;
using testsupport::RecordingSink;
using testsupport::selfRecords;
using Level = RootLoggerLevel::Level;

// Pins the state mLogger has before any setter runs in this test: threshold Trace, trace switch
// off, no sinks registered and an empty default directory.
TEST_F(OperationsTest, FreshLoggerStartsWithTheDocumentedSettings) {
    EXPECT_EQ(mLogger->getLogLevel(), RootLoggerLevel::Trace);
    EXPECT_FALSE(mLogger->getTraceLevel());
    EXPECT_EQ(mLogger->getLoggerCount(), 0u);
    EXPECT_EQ(mLogger->getDefaultDir(), "");
}

// One table row: the three switch values to apply, and an eight-character verdict string with one
// 'T' or 'F' per level.
struct ShouldLogCase {
    Level threshold;
    bool trace;
    bool pii;
    // Expected result for Unknown, Trace, Debug, Info, Warn, Error, Private, Test, in that order.
    const char* expected;
};

// Read across the rows, these rules hold. Trace on passes every level except Private. The Trace
// level itself passes only with trace on. Private needs the pii switch, and then passes when the
// threshold is at or below it or trace is on. Every other level passes when it is at or above the
// threshold. For example, {Warn, off, off} gives "FFFFTTFT": Warn, Error and Test pass, and
// Private fails because pii is off.
TEST_F(OperationsTest, ShouldLogFollowsThresholdTraceAndPrivateSwitches) {
    // Threshold 9 lies above Test, so with trace off nothing passes, not even Test. Threshold -3
    // lies below every named level, so Unknown passes even though Trace, which is gated by the
    // trace switch, does not.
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
    // Each row sets all three switches, so no row depends on the row before it.
    for (const ShouldLogCase& c : cases) {
        mLogger->setTraceLevel(c.trace);
        mLogger->setCanLogPii(c.pii);
        mLogger->setLogLevel(c.threshold);
        // The stored threshold reads back unchanged, also for 9 and -3, which are not named
        // levels.
        EXPECT_EQ(mLogger->getLogLevel(), c.threshold);
        EXPECT_EQ(mLogger->getTraceLevel(), c.trace);
        std::string actual;
        // Walks the integer values from Unknown to Test. Each one appends one character, so
        // position i of the expected string belongs to the i-th value.
        for (int level = RootLoggerLevel::Unknown; level <= RootLoggerLevel::Test; ++level) {
            actual += mLogger->shouldLog(static_cast<Level>(level)) ? 'T' : 'F';
        }
        // The streamed row values name the failing row, because the loop runs every row inside one
        // test.
        EXPECT_EQ(actual, c.expected) << "threshold " << static_cast<int>(c.threshold) << ", trace " << c.trace
                                      << ", pii " << c.pii;
    }

    // Levels outside the named ones are judged by number too.
    mLogger->setTraceLevel(false);
    // Level 8 is above Test, so it passes the Test threshold by number alone.
    mLogger->setLogLevel(RootLoggerLevel::Test);
    EXPECT_TRUE(mLogger->shouldLog(static_cast<Level>(8)));
    mLogger->setLogLevel(RootLoggerLevel::Trace);
    // -1 is below the Trace threshold and fails while trace is off.
    EXPECT_FALSE(mLogger->shouldLog(static_cast<Level>(-1)));
    // With trace on, the same -1 passes, just as trace on lets every named level through except
    // Private.
    mLogger->setTraceLevel(true);
    EXPECT_TRUE(mLogger->shouldLog(static_cast<Level>(-1)));
}

// The switches of the shared logger, whose announcements reach its sinks.
struct AnnouncementCase {
    // Used as the SCOPED_TRACE label, so that a failure names its case.
    const char* name;
    // The start level and start trace value are applied before the mark, so any announcements they
    // cause are not compared.
    Level startLevel;
    bool startTrace;
    // Runs after the mark; only the records it causes are compared with the announcements list.
    std::function<void()> change;
    // Expected announcements: message, level text, line, function.
    std::vector<std::tuple<std::string, std::string, int, std::string>> announcements;
    // For the Unknown cases this checks that the old threshold is kept.
    std::function<bool()> settled;  // the switch holds its new value
};

// Each announcement is judged against the switches as they stood before the change. Warn to Debug
// stays silent because an Info record fails the old Warn threshold. Trace switched on under Info
// stays silent because a Debug record fails Info while trace is still off. Under Error, a change
// is announced only when trace was already on. The expected line and function are compared as
// exact values.
TEST(SwitchAnnouncementTest, AnnouncementIsJudgedBeforeTheChangeAndCarriesItsCallSite) {
    // Returns a fresh predicate for each expected threshold. Each predicate reads the shared
    // logger through the wrapper.
    auto level = [](Level expected) { return [expected] { return RootLoggerWrapper::getLogLevel() == expected; }; };
    // Every threshold change is announced at Info; the level word is the setter's text for the new
    // value.
    const auto levelChange = [](const std::string& text) {
        return std::make_tuple("Setting Log level to " + text, std::string("Info"), 146, std::string("setLogLevel"));
    };
    const auto traceOn = std::make_tuple(std::string("Trace level log enabled"), std::string("Debug"), 160,
                                         std::string("setTraceLevel"));
    const auto piiOn =
        std::make_tuple(std::string("PRIVATE LOGGING ENABLED. This build may record private info in the log file"),
                        std::string("Debug"), 136, std::string("setCanLogPii"));
    // Held only for drain, which waits on the shared logger's queue.
    RootLogger* shared = RootLogger::sharedInstance(nullptr);

    const std::vector<AnnouncementCase> cases = {
        {"raising from Trace to Error",
         RootLoggerLevel::Trace,
         false,
         [] { RootLoggerWrapper::setLogLevel(RootLoggerLevel::Error); },
         {levelChange("Error")},
         level(RootLoggerLevel::Error)},
        {"raising from Debug to Error",
         RootLoggerLevel::Debug,
         false,
         [] { RootLoggerWrapper::setLogLevel(RootLoggerLevel::Error); },
         {levelChange("Error")},
         level(RootLoggerLevel::Error)},
        {"lowering from Warn to Debug: Info fails the old threshold",
         RootLoggerLevel::Warn,
         false,
         [] { RootLoggerWrapper::setLogLevel(RootLoggerLevel::Debug); },
         {},
         level(RootLoggerLevel::Debug)},
        {"Unknown is ignored",
         RootLoggerLevel::Trace,
         false,
         [] { RootLoggerWrapper::setLogLevel(RootLoggerLevel::Unknown); },
         {},
         level(RootLoggerLevel::Trace)},
        {"Unknown is ignored under Warn too",
         RootLoggerLevel::Warn,
         false,
         [] { RootLoggerWrapper::setLogLevel(RootLoggerLevel::Unknown); },
         {},
         level(RootLoggerLevel::Warn)},
        {"a value beyond the levels is stored and named Unknown",
         RootLoggerLevel::Trace,
         false,
         [] { RootLoggerWrapper::setLogLevel(static_cast<Level>(9)); },
         {levelChange("Unknown")},
         level(static_cast<Level>(9))},
        {"a negative value is stored and named Unknown",
         RootLoggerLevel::Trace,
         false,
         [] { RootLoggerWrapper::setLogLevel(static_cast<Level>(-2)); },
         {levelChange("Unknown")},
         level(static_cast<Level>(-2))},
        {"trace already on lets the announcement through",
         RootLoggerLevel::Error,
         true,
         [] { RootLoggerWrapper::setLogLevel(RootLoggerLevel::Warn); },
         {levelChange("Warn")},
         level(RootLoggerLevel::Warn)},
        {"trace switched on",
         RootLoggerLevel::Trace,
         false,
         [] { RootLoggerWrapper::setTraceLevel(true); },
         {traceOn},
         [] { return RootLoggerWrapper::getTraceLevel(); }},
        {"trace switched on above Debug: silent",
         RootLoggerLevel::Info,
         false,
         [] { RootLoggerWrapper::setTraceLevel(true); },
         {},
         [] { return RootLoggerWrapper::getTraceLevel(); }},
        {"trace switched on again while on",
         RootLoggerLevel::Error,
         true,
         [] { RootLoggerWrapper::setTraceLevel(true); },
         {traceOn},
         [] { return RootLoggerWrapper::getTraceLevel(); }},
        {"trace switched off: never announced",
         RootLoggerLevel::Trace,
         true,
         [] { RootLoggerWrapper::setTraceLevel(false); },
         {},
         [] { return !RootLoggerWrapper::getTraceLevel(); }},
        {"private logging switched on",
         RootLoggerLevel::Trace,
         false,
         [] { RootLoggerWrapper::setCanLogPii(true); },
         {piiOn},
         [] { return RootLoggerWrapper::shouldLog(RootLoggerLevel::Private); }},
        {"private logging switched on above Debug: silent",
         RootLoggerLevel::Info,
         false,
         [] { RootLoggerWrapper::setCanLogPii(true); },
         {},
         [] { return RootLoggerWrapper::shouldLog(RootLoggerLevel::Private); }},
        {"private logging switched off: never announced",
         RootLoggerLevel::Trace,
         false,
         [] { RootLoggerWrapper::setCanLogPii(false); },
         {},
         [] { return !RootLoggerWrapper::shouldLog(RootLoggerLevel::Private); }},
    };

    // One sink serves every case. The mark taken per case separates each case's records from those
    // of the cases before it.
    auto sink = std::make_shared<RecordingSink>();
    RootLoggerWrapper::registerLogger(sink);
    for (const AnnouncementCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting point; whatever it announces comes before the mark.
        RootLoggerWrapper::setTraceLevel(false);
        RootLoggerWrapper::setCanLogPii(false);
        RootLoggerWrapper::setLogLevel(c.startLevel);
        // Trace goes last, so the start level is set with trace off and the case's start trace
        // value holds when the change runs.
        RootLoggerWrapper::setTraceLevel(c.startTrace);
        // Without this drain, announcements from the reset could arrive after the mark and be
        // counted as the change's.
        ASSERT_TRUE(testsupport::drain(*shared));
        const std::size_t mark = sink->size();

        c.change();
        EXPECT_TRUE(c.settled());
        // Drains before reading, so the announcements queued by the change have reached the sink.
        ASSERT_TRUE(testsupport::drain(*shared));
        // Keeps the sink's records after the mark, as filtered by selfRecords.
        const auto records = selfRecords(*sink, mark);
        // The sizes must match before indexing, so the loop below stays within both vectors.
        ASSERT_EQ(records.size(), c.announcements.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            const auto& record = records[i].record;
            EXPECT_EQ(record.mMessage, std::get<0>(c.announcements[i]));
            EXPECT_EQ(record.mLevel, std::get<1>(c.announcements[i]));
            EXPECT_EQ(record.mLine, std::get<2>(c.announcements[i]));
            EXPECT_EQ(record.mFunctionName, std::get<3>(c.announcements[i]));
            // Announcements carry no log context.
            EXPECT_EQ(record.mLogContext, "");
        }
    }
    // Unregistering and then draining leaves no sink of this test on the shared logger when the
    // next test starts.
    RootLoggerWrapper::unregisterLogger(sink);
    ASSERT_TRUE(testsupport::drain(*shared));
}

// The announcement is written, and only then does the new Error threshold drop the Info statement;
// the sink sees exactly the announcement followed by "kept".
TEST(SwitchAnnouncementTest, NewThresholdFiltersStatementsAfterItsAnnouncement) {
    auto sink = std::make_shared<RecordingSink>();
    RootLoggerWrapper::registerLogger(sink);
    // Flush returns after the queued work has run, so the registration is done before the
    // threshold change is announced.
    RootLoggerWrapper::flush();
    RootLoggerWrapper::setLogLevel(RootLoggerLevel::Error);
    RootLoggerWrapper::logMessage("dropped", RootLoggerLevel::Info, 1, "t.src", "f", "");
    RootLoggerWrapper::logMessage("kept", RootLoggerLevel::Error, 2, "t.src", "f", "");
    RootLoggerWrapper::flush();
    EXPECT_EQ(sink->messages(), (std::vector<std::string>{"Setting Log level to Error", "kept"}));
}

// With no sink yet registered, the setters still store their values, but their announcements are
// not kept for a later sink.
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
    // A message count of zero shows the announcements were never queued, rather than being queued
    // and then lost.
    EXPECT_EQ(info->messages, 0u) << "the announcements were dropped, not queued";
    EXPECT_EQ(sink->size(), 0u);
}

// The shared logger's threshold and trace switch are set first, so that the checks below can show
// that the other logger's setters left them untouched.
TEST(SwitchAnnouncementTest, SetterOfAnotherLoggerChangesItButAnnouncesToTheSharedOne) {
    RootLoggerWrapper::setTraceLevel(false);
    RootLoggerWrapper::setLogLevel(RootLoggerLevel::Trace);
    auto sharedSink = std::make_shared<RecordingSink>();
    RootLoggerWrapper::registerLogger(sharedSink);
    RootLoggerWrapper::flush();

    RootLogger own(nullptr);
    auto ownSink = std::make_shared<RecordingSink>();
    own.registerLogger(ownSink);
    // Drained so that the own logger's registration has run before its setters are called.
    ASSERT_TRUE(testsupport::drain(own));
    own.setLogLevel(RootLoggerLevel::Warn);
    own.setTraceLevel(true);
    EXPECT_EQ(own.getLogLevel(), RootLoggerLevel::Warn);
    EXPECT_TRUE(own.getTraceLevel());
    EXPECT_EQ(RootLoggerWrapper::getLogLevel(), RootLoggerLevel::Trace);
    EXPECT_FALSE(RootLoggerWrapper::getTraceLevel());

    // Both queues are emptied before counting. The own sink gets nothing, and both announcements
    // land on the shared sink, in call order.
    RootLoggerWrapper::flush();
    ASSERT_TRUE(testsupport::drain(own));
    EXPECT_EQ(ownSink->size(), 0u);
    EXPECT_EQ(sharedSink->messages(),
              (std::vector<std::string>{"Setting Log level to Warn", "Trace level log enabled"}));
}

}  // namespace
