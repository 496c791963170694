// RootLoggerWrapper: the static entry points over the process-wide root logger, how the first call
// creates that logger and its queue, the forwarding of every operation, and the adapter that
// sharedInstance hands out as a sink. Each case runs in a process of its own under ctest, so each
// starts with no shared logger at all.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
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

namespace {

using tavrin::ILogger;
using tavrin::LogComponents;
using tavrin::RootLogger;
using tavrin::RootLoggerLevel;
using tavrin::RootLoggerWrapper;
using testsupport::RecordingSink;

// Tests the static RootLoggerWrapper entry points against the shared RootLogger that
// RootLogger::sharedInstance(nullptr) returns. Helpers register a RecordingSink through the
// wrapper and drain the shared logger, and log sends Info statements from "facade.src" through the
// wrapper. The cases check three things: each static call changes the same state that direct calls
// on the shared logger see; configThreading and sharedInstance decide which AsyncQueue's thread
// delivers records; and the adapter that sharedInstance returns acts as a sink. kMask is the text
// the tests expect in place of each blocklisted string, whatever that string's length.
const std::string kMask = "********";

// Offers no queue, so it only reaches the shared logger, whichever earlier call created it.
RootLogger& shared() {
    return *RootLogger::sharedInstance(nullptr);
}

// Registers a sink with the shared logger and waits until statements are taken.
std::shared_ptr<RecordingSink> registerSharedSink() {
    auto sink = std::make_shared<RecordingSink>();
    RootLoggerWrapper::registerLogger(sink);
    // EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
    // void. Without the drain, a statement logged right after could be handled before the
    // registration task and never reach the sink.
    EXPECT_TRUE(testsupport::drain(shared()));
    return sink;
}

void log(const std::string& message, int line = 1) {
    RootLoggerWrapper::logMessage(message, RootLoggerLevel::Info, line, "facade.src", "f", "");
}

TEST(FacadeTest, FirstStatementCreatesTheLoggerWithItsOwnQueueAndIsDropped) {
    // These shouldLog calls are the first calls of the process, so they already create the logger.
    // Its default threshold lets Info pass and not Trace.
    EXPECT_TRUE(RootLoggerWrapper::shouldLog(RootLoggerLevel::Info));
    EXPECT_FALSE(RootLoggerWrapper::shouldLog(RootLoggerLevel::Trace));
    // Logged while no sink is registered. The sink later sees only "second", and the message count
    // stays at 1, so "first" was neither kept for later nor counted.
    log("first");
    auto sink = registerSharedSink();
    log("second");
    ASSERT_TRUE(sink->waitForMessage("second"));
    ASSERT_TRUE(testsupport::drain(shared()));
    const auto entries = sink->entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].record.mMessage, "second");
    // Delivery runs on the worker of the queue the logger made for itself, named after RootLogger.
    // mThreadId still holds the hex id of the thread that made the statement.
    EXPECT_EQ(entries[0].threadName, "AsyncQueue::RootLogger[doLog]");
    EXPECT_NE(entries[0].thread, std::this_thread::get_id());
    EXPECT_EQ(entries[0].record.mThreadId, ThreadUtilities::getThreadIdHexString());
    EXPECT_EQ(testsupport::loggingInfo(shared(), 5)->messages, 1u);
}

TEST(FacadeTest, SwitchesAndDirectoryReachTheSharedLogger) {
    RootLoggerWrapper::setLogLevel(RootLoggerLevel::Warn);
    // The setting goes both ways: a wrapper call shows in the direct getter, and a direct
    // setDefaultDir call shows through the wrapper.
    EXPECT_EQ(shared().getLogLevel(), RootLoggerLevel::Warn);
    EXPECT_EQ(RootLoggerWrapper::getLogLevel(), RootLoggerLevel::Warn);
    RootLoggerWrapper::setTraceLevel(true);
    EXPECT_TRUE(shared().getTraceLevel());
    EXPECT_TRUE(RootLoggerWrapper::getTraceLevel());
    // Private stays blocked even with the threshold at Warn and trace on; only setCanLogPii(true)
    // lets it pass.
    EXPECT_FALSE(shared().shouldLog(RootLoggerLevel::Private));
    RootLoggerWrapper::setCanLogPii(true);
    EXPECT_TRUE(shared().shouldLog(RootLoggerLevel::Private));
    EXPECT_TRUE(RootLoggerWrapper::shouldLog(RootLoggerLevel::Private));

    RootLoggerWrapper::setDefaultDir("/var/log/facade");
    EXPECT_EQ(shared().getDefaultDir(), "/var/log/facade");
    shared().setDefaultDir("/var/log/direct");
    EXPECT_EQ(RootLoggerWrapper::getDefaultDir(), "/var/log/direct");
}

TEST(FacadeTest, RegistryQueriesFlushAndClearReachTheSharedLogger) {
    auto a = std::make_shared<RecordingSink>();
    a->mInfo = "A";
    auto b = std::make_shared<RecordingSink>();
    b->mInfo = "B";
    // Registers the sink and sets the default directory in one call.
    RootLoggerWrapper::initLogger(a, "/var/log/init");
    EXPECT_EQ(RootLoggerWrapper::getDefaultDir(), "/var/log/init");
    RootLoggerWrapper::registerLogger(b);

    auto infos = std::make_shared<std::promise<std::vector<std::string>>>();
    auto infoAnswer = infos->get_future();
    // The answer comes back through a callback, possibly on another thread. The promise sits in a
    // shared_ptr so the callback can own it, and waitForAnswer bounds the wait. The list follows
    // registration order.
    RootLoggerWrapper::getLoggerInfo([infos](const std::vector<std::string>& list) { infos->set_value(list); });
    EXPECT_EQ(testsupport::waitForAnswer(infoAnswer), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(shared().getLoggerCount(), 2u);

    log("counted", 42);
    auto stats = std::make_shared<std::promise<testsupport::Counts>>();
    auto statsAnswer = stats->get_future();
    RootLoggerWrapper::getLoggingInfo(1, [stats](testsupport::Counts positions, const testsupport::Counts& /*blocked*/,
                                                 unsigned long /*records*/, unsigned long /*blockedRecords*/) {
        stats->set_value(std::move(positions));
    });
    EXPECT_EQ(testsupport::waitForAnswer(statsAnswer), (testsupport::Counts{{"facade.src: 42", 1}}));

    // flush returns only after every sink has flushed, so the counts are checked without a drain.
    RootLoggerWrapper::flush();
    EXPECT_EQ(a->flushes(), 1);
    EXPECT_EQ(b->flushes(), 1);
    // clear and unregisterLogger are queued tasks, hence the drain. The unregistered sink is shut
    // down once, and the count drops from 2 to 1.
    RootLoggerWrapper::clear();
    RootLoggerWrapper::unregisterLogger(a);
    ASSERT_TRUE(testsupport::drain(shared()));
    EXPECT_EQ(a->clears(), 1);
    EXPECT_EQ(b->clears(), 1);
    EXPECT_EQ(a->shutdowns(), 1);
    EXPECT_EQ(shared().getLoggerCount(), 1u);
}

TEST(FacadeTest, BlockListOperationsReachTheSharedLogger) {
    auto sink = registerSharedSink();
    RootLoggerWrapper::blockListString("alice");
    // Returns a copy in which each blocklisted string found is replaced by kMask.
    EXPECT_EQ(RootLoggerWrapper::filterStrings("hi alice"), "hi " + kMask);

    auto items = std::make_shared<std::promise<std::vector<std::string>>>();
    auto itemsAnswer = items->get_future();
    RootLoggerWrapper::getBlockListItems([items](const std::vector<std::string>& list) { items->set_value(list); });
    EXPECT_EQ(testsupport::waitForAnswer(itemsAnswer), std::vector<std::string>{"alice"});

    std::string text = "bob and carol";
    RootLoggerWrapper::filterStrings(text, {"carol", "bob"});
    EXPECT_EQ(text, kMask + " and " + kMask) << "the in-place overload uses the given list only";

    log("from alice");
    // Waits on the prefix because the sink receives the message already masked.
    ASSERT_TRUE(sink->waitForMessage("from "));
    EXPECT_EQ(sink->messages().back(), "from " + kMask);
}

TEST(FacadeTest, ConfigThreadingAsFirstCallMovesTheWorkToTheGivenQueue) {
    auto queue = std::make_shared<AsyncQueue>("Swapped", false);
    // As the first call, it creates the shared logger on this queue instead of one of the logger's
    // own.
    RootLoggerWrapper::configThreading(queue);
    auto sink = registerSharedSink();
    log("on the new queue");
    ASSERT_TRUE(sink->waitForMessage("on the new queue"));
    EXPECT_EQ(sink->entries().back().thread, queue->getThreadId());

    // An empty queue is refused: the logger keeps the one it has.
    RootLoggerWrapper::configThreading(nullptr);
    log("still there");
    ASSERT_TRUE(sink->waitForMessage("still there"));
    EXPECT_EQ(sink->entries().back().thread, queue->getThreadId());
    EXPECT_EQ(sink->entries().back().threadName, "AsyncQueue::Swapped[doLog]");

    // A later non-empty queue still moves delivery to its worker.
    auto next = std::make_shared<AsyncQueue>("Next", false);
    RootLoggerWrapper::configThreading(next);
    log("moved again");
    ASSERT_TRUE(sink->waitForMessage("moved again"));
    EXPECT_EQ(sink->entries().back().thread, next->getThreadId());
}

TEST(FacadeTest, PrepareExitShutsTheSharedLoggerDown) {
    auto sink = registerSharedSink();
    log("last words");
    // runOnThreadWithin bounds the call, so a prepareExit that hangs fails the case instead of
    // blocking it.
    testsupport::runOnThreadWithin([] { RootLoggerWrapper::prepareExit(); });
    // prepareExit delivers what was queued plus its own closing record, then shuts the sinks down
    // while leaving them registered.
    EXPECT_EQ(sink->messages(), (std::vector<std::string>{"last words", "Exiting. Shutting down logger"}));
    EXPECT_EQ(sink->shutdowns(), 1);
    EXPECT_EQ(shared().getLoggerCount(), 1u);
    // After prepareExit, statements are dropped and flush delivers nothing more, so the sink keeps
    // its two records.
    log("lost");
    testsupport::runOnThreadWithin([] { RootLoggerWrapper::flush(); });
    EXPECT_EQ(sink->size(), 2u);
}

// ---------------------------------------------------------------------------------------------
// The adapter

TEST(FacadeAdapterTest, SharedInstanceHandsOutOneAdapterAndTheFirstQueueWins) {
    auto first = std::make_shared<AsyncQueue>("HostQueue", false);
    auto second = std::make_shared<AsyncQueue>("Ignored", false);
    const auto adapter = RootLoggerWrapper::sharedInstance(first);
    const auto again = RootLoggerWrapper::sharedInstance(second);
    EXPECT_EQ(adapter.get(), again.get());
    // The later queue is not kept: the test's own pointer is its only owner.
    EXPECT_EQ(second.use_count(), 1) << "the later queue is only released";

    auto sink = registerSharedSink();
    log("where");
    ASSERT_TRUE(sink->waitForMessage("where"));
    EXPECT_EQ(sink->entries().back().thread, first->getThreadId());
    EXPECT_EQ(sink->entries().back().threadName, "AsyncQueue::HostQueue[doLog]");
}

TEST(FacadeAdapterTest, ConcurrentFirstCallsAgreeOnOneLoggerAndOneQueue) {
    constexpr int kThreads = 8;
    std::vector<std::shared_ptr<AsyncQueue>> queues;
    queues.reserve(kThreads);
    for (int i = 0; i < kThreads; ++i) {
        queues.push_back(std::make_shared<AsyncQueue>("Q" + std::to_string(i), false));
    }
    std::vector<ILogger*> adapters(kThreads);
    std::vector<RootLogger*> loggers(kThreads);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            // Every thread spins until go is set, so the first calls to sharedInstance race each
            // other.
            while (!go.load()) {
                std::this_thread::yield();
            }
            adapters[static_cast<std::size_t>(i)] =
                RootLoggerWrapper::sharedInstance(queues[static_cast<std::size_t>(i)]).get();
            loggers[static_cast<std::size_t>(i)] = RootLogger::sharedInstance(nullptr);
        });
    }
    go = true;
    for (auto& thread : threads) {
        thread.join();
    }
    int used = 0;
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(adapters[static_cast<std::size_t>(i)], adapters[0]);
        EXPECT_EQ(loggers[static_cast<std::size_t>(i)], loggers[0]);
        // A queue whose use_count is above 1 is also held by the logger.
        used += queues[static_cast<std::size_t>(i)].use_count() > 1 ? 1 : 0;
    }
    EXPECT_EQ(used, 1) << "exactly one of the offered queues is kept";
}

TEST(FacadeAdapterTest, LogCompletesTheRecordAndIgnoresTheGivenLine) {
    auto sink = registerSharedSink();
    const auto adapter = RootLoggerWrapper::sharedInstance(nullptr);
    tavrin::external_input::hint::setExternalInputHintId("hint-9");

    LogComponents components;
    components.mLevel = "info";
    components.mProcessId = "P1";
    components.mFileName = "dir\\sub/x.src";
    components.mFunctionName = "fn";
    components.mMessage = "m";
    components.mLogContext = "ctx";
    components.mLine = 3;
    // The given line is not used. The adapter fills in an empty time, thread id and hint id, and
    // cuts the file name after its last slash or backslash, so "dir\\sub/x.src" becomes "x.src".
    adapter->log("a line nobody should see", components);
    ASSERT_TRUE(sink->waitForCount(1));

    const auto entry = sink->entries()[0];
    const std::string threadId = ThreadUtilities::getThreadIdHexString();
    EXPECT_FALSE(entry.record.mTime.empty());
    EXPECT_EQ(entry.record.mThreadId, threadId) << "taken on the thread that called the adapter";
    EXPECT_EQ(entry.record.mExternalInputHintId, "hint-9");
    EXPECT_EQ(entry.record.mFileName, "x.src");
    EXPECT_EQ(entry.record.mLevel, "info");
    EXPECT_EQ(entry.record.mProcessId, "P1");
    EXPECT_EQ(entry.record.mFunctionName, "fn");
    EXPECT_EQ(entry.record.mMessage, "m");
    EXPECT_EQ(entry.record.mLogContext, "ctx");
    // The rebuilt line reads "<time> <level> [pid:thread][hint]file:line
    // function:context:message".
    EXPECT_EQ(entry.line, entry.record.mTime + " <info> [P1:" + threadId + "][hint-9]x.src:3 fn:ctx:m");

    // Fields that are present stay as they are.
    components.mTime = "T0";
    components.mThreadId = "t1";
    components.mExternalInputHintId = "h1";
    adapter->log("", components);
    ASSERT_TRUE(sink->waitForCount(2));
    EXPECT_EQ(sink->entries()[1].line, "T0 <info> [P1:t1][h1]x.src:3 fn:ctx:m");
    tavrin::external_input::hint::setExternalInputHintId("");
}

TEST(FacadeAdapterTest, RecordWithoutLevelTextPassesOnlyWithTraceOn) {
    auto sink = registerSharedSink();
    const auto adapter = RootLoggerWrapper::sharedInstance(nullptr);
    LogComponents components;
    components.mMessage = "no level";
    // A record with an empty level text is dropped while trace is off, and passes once trace is
    // on.
    adapter->log("", components);
    ASSERT_TRUE(testsupport::drain(shared()));
    EXPECT_EQ(sink->size(), 0u);

    RootLoggerWrapper::setTraceLevel(true);
    adapter->log("", components);
    ASSERT_TRUE(sink->waitForMessage("no level"));
    EXPECT_EQ(sink->entries().back().record.mLevel, "");
}

TEST(FacadeAdapterTest, AdapterStaysOutOfListingsAndCountsAndForwardsFlushAndClear) {
    auto sink = std::make_shared<RecordingSink>();
    sink->mInfo = "real";
    const auto adapter = RootLoggerWrapper::sharedInstance(nullptr);
    RootLoggerWrapper::registerLogger(sink);
    const auto another = RootLoggerWrapper::sharedInstance(nullptr);
    ASSERT_TRUE(testsupport::drain(shared()));
    // The adapter is never counted as a sink, even after two sharedInstance calls.
    EXPECT_EQ(shared().getLoggerCount(), 1u);

    std::string info;
    adapter->getInfo(info);
    EXPECT_EQ(info, "");
    // The adapter's shutdown does not reach the registered sinks.
    adapter->shutdown();
    EXPECT_EQ(sink->shutdowns(), 0);
    log("after shutdown");
    ASSERT_TRUE(sink->waitForMessage("after shutdown")) << "the adapter's shutdown has no effect";

    adapter->flush();
    EXPECT_EQ(sink->flushes(), 1);
    // clear is queued like the wrapper's own, so the drain comes before the count.
    adapter->clear();
    ASSERT_TRUE(testsupport::drain(shared()));
    EXPECT_EQ(sink->clears(), 1);
    EXPECT_EQ(testsupport::loggerInfo(shared()), std::vector<std::string>{"real"});
}

TEST(FacadeAdapterTest, AnotherHubFeedsTheSharedLoggerThroughTheAdapter) {
    auto sink = registerSharedSink();
    RootLogger hub(nullptr);
    // A separate hub whose only sink is the adapter; its records re-enter the shared logger.
    hub.registerLogger(RootLoggerWrapper::sharedInstance(nullptr));
    ASSERT_TRUE(testsupport::drain(hub));
    hub.logMessage("via hub", RootLoggerLevel::Warn, 4, "/p/h.src", "fn", "ctx");
    ASSERT_TRUE(sink->waitForMessage("via hub"));
    const auto record = sink->entries().back().record;
    EXPECT_EQ(record.mLevel, "Warn");
    EXPECT_EQ(record.mFileName, "h.src");
    EXPECT_EQ(record.mLine, 4);
    // The hub's record passes through with its level text, file name, line and thread id
    // unchanged.
    EXPECT_EQ(record.mThreadId, ThreadUtilities::getThreadIdHexString()) << "the hub's record kept its thread";

    hub.flush();
    // A flush on the hub reaches the shared logger's sinks through the adapter.
    EXPECT_EQ(sink->flushes(), 1) << "the hub's flush reaches the shared logger's sinks";
}

}  // namespace
