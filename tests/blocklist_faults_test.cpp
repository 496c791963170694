// The privacy blocklist where it is easiest to get wrong: a clear racing additions that overtake
// it, masks joined by the line feed replacement, entries nested in one another on repetitive
// text (the one-pass matcher against the plain rule), and a very long list.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "AsyncQueue/AsyncQueue.h"
#include "MaskingRules.h"
#include "RootLogger/RootLogger.h"
#include "RootLogger/RootLoggerWrapper.h"
#include "RootLogger/internal/BlockList.h"
#include "RootLogger/internal/BlockListMatcher.h"
#include "RootLoggerQueries.h"
#include "TestSinks.h"

namespace {

using tavrin::RootLogger;
using tavrin::RootLoggerLevel;
using tavrin::RootLoggerWrapper;
using testsupport::BlockingSink;
using testsupport::RecordingSink;

using testsupport::kMask;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// `length` letters drawn from the first `alphabet` letters; few letters make long runs and
// overlapping matches.
std::string randomLetters(std::mt19937& random, int alphabet, std::size_t length) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        text += static_cast<char>('a' + static_cast<int>(random() % static_cast<unsigned>(alphabet)));
    }
    return text;
}

// The matcher that masks every record (compiled into this test: it is internal to the library),
// and the in-place overload, which may take the plain rule for a short text; both must agree
// with the plain rule.
std::string filtered(std::string text, const std::vector<std::string>& blockList) {
    std::string copy = text;
    tavrin::rootlogger_detail::BlockListMatcher(blockList).apply(text);
    RootLogger::sharedInstance(nullptr)->filterStrings(copy, blockList);
    EXPECT_EQ(copy, text) << "the in-place overload differs from the matcher";
    return text;
}

// A logger of the test's own on a queue of the test's own, with its own Debug records (one per
// addition) filtered out.
class BlockListFaultsTest : public ::testing::Test {
protected:
    BlockListFaultsTest() { mLogger->setLogLevel(RootLoggerLevel::Info); }
    void TearDown() override {
        mLogger.reset();
        mQueue.reset();
    }
    template <typename Sink = RecordingSink>
    std::shared_ptr<Sink> registerSink() {
        auto sink = std::make_shared<Sink>();
        mLogger->registerLogger(sink);
        EXPECT_TRUE(testsupport::drain(*mLogger));
        return sink;
    }
    void log(const std::string& message, const std::string& file = "op.src") {
        mLogger->logMessage(message, RootLoggerLevel::Info, 1, file, "f", "");
    }

    std::shared_ptr<AsyncQueue> mQueue = std::make_shared<AsyncQueue>("BlockListFaults", false);
    std::unique_ptr<RootLogger> mLogger = std::make_unique<RootLogger>(mQueue);
};

// ---------------------------------------------------------------------------------------------
// Clear against additions that overtake it

// While a sink holds the worker, the clear waits in the queue; the addition made after it runs
// first (at the front) and must survive the clear.
TEST_F(BlockListFaultsTest, ClearKeepsAStringBlockListedAfterItWhicheverRunsFirst) {
    auto sink = registerSink<BlockingSink>();
    log("hold");
    ASSERT_TRUE(sink->waitUntilBlocked());
    mLogger->blockListString("old-secret");
    mLogger->clear();
    mLogger->blockListString("s3cr3t-value");
    log("value s3cr3t-value and old-secret");
    sink->release();
    ASSERT_TRUE(sink->waitForMessage("value"));
    EXPECT_EQ(sink->messages().back(), "value " + kMask + " and old-secret");
    EXPECT_EQ(testsupport::blockListItems(*mLogger).value_or(std::vector<std::string>{"?"}),
              std::vector<std::string>{"s3cr3t-value"});
}

// Through the facade, as the fault was reported: clear, blocklist, log with a backlog.
TEST(BlockListFaultsFacadeTest, StringBlockListedAfterAClearIsMaskedInLaterStatements) {
    auto sink = std::make_shared<BlockingSink>();
    RootLoggerWrapper::registerLogger(sink);
    ASSERT_TRUE(testsupport::drain(*RootLogger::sharedInstance(nullptr)));
    RootLoggerWrapper::logMessage("hold", RootLoggerLevel::Info, 1, "f", "fn", "");
    ASSERT_TRUE(sink->waitUntilBlocked());
    for (int round = 0; round < 20; ++round) {
        RootLoggerWrapper::clear();
        RootLoggerWrapper::blockListString("s3cr3t-value");
        RootLoggerWrapper::logMessage("value s3cr3t-value " + std::to_string(round), RootLoggerLevel::Info, 1, "f",
                                      "fn", "");
    }
    sink->release();
    ASSERT_TRUE(sink->waitForMessage("value " + kMask + " 19"));
    for (const std::string& message : sink->messages()) {
        EXPECT_EQ(message.find("s3cr3t"), std::string::npos) << message;
    }
}

// A string re-added after a clear, while its first addition is still in the list, must not be
// removed with the first one.
TEST_F(BlockListFaultsTest, ReAddingAfterAClearKeepsTheString) {
    auto sink = registerSink<BlockingSink>();
    mLogger->blockListString("alice-and-bob");
    ASSERT_TRUE(testsupport::drain(*mLogger));
    log("hold");
    ASSERT_TRUE(sink->waitUntilBlocked());
    mLogger->clear();
    mLogger->blockListString("alice-and-bob");  // a duplicate when it runs, before the clear
    log("to alice-and-bob");
    sink->release();
    ASSERT_TRUE(sink->waitForMessage("to "));
    EXPECT_EQ(sink->messages().back(), "to " + kMask);
}

// ---------------------------------------------------------------------------------------------
// Line feeds of "KZR" records

TEST_F(BlockListFaultsTest, LineFeedReplacementCannotAssembleABlockListedString) {
    auto sink = registerSink();
    mLogger->blockListString("john smith");
    mLogger->blockListString("jane\ndoe");
    struct Case {
        std::string message;
        std::string file;
        std::string delivered;
    };
    const std::vector<Case> cases = {
        {"user john\nsmith", "src/KZR", "user " + kMask},
        {"user john\nsmith", "src/other", "user john\nsmith"},  // the line feed stays: nothing joined
        {"user jane\ndoe, john smith", "KZR", "user " + kMask + ", " + kMask},
        {"a\njohn\nsmith\nb", "KZR", "a " + kMask + " b"},
        {"john\r\nsmith", "KZR", "john\r smith"},  // carriage returns are left alone
    };
    for (const Case& c : cases) {
        log(c.message, c.file);
    }
    ASSERT_TRUE(sink->waitForCount(cases.size()));
    const auto messages = sink->messages();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(messages[messages.size() - cases.size() + i], cases[i].delivered) << "case " << i;
    }
}

// ---------------------------------------------------------------------------------------------
// The one-pass matcher against the plain rule

TEST(BlockListMatcherTest, EntriesNestedInOneAnotherOnRepetitiveTextMaskAsThePlainRule) {
    // Entries aaa ... (66 a's), longest first, over a long run of a's with a tail of each length.
    std::vector<std::string> entries;
    for (std::size_t length = 66; length >= 3; --length) {
        entries.emplace_back(length, 'a');
    }
    const std::size_t size = kSanitized ? 100000 : 1000000;
    for (const std::size_t tail : {0u, 1u, 2u, 3u, 65u}) {
        const std::string text(size + tail, 'a');
        EXPECT_EQ(filtered(text, entries), testsupport::referenceMask(text, entries)) << "tail " << tail;
    }
    // Interrupted runs, so that shorter entries mask the remainders.
    std::string text;
    for (int run = 0; run < 2000; ++run) {
        text += std::string(static_cast<std::size_t>(run % 150), 'a') + "b";
    }
    EXPECT_EQ(filtered(text, entries), testsupport::referenceMask(text, entries));
}

// Which entry wins where several match is what the plain rule says, not the longest at each
// position: an earlier entry masks first wherever it occurs.
TEST(BlockListMatcherTest, EarlierEntriesWinOverlapsWhereverTheyAre) {
    struct Case {
        std::string text;
        std::vector<std::string> entries;
    };
    const std::vector<Case> cases = {
        {"abcd", {"bcd", "ab"}},
        {"abcdefg", {"defg", "abcd", "ab"}},
        {"ababab", {"aba", "bab"}},
        {"ababab", {"bab", "aba"}},
        {"ababa", {"aba"}},
        {"xabcabcabx", {"abcab", "cab", "bx", "x"}},
        {"mail alice.smith, alice", {"alice.smith", "alice"}},
        {"aaaa", {"a", "aa", "aaa"}},  // not longest first: the in-place overload takes any order
        {"abcabc", {"c", "abc", "b"}},
        {"abab", {"ab", "ab"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(filtered(c.text, c.entries), testsupport::referenceMask(c.text, c.entries)) << c.text;
    }
}

// Random lists over small alphabets, so that entries overlap, nest and repeat; some texts are
// long runs, which make the matcher give up listing occurrences and mask entry by entry.
TEST(BlockListMatcherTest, RandomListsMaskAsThePlainRule) {
    std::mt19937 random(20261213);
    const int rounds = kSanitized ? 1500 : 6000;
    for (int round = 0; round < rounds; ++round) {
        const int alphabet = 1 + static_cast<int>(random() % 3);
        auto randomText = [&](std::size_t length) { return randomLetters(random, alphabet, length); };
        std::vector<std::string> entries;
        const int count = 1 + static_cast<int>(random() % 8);
        entries.reserve(count);
        for (int i = 0; i < count; ++i) {
            entries.push_back(randomText(1 + random() % 6));
        }
        if (round % 2 == 0) {  // the root logger's order
            std::stable_sort(entries.begin(), entries.end(),
                             [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
        }
        const std::string text = randomText(round % 10 == 0 ? 300 + random() % 300 : random() % 40);
        ASSERT_EQ(filtered(text, entries), testsupport::referenceMask(text, entries)) << "round " << round;
    }
}

// The logger's list between rebuilds: entries added since the matcher was built are searched for
// beside it, clears and rebuilds come in between, and every text is masked as the plain rule does
// with the list as it stands.
TEST(BlockListMatcherTest, ListGrowingBetweenTextsMasksAsThePlainRule) {
    std::mt19937 random(1213);
    const int rounds = kSanitized ? 40 : 150;
    for (int round = 0; round < rounds; ++round) {
        tavrin::rootlogger_detail::BlockList list;
        std::uint64_t stamp = 0;
        const int alphabet = 1 + static_cast<int>(random() % 3);
        auto randomText = [&](std::size_t length) { return randomLetters(random, alphabet, length); };
        for (int step = 0; step < 300; ++step) {
            const unsigned action = random() % 10;
            if (action < 5) {
                list.add(randomText(1 + random() % 7), ++stamp);
            } else if (action == 5 && random() % 8 == 0) {
                list.clearBefore(++stamp);
            } else {
                const std::string text = randomText(random() % 8 == 0 ? 200 + random() % 200 : random() % 30);
                std::string masked = text;
                list.mask(masked);
                ASSERT_EQ(masked, testsupport::referenceMask(text, list.entries()))
                    << "round " << round << " step " << step;
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// A long list

TEST_F(BlockListFaultsTest, ManyAdditionsKeepTheListDistinctAndLongestFirst) {
    auto sink = registerSink();
    const int count = kSanitized ? 20000 : 100000;
    std::set<std::string> expected;
    std::mt19937 random(7);
    for (int i = 0; i < count; ++i) {
        std::string entry = "user-" + std::to_string(random() % static_cast<unsigned>(count));
        expected.insert(entry);
        mLogger->blockListString(std::move(entry));
    }
    const auto items = testsupport::blockListItems(*mLogger);
    ASSERT_TRUE(items);
    EXPECT_EQ(items->size(), expected.size());
    EXPECT_TRUE(std::is_sorted(items->begin(), items->end(),
                               [](const std::string& a, const std::string& b) { return a.size() > b.size(); }));
    EXPECT_EQ(std::set<std::string>(items->begin(), items->end()), expected);
    log("from " + *expected.begin() + " to " + *expected.rbegin() + "!");
    ASSERT_TRUE(sink->waitForMessage("from "));
    EXPECT_EQ(sink->messages().back(), "from " + kMask + " to " + kMask + "!");
}

// Among entries of one length, the earlier addition comes first, as it always did.
TEST_F(BlockListFaultsTest, EntriesOfOneLengthKeepTheOrderOfTheirAdditions) {
    registerSink();
    for (const char* entry : {"bab", "abcd", "aba", "xyz", "abcd"}) {
        mLogger->blockListString(entry);
        ASSERT_TRUE(testsupport::drain(*mLogger));
    }
    EXPECT_EQ(testsupport::blockListItems(*mLogger).value_or(std::vector<std::string>{}),
              (std::vector<std::string>{"abcd", "bab", "aba", "xyz"}));
}

}  // namespace
