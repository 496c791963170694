// Flush, clear, prepareExit and stop: bounded flushes, calls from inside a sink, the order of the
// shutdown at exit and what reaches the sinks afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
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
using testsupport::Journal;
using testsupport::kMask;
using testsupport::OperationsTest;
using testsupport::RecordingSink;
using Level = RootLoggerLevel::Level;
using Count = std::pair<std::string, int>;

// A sink that writes "name:event" lines to a shared Journal before each log, each flush and its
// shutdown. This lets tests compare the order of events across sinks.
class JournalSink : public RecordingSink {
public:
    JournalSink(std::string name, std::shared_ptr<Journal> journal)
        : mName(std::move(name)), mJournal(std::move(journal)) {}
    void beforeLog(const LogComponents& components) override { mJournal->add(mName + ":" + components.mMessage); }
    void beforeFlush() override { mJournal->add(mName + ":flush"); }
    void shutdown() override {
        // Recorded so the tests can compare the shutdown thread with the thread that called
        // prepareExit.
        mShutdownThread = std::this_thread::get_id();
        mJournal->add(mName + ":shutdown");
        RecordingSink::shutdown();
    }
    std::thread::id mShutdownThread;

private:
    std::string mName;
    std::shared_ptr<Journal> mJournal;
};

// Two sinks receive each record in registration order, and flush comes after every queued record.
TEST_F(OperationsTest, FlushReturnsOnceEverySinkHasFlushedInOrder) {
    auto journal = std::make_shared<Journal>();
    auto a = registerSink<JournalSink>("A", journal);
    auto b = registerSink<JournalSink>("B", journal);
    log("1");
    log("2");
    testsupport::runOnThreadWithin([&] { mLogger->flush(); });
    EXPECT_EQ(a->flushes(), 1);
    EXPECT_EQ(b->flushes(), 1);
    // Each record reaches A and then B before the next record starts. The flushes come last, in
    // the same A-then-B order.
    EXPECT_EQ(journal->texts(), (std::vector<std::string>{"A:1", "B:1", "A:2", "B:2", "A:flush", "B:flush"}));
}

TEST_F(OperationsTest, FlushGivesUpOnASlowSinkWhoseFlushStillCompletes) {
    auto slow = std::make_shared<BlockingSink>();
    slow->mBlockLog = false;
    slow->mBlockFlush = true;
    slow->mBlockLimit = std::chrono::milliseconds(6000);  // longer than flush waits
    mLogger->registerLogger(slow);
    // flush must return within the runOnThreadWithin limit even though this sink blocks inside its
    // flush.
    testsupport::runOnThreadWithin([&] { mLogger->flush(); });
    // Only that it returned; the sink is still inside flush or about to leave it.
    EXPECT_TRUE(slow->waitFor([&](const std::vector<RecordingSink::Entry>&) { return slow->flushes() == 1; }));
    EXPECT_EQ(slow->flushes(), 1);
}

// A sink that asks for a flush from inside its own log call, on the worker thread.
class FlushingSink : public RecordingSink {
public:
    // On the "flush-me" record, this sink calls flush on the worker thread and notes how many
    // flushes the other sink had seen at that point.
    FlushingSink(RootLogger* logger, std::shared_ptr<RecordingSink> other)
        : mLogger(logger), mOther(std::move(other)) {}
    void beforeLog(const LogComponents& components) override {
        if (components.mMessage == "flush-me") {
            mLogger->flush();
            mOtherFlushesSeen = mOther->flushes();
        }
    }
    // Stays at -1 until "flush-me" arrives.
    std::atomic<int> mOtherFlushesSeen{-1};

private:
    RootLogger* mLogger;
    std::shared_ptr<RecordingSink> mOther;
};

// flusher is registered before other, so it calls flush before other has received "flush-me". A
// value of 1 shows that the nested flush still reached other first.
TEST_F(OperationsTest, FlushFromInsideASinkFlushesEverySinkAtOnce) {
    auto other = std::make_shared<RecordingSink>();
    auto flusher = registerSink<FlushingSink>(mLogger.get(), other);
    mLogger->registerLogger(other);
    log("flush-me");
    ASSERT_TRUE(other->waitForMessage("flush-me"));
    EXPECT_EQ(flusher->mOtherFlushesSeen.load(), 1) << "the later sink was flushed before flush returned";
    EXPECT_EQ(flusher->flushes(), 1);
    EXPECT_EQ(other->flushes(), 1);
}

TEST_F(OperationsTest, FlushAfterStopReturnsWithoutCallingSinks) {
    auto sink = registerSink();
    mLogger->stop();
    // After stop, flush must return instead of waiting, and no sink is flushed.
    testsupport::runOnThreadWithin([&] { mLogger->flush(); });
    EXPECT_EQ(sink->flushes(), 0);
}

// clear must empty the blocklist and the statistics and clear each sink. The default directory,
// the level and the registered sinks must survive.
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

// Two sinks get 500 records, and then prepareExit is called from another thread. The test checks
// full delivery, the exit record and the shutdown order.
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
    // Each sink gets 500 records plus the exit message, which is 501 lines. Two sinks make 1002
    // lines, plus two shutdowns, for 1004 in total.
    ASSERT_EQ(texts.size(), 2u * (kRecords + 1) + 2);
    // The shutdowns come after every delivery, A before B.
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
    // A use count of 1 means only the test still holds the sinks. The logger count below still
    // reports both sinks.
    EXPECT_EQ(a.use_count(), 1) << "the logger let go of its sinks";
    EXPECT_EQ(b.use_count(), 1);
    EXPECT_EQ(mLogger->getLoggerCount(), 2u);
}

// A sink that ends the logger from inside its own log call, on the worker thread.
class ExitingSink : public RecordingSink {
public:
    // A sink that calls prepareExit on the worker thread when it receives "exit-now".
    explicit ExitingSink(RootLogger* logger) : mLogger(logger) {}
    void beforeLog(const LogComponents& components) override {
        if (components.mMessage == "exit-now") {
            mLogger->prepareExit();
        }
    }

private:
    RootLogger* mLogger;
};

TEST_F(OperationsTest, PrepareExitFromInsideASinkShutsEverySinkDownOnce) {
    auto exiting = registerSink<ExitingSink>(mLogger.get());
    auto other = registerSink();
    log("exit-now");
    // Queued behind "exit-now", so this record may still be in flight when the shutdown happens.
    log("after");
    ASSERT_TRUE(other->waitFor([&](const std::vector<RecordingSink::Entry>&) { return other->shutdowns() == 1; }));
    EXPECT_EQ(exiting->shutdowns(), 1);
    EXPECT_EQ(mLogger->getLoggerCount(), 2u);
    // Nothing logged after the exit reaches a sink.
    log("later");
    // There is nothing to wait on for a record that must not arrive, so the test sleeps for a
    // fixed time.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (const auto& sink : {std::static_pointer_cast<RecordingSink>(exiting), other}) {
        for (const auto& message : sink->messages()) {
            EXPECT_NE(message, "later");
        }
    }
    EXPECT_EQ(exiting->shutdowns() + other->shutdowns(), 2);
}

// After prepareExit, every later operation must leave the sinks untouched. The operations checked
// are log, clear, flush, filterStrings, a second prepareExit, stop and queries.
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
    // After exit, filterStrings returns the whole mask whatever the input.
    EXPECT_EQ(filtered, kMask);
}

// The exit message is at Info level, so at Error it is filtered out. The sinks are still shut
// down.
TEST_F(OperationsTest, PrepareExitWithInfoFilteredStillShutsDown) {
    auto sink = registerSink();
    mLogger->setLogLevel(RootLoggerLevel::Error);
    testsupport::runOnThreadWithin([&] { mLogger->prepareExit(); });
    EXPECT_EQ(sink->size(), 0u);
    EXPECT_EQ(sink->shutdowns(), 1);
}

// Counts its shutdown and then throws, so the logger must carry on past it.
class FailingShutdownSink : public RecordingSink {
public:
    void shutdown() override {
        RecordingSink::shutdown();
        throw std::runtime_error("shutdown failure");
    }
};

TEST_F(OperationsTest, PrepareExitShutsEverySinkDownEvenWhenOneThrows) {
    auto failing = registerSink<FailingShutdownSink>();
    auto after = registerSink();
    // The exception from the first sink must not escape prepareExit.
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
    SelfExitingSink(RootLogger& logger, std::shared_ptr<std::atomic<int>> returns,
                    std::shared_ptr<std::atomic<int>> shutdowns)
        : mLogger(logger), mReturns(std::move(returns)), mShutdowns(std::move(shutdowns)) {}
    void log(const std::string& /*line*/, const LogComponents& /*components*/) override {
        mLogger.prepareExit();
        mReturns->fetch_add(1);  // touches this sink after prepareExit
    }
    void clear() override {}
    void shutdown() override { mShutdowns->fetch_add(1); }
    void flush() override {}
    void getInfo(std::string& /*info*/) override {}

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
        auto sink = std::make_shared<SelfExitingSink>(*mLogger, returns, shutdowns);
        watched = sink;
        mLogger->registerLogger(std::move(sink));
    }
    ASSERT_TRUE(testsupport::drain(*mLogger));
    log("goodbye");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Two returns: the record, then the shutdown message that prepareExit queued behind it (which
    // still reaches the sink; its second prepareExit finds the queue stopping).
    while ((returns->load() < 2 || shutdowns->load() == 0) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(returns->load(), 2);
    EXPECT_EQ(shutdowns->load(), 1);
    // The logger still owns the sink after it has been shut down.
    EXPECT_FALSE(watched.expired()) << "kept until the logger goes";
    // Destroying the logger drops the last reference to the sink.
    mLogger.reset();
    EXPECT_TRUE(watched.expired());
}

// Calling prepareExit and stop before any sink is registered must not stop the queue. Later
// registrations and statements still work.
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
    // The early prepareExit shut down nothing that was registered later.
    EXPECT_EQ(sink->shutdowns(), 0);
}

// stop first delivers the 100 queued records. After that, nothing is delivered and no sink is shut
// down or flushed.
TEST_F(OperationsTest, StopDeliversWhatIsQueuedAndCallsNoSink) {
    auto sink = registerSink();
    for (int i = 0; i < 100; ++i) {
        log("before");
    }
    testsupport::runOnThreadWithin([&] { mLogger->stop(); });
    EXPECT_EQ(sink->size(), 100u);
    log("after");
    // The drain must fail within 200 ms, because a stopped queue processes nothing more.
    EXPECT_FALSE(testsupport::drain(*mLogger, std::chrono::milliseconds(200)));
    EXPECT_EQ(sink->size(), 100u);
    EXPECT_EQ(sink->shutdowns(), 0);
    EXPECT_EQ(sink->flushes(), 0);
    // stop leaves the sink registered.
    EXPECT_EQ(mLogger->getLoggerCount(), 1u);
    EXPECT_TRUE(mQueue->isStopped());
}

}  // namespace
