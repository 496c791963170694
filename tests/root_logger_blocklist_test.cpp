// The privacy blocklist: which strings are taken, the order the logger keeps them in, masking of
// every record's message (also records already queued), and the copying filterStrings.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "AsyncQueue/AsyncQueue.h"
#include "MaskingRules.h"
#include "OperationsFixture.h"
#include "RootLogger/RootLogger.h"
#include "RootLoggerQueries.h"
#include "TestSinks.h"

namespace {

using tavrin::LogComponents;
using tavrin::RootLogger;
using tavrin::RootLoggerLevel;
using testsupport::BlockingSink;
using testsupport::kMask;
using testsupport::kSelfFile;
using testsupport::OperationsTest;
using testsupport::RecordingSink;
using testsupport::referenceMask;
using testsupport::selfRecords;
using Level = RootLoggerLevel::Level;

// Strings under three bytes are refused. The check counts bytes, so the two-byte "\xc3\xa9" is
// refused although it is a single UTF-8 character. Each refusal and the one addition yield a Debug
// record that carries only the length.
TEST_F(OperationsTest, TooShortStringsAreRefusedWithTheirLengthOnly) {
    auto sink = registerSink();
    const std::vector<std::pair<std::string, std::size_t>> refused = {{"", 0}, {"Q", 1}, {"Q7", 2}, {"\xc3\xa9", 2}};
    for (const auto& [text, length] : refused) {
        mLogger->blockListString(text);
    }
    mLogger->blockListString("Q7x");  // three bytes is enough
    EXPECT_EQ(blockList(), std::vector<std::string>{"Q7x"});
    // Four refusals plus one addition make the five records waited for.
    ASSERT_TRUE(sink->waitForCount(refused.size() + 1));

    const auto records = selfRecords(*sink);
    ASSERT_EQ(records.size(), refused.size() + 1);
    // The refusal records arrive in call order and are matched one by one with refused, so the
    // i-th record must name the i-th length.
    for (std::size_t i = 0; i < refused.size(); ++i) {
        const auto& record = records[i].record;
        EXPECT_EQ(record.mMessage, "Attempting to add a string below minimum length to blocklist! Length: " +
                                       std::to_string(refused[i].second));
        EXPECT_EQ(record.mLevel, "Debug");
        // The logger's own records carry this fixed line and leave function name and context
        // empty.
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
    // Searching for "Q7" covers both the refused "Q7" and the accepted "Q7x" on every formatted
    // line the sink received.
    for (const auto& entry : sink->entries()) {
        EXPECT_EQ(entry.line.find("Q7"), std::string::npos) << "a blocklist text reached a record: " << entry.line;
    }
}

// Six additions with "alice" twice leave five entries, ordered by descending length. "abc" and
// "xyz" have equal length, and the set comparison accepts either order between them.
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
    // The announcements are sorted before the comparison, because only their content is asserted,
    // not their order.
    std::sort(announced.begin(), announced.end());
    EXPECT_EQ(announced, (std::vector<std::string>{
                             "Adding blocklisted string of length: 3", "Adding blocklisted string of length: 3",
                             "Adding blocklisted string of length: 4", "Adding blocklisted string of length: 5",
                             "Adding blocklisted string of length: 6"}))
        << "a duplicate is ignored without a message";
}

// The file name, function and context all contain "alice", yet they stay unmasked; only the
// message is rewritten.
TEST_F(OperationsTest, OnlyTheMessageIsMaskedAndCaseMatters) {
    auto sink = registerSink();
    mLogger->blockListString("alice");
    mLogger->setCanLogPii(true);  // private logging does not switch masking off
    mLogger->logMessage("login of alice ok", RootLoggerLevel::Info, 7, "alice.src", "alice_fn", "alice");
    // Private records are masked as well. "Alice" survives because matching is case-sensitive, and
    // the adjacent pair becomes two masks.
    mLogger->logMessage("from Alice, alicealice", RootLoggerLevel::Private, 8, "p.src", "f", "");
    // A newline between the two occurrences does not stop either of them from matching.
    mLogger->logMessage("alice\nalice", RootLoggerLevel::Info, 9, "KZR", "f", "");
    ASSERT_TRUE(testsupport::drain(*mLogger));

    std::vector<RecordingSink::Entry> records;
    for (const auto& entry : sink->entries()) {
        // Records whose file is kSelfFile, such as the Debug record announcing the addition, are
        // left out, so only the three records logged here remain.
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

// The BlockingSink holds the worker inside "hold", so the second record waits in the queue while
// both entries are added. It still arrives masked, which shows that entries added while a record
// waits apply to it.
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
    // The formatted lines are checked too, so neither secret survives in any form the sink
    // received.
    for (const auto& line : sink->lines()) {
        EXPECT_EQ(line.find("secret-"), std::string::npos) << line;
    }
}

// Each round changes the list, reads it back in the logger's own order, logs five messages and
// compares each delivered message with referenceMask over that order. Ties between equal lengths
// are therefore judged the way the logger breaks them.
TEST_F(OperationsTest, RecordsAreMaskedWithTheListAsItStandsWhenTheyRun) {
    auto sink = registerSink();
    std::mt19937 random(8086u);
    auto word = [&random](int low, int high) {
        const int length = std::uniform_int_distribution<int>(low, high)(random);
        std::string result;
        for (int i = 0; i < length; ++i) {
            result += "abc"[std::uniform_int_distribution<int>(0, 2)(random)];
        }
        return result;
    };
    for (int round = 0; round < 60; ++round) {
        // Rounds 14, 29, 44 and 59 empty the list through clear() instead of adding to it, so the
        // rounds after them restart from short lists.
        if (round % 15 == 14) {
            mLogger->clear();
        } else {
            mLogger->blockListString(word(3, 5));
        }
        const auto items = blockList();  // the order the logger keeps, equal lengths included
        // Only entries past this mark belong to this round, so records from earlier rounds are not
        // compared again.
        const std::size_t mark = sink->size();
        std::vector<std::string> messages;
        for (int i = 0; i < 5; ++i) {
            messages.push_back(word(0, 24));
            log(messages.back(), RootLoggerLevel::Info, round, "mask.src");
        }
        ASSERT_TRUE(testsupport::drain(*mLogger));
        std::vector<std::string> delivered;
        const auto entries = sink->entries();
        for (std::size_t i = mark; i < entries.size(); ++i) {
            if (entries[i].record.mFileName == "mask.src") {
                delivered.push_back(entries[i].record.mMessage);
            }
        }
        ASSERT_EQ(delivered.size(), messages.size());
        for (std::size_t i = 0; i < messages.size(); ++i) {
            ASSERT_EQ(delivered[i], referenceMask(messages[i], items))
                << "round " << round << ", message '" << messages[i] << "'";
        }
    }
}

// With "p*ss" and "abc" listed, "p*ssp*ss" becomes two adjacent masks. After the clear only "abc"
// is added back, so the second message keeps "p*ss" as it was written.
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
        // Records from the log helper carry "op.src"; filtering on it leaves out the logger's own
        // Debug records.
        if (entry.record.mFileName == "op.src") {
            messages.push_back(entry.record.mMessage);
        }
    }
    EXPECT_EQ(messages,
              (std::vector<std::string>{kMask + " and " + kMask + " and " + kMask + kMask, "p*ss and " + kMask}));
}

// The entries are added as "alice" and then "alice.smith", yet "alice.smith" is masked whole. So
// the copying overload applies the list longest first, and every earlier addition has taken effect
// by the time it returns.
TEST_F(OperationsTest, CopyingFilterReflectsEveryEarlierBlockListCall) {
    registerSink();
    mLogger->blockListString("alice");
    mLogger->blockListString("alice.smith");
    EXPECT_EQ(mLogger->filterStrings("mail alice.smith, alice"), "mail " + kMask + ", " + kMask);
    EXPECT_EQ(mLogger->filterStrings("from Alice"), "from Alice");
    EXPECT_EQ(mLogger->filterStrings(""), "");

    // clear() empties the list: "alice" now comes back plain, and only the later "bob" is masked.
    mLogger->clear();
    EXPECT_EQ(mLogger->filterStrings("mail alice"), "mail alice");
    mLogger->blockListString("bob");
    EXPECT_EQ(mLogger->filterStrings("mail alice, bob"), "mail alice, " + kMask) << "the list is rebuilt after clear";
}

// Sink that filters a text through its logger while the worker is inside log.
class FilteringSink : public RecordingSink {
public:
    // Holds the logger as a raw pointer, which this sink never deletes.
    explicit FilteringSink(RootLogger* logger) : mLogger(logger) {}
    void beforeLog(const LogComponents& components) override {
        // Only the "probe" record triggers the call, so every other record, the logger's own
        // included, passes through unchanged.
        if (components.mMessage == "probe") {
            mResult = mLogger->filterStrings("hi alice");
        }
    }
    std::string mResult;  // written on the worker, read after a drain

private:
    RootLogger* mLogger;
};

TEST_F(OperationsTest, CopyingFilterOnTheWorkerFiltersWithoutWaiting) {
    auto sink = registerSink<FilteringSink>(mLogger.get());
    mLogger->blockListString("alice");

    // A posted request would wait behind the running task until it gave up and masked the whole
    // text; getting the filtered text proves the direct path.
    auto fromBlockList = std::make_shared<std::promise<std::string>>();
    auto fromLoggerInfo = std::make_shared<std::promise<std::string>>();
    auto blockListAnswer = fromBlockList->get_future();
    auto loggerInfoAnswer = fromLoggerInfo->get_future();
    // The callbacks capture the raw logger and the promise pointers by value; the shared_ptr
    // copies keep each promise alive for as long as its callback exists.
    RootLogger* logger = mLogger.get();
    // Both answer callbacks call filterStrings from inside a task the worker is running, just as
    // the sink does for "probe".
    mLogger->getBlockListItems([logger, fromBlockList](const std::vector<std::string>&) {
        fromBlockList->set_value(logger->filterStrings("hi alice"));
    });
    mLogger->getLoggerInfo([logger, fromLoggerInfo](const std::vector<std::string>&) {
        fromLoggerInfo->set_value(logger->filterStrings("hi alice"));
    });
    log("probe");
    EXPECT_EQ(testsupport::waitForAnswer(blockListAnswer), "hi " + kMask);
    EXPECT_EQ(testsupport::waitForAnswer(loggerInfoAnswer), "hi " + kMask);
    ASSERT_TRUE(sink->waitForMessage("probe"));
    EXPECT_EQ(sink->mResult, "hi " + kMask);
}

// After stop(), filterStrings cannot consult the list, so any non-empty text comes back as a
// single kMask and the empty text stays empty.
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

TEST(CopyingFilterTest, GivesUpOnAQueueThatDoesNotRunItAndMasksTheWholeText) {
    auto host = std::make_shared<AsyncQueue>("Host", false);
    RootLogger logger(host);
    logger.registerLogger(std::make_shared<RecordingSink>());
    logger.blockListString("alice");
    ASSERT_TRUE(testsupport::drain(logger));

    auto suspended = std::make_shared<std::promise<void>>();
    auto isSuspended = suspended->get_future();
    // The promise is fulfilled once the host has suspended. The request that filterStrings posts
    // afterwards does not run, so the call gives up and masks the whole text.
    host->suspendProcessingWhenFinished([suspended] { suspended->set_value(); });
    ASSERT_EQ(isSuspended.wait_for(testsupport::kWaitLimit), std::future_status::ready);

    std::string result;
    testsupport::runOnThreadWithin([&] { result = logger.filterStrings("hi alice"); });
    EXPECT_EQ(result, kMask);

    // The abandoned request runs after the resume and must find nothing of the caller's gone.
    host->resumeProcessing();
    ASSERT_TRUE(testsupport::drain(logger));
    // After the resume and a drain, the host runs tasks again, and the call masks only "alice".
    EXPECT_EQ(logger.filterStrings("hi alice"), "hi " + kMask);
}

}  // namespace
