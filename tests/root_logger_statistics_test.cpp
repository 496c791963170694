// The logging statistics: counts per source position and per file, totals, what is not counted,
// and the answers of getLoggingInfo on the worker thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "AsyncQueue/AsyncQueue.h"
#include "OperationsFixture.h"
#include "RootLogger/RootLogger.h"
#include "RootLoggerQueries.h"
#include "TestSinks.h"

namespace {

using tavrin::RootLogger;
using tavrin::RootLoggerLevel;
using testsupport::OperationsTest;
using Level = RootLoggerLevel::Level;
using Count = std::pair<std::string, int>;

TEST_F(OperationsTest, StatisticsStartEmptyAndAnswerOnTheWorker) {
    // Registering a sink opens the logger; the statistics are then queried with a limit of 10.
    registerSink();
    const auto info = statistics(10);
    EXPECT_TRUE(info.positions.empty());
    EXPECT_TRUE(info.files.empty());
    EXPECT_EQ(info.messages, 0u);
    EXPECT_EQ(info.bytes, 0u);
    EXPECT_EQ(info.thread, mQueue->getThreadId());
}

TEST_F(OperationsTest, StatisticsReportBusiestFirstCutToTheLimitWithTrueTotals) {
    auto sink = registerSink();
    log("one", RootLoggerLevel::Info, 10, "a.src");
    log("two", RootLoggerLevel::Info, 10, "/deep/dir/a.src");
    log("three", RootLoggerLevel::Info, 20, "a.src");
    log("four", RootLoggerLevel::Info, 5, "b.src");
    ASSERT_TRUE(sink->waitForCount(4));
    // The byte total is expected to equal the summed length of the lines the sink received.
    std::size_t bytes = 0;
    for (const auto& line : sink->lines()) {
        bytes += line.size();
    }

    // A limit of 1 keeps only the busiest position and the busiest file, while the message and
    // byte totals still cover all four statements.
    const auto one = statistics(1);
    EXPECT_EQ(one.positions, (std::vector<Count>{{"a.src: 10", 2}}));
    EXPECT_EQ(one.files, (std::vector<Count>{{"a.src", 3}}));
    EXPECT_EQ(one.messages, 4u);
    EXPECT_EQ(one.bytes, bytes);

    // A limit of 0 empties both lists but leaves the totals intact.
    const auto none = statistics(0);
    EXPECT_TRUE(none.positions.empty());
    EXPECT_TRUE(none.files.empty());
    EXPECT_EQ(none.messages, 4u);
    EXPECT_EQ(none.bytes, bytes);

    const auto all = statistics(100);
    ASSERT_EQ(all.positions.size(), 3u);
    EXPECT_EQ(all.positions[0], (Count{"a.src: 10", 2}));
    // The two positions counted once are tied, so their order is not fixed and they are compared
    // as a set.
    EXPECT_EQ((std::set<Count>{all.positions[1], all.positions[2]}),
              (std::set<Count>{{"a.src: 20", 1}, {"b.src: 5", 1}}));
    EXPECT_EQ(all.files, (std::vector<Count>{{"a.src", 3}, {"b.src", 1}}));
    EXPECT_EQ(statistics(2).positions.size(), 2u);
}

TEST_F(OperationsTest, CountsOfRepeatedStatementsAreExactAcrossRunsAndClears) {
    auto sink = registerSink();
    for (const auto& [file, line] : std::vector<std::pair<std::string, int>>{
             {"a.src", 10}, {"a.src", 10}, {"a.src", 11}, {"b.src", 10}, {"a.src", 10}, {"a.src", 10}}) {
        log("run", RootLoggerLevel::Info, line, file);
    }
    auto info = statistics(10);
    // Sorting gives a fixed order for comparison; "a.src: 10" occurs four times among the six
    // statements.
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

TEST_F(OperationsTest, TraceAndPrivateRecordsAreDeliveredButNotCounted) {
    auto sink = registerSink();
    mLogger->setTraceLevel(true);
    mLogger->setCanLogPii(true);
    // Each level is paired with whether it is expected to be counted; the line number is the
    // level's integer value, so each level gets its own position.
    const std::vector<std::pair<Level, bool>> levels = {
        {RootLoggerLevel::Unknown, true},  {RootLoggerLevel::Trace, false}, {RootLoggerLevel::Debug, true},
        {RootLoggerLevel::Private, false}, {RootLoggerLevel::Test, true},
    };
    std::vector<Count> expected;
    for (const auto& [level, counted] : levels) {
        log("level", level, static_cast<int>(level), "lvl.src");
        if (counted) {
            expected.push_back({"lvl.src: " + std::to_string(static_cast<int>(level)), 1});
        }
    }
    // A negative line number is kept as it is in the position key.
    log("negative", RootLoggerLevel::Info, -5, "neg.src");
    expected.push_back({"neg.src: -5", 1});
    ASSERT_TRUE(sink->waitForCount(levels.size() + 1));

    auto info = statistics(100);
    std::sort(info.positions.begin(), info.positions.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(info.positions, expected);
    EXPECT_EQ(info.messages, expected.size());
    std::size_t bytes = 0;
    for (const auto& entry : sink->entries()) {
        // Bytes are summed only for the counted levels, matching the rule that Trace and Private
        // records are not counted.
        if (entry.record.mLevel != "Trace" && entry.record.mLevel != "Private") {
            bytes += entry.line.size();
        }
    }
    EXPECT_EQ(info.bytes, bytes);
}

TEST_F(OperationsTest, OwnStatementsAreCountedUnderTheirCallSite) {
    registerSink();
    // The logger's own statements for these two calls are counted under the file "RootLogger.cpp",
    // one at each of two positions.
    mLogger->blockListString("abc");
    mLogger->blockListString("ab");
    ASSERT_TRUE(testsupport::drain(*mLogger));
    auto info = statistics(100);
    std::sort(info.positions.begin(), info.positions.end());
    EXPECT_EQ(info.positions, (std::vector<Count>{{"RootLogger.cpp: 431", 1}, {"RootLogger.cpp: 441", 1}}));
    EXPECT_EQ(info.files, (std::vector<Count>{{"RootLogger.cpp", 2}}));
}

TEST_F(OperationsTest, EmptyCallbacksAreReportedByTheQueueAndChangeNothing) {
    auto sink = registerSink();
    log("before");
    // Empty callbacks leave the statistics and the registry as they were: only the two logged
    // statements are counted, and the sink count stays 1.
    mLogger->getLoggingInfo(5, nullptr);
    mLogger->getLoggerInfo(nullptr);
    mLogger->getBlockListItems(nullptr);
    log("after");
    ASSERT_TRUE(sink->waitForMessage("after"));
    const auto info = statistics(5);
    EXPECT_EQ(info.messages, 2u);
    EXPECT_EQ(mLogger->getLoggerCount(), 1u);
}

}  // namespace
