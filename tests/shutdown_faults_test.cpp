// Flush and shutdown where a sink gets in the way: a flush whose sink throws, a prepareExit made
// by a sink from inside log, and a sink whose shutdown throws when it is unregistered.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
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

class FlushThrowingSink : public RecordingSink {
public:
    void beforeFlush() override { throw std::runtime_error("flush failure"); }
};

// The caller of flush is released as soon as the task ends, also when a sink's flush throws; the
// exception is still reported by the queue, as an Error record of the shared logger.
TEST(FlushFaultsTest, ThrowingSinkFlushReleasesTheCallerAndIsReported) {
    auto failing = std::make_shared<FlushThrowingSink>();
    auto recording = std::make_shared<RecordingSink>();
    RootLoggerWrapper::registerLogger(failing);
    RootLoggerWrapper::registerLogger(recording);
    ASSERT_TRUE(testsupport::drain(*RootLogger::sharedInstance(nullptr)));
    for (int round = 0; round < 3; ++round) {
        const auto started = std::chrono::steady_clock::now();
        RootLoggerWrapper::flush();
        // Far below the 5 s a lost completion would cost.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3)) << "round " << round;
    }
    EXPECT_TRUE(recording->waitFor([](const std::vector<RecordingSink::Entry>& entries) {
        int reports = 0;
        for (const auto& entry : entries) {
            if (entry.record.mLevel == "Error" && entry.record.mMessage.find("flush failure") != std::string::npos) {
                ++reports;
            }
        }
        return reports == 3;
    }));
    EXPECT_EQ(recording->flushes(), 0);  // the task ended at the failing sink
}

// A flush task dropped unrun (the queue's tasks cleared while the worker is held) releases its
// caller too.
TEST(FlushFaultsTest, FlushDroppedUnrunReleasesTheCaller) {
    auto queue = std::make_shared<AsyncQueue>("FlushFaults", false);
    auto logger = std::make_unique<RootLogger>(queue);
    auto sink = std::make_shared<BlockingSink>();
    logger->registerLogger(sink);
    ASSERT_TRUE(testsupport::drain(*logger));
    logger->logMessage("hold", RootLoggerLevel::Info, 1, "f", "fn", "");
    ASSERT_TRUE(sink->waitUntilBlocked());
    std::thread dropper([&queue] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        queue->clearTasks();
    });
    const auto started = std::chrono::steady_clock::now();
    logger->flush();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    dropper.join();
    sink->release();
    EXPECT_EQ(sink->flushes(), 0);
    logger.reset();
    queue.reset();
}

// Calls prepareExit from inside log when it sees the fatal record, like a sink that ends the
// process's logging on a fatal error.
class ExitOnFatalSink : public RecordingSink {
public:
    ExitOnFatalSink(RootLogger* logger, std::shared_ptr<Journal> journal)
        : mLogger(logger), mJournal(std::move(journal)) {}
    void beforeLog(const LogComponents& components) override {
        mJournal->add("exiting:" + components.mMessage);
        if (components.mMessage == "fatal") {
            mLogger->prepareExit();
        }
    }
    void shutdown() override {
        mJournal->add("exiting:shutdown");
        RecordingSink::shutdown();
    }

private:
    RootLogger* mLogger;
    std::shared_ptr<Journal> mJournal;
};

class JournalSink : public RecordingSink {
public:
    explicit JournalSink(std::shared_ptr<Journal> journal) : mJournal(std::move(journal)) {}
    void beforeLog(const LogComponents& components) override { mJournal->add("other:" + components.mMessage); }
    void shutdown() override {
        mJournal->add("other:shutdown");
        RecordingSink::shutdown();
    }

private:
    std::shared_ptr<Journal> mJournal;
};

// The fatal record reaches the sinks after the calling one, the records queued behind it reach
// every sink, and only then are the sinks shut down; later statements are dropped.
TEST(PrepareExitFaultsTest, PrepareExitFromASinkDeliversTheRecordAndTheQueueFirst) {
    auto queue = std::make_shared<AsyncQueue>("ExitFaults", false);
    auto logger = std::make_unique<RootLogger>(queue);
    auto journal = std::make_shared<Journal>();
    auto holding = std::make_shared<BlockingSink>();
    auto exiting = std::make_shared<ExitOnFatalSink>(logger.get(), journal);
    auto other = std::make_shared<JournalSink>(journal);
    logger->registerLogger(holding);
    logger->registerLogger(exiting);
    logger->registerLogger(other);
    ASSERT_TRUE(testsupport::drain(*logger));
    auto log = [&logger](const std::string& message) {
        logger->logMessage(message, RootLoggerLevel::Info, 1, "f", "fn", "");
    };
    log("hold");
    ASSERT_TRUE(holding->waitUntilBlocked());
    holding->mBlockLog = false;
    log("fatal");
    log("queued-1");
    log("queued-2");
    holding->release();

    ASSERT_TRUE(other->waitFor([&other](const std::vector<RecordingSink::Entry>&) { return other->shutdowns() == 1; }));
    EXPECT_EQ(journal->texts(),
              (std::vector<std::string>{"exiting:hold", "other:hold", "exiting:fatal", "other:fatal",
                                        "exiting:queued-1", "other:queued-1", "exiting:queued-2", "other:queued-2",
                                        "exiting:Exiting. Shutting down logger", "other:Exiting. Shutting down logger",
                                        "exiting:shutdown", "other:shutdown"}));
    EXPECT_EQ(holding->shutdowns(), 1);
    EXPECT_EQ(holding->size(), 5u);

    log("after-exit");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(journal->texts().size(), 12u);
    EXPECT_EQ(other->size(), 5u);
    logger.reset();
    queue.reset();
}

// The same through the shared logger and its own queue, as a host would set it up.
TEST(PrepareExitFaultsTest, SharedLoggerPrepareExitFromASinkDeliversEverything) {
    auto journal = std::make_shared<Journal>();
    auto exiting = std::make_shared<ExitOnFatalSink>(RootLogger::sharedInstance(nullptr), journal);
    auto other = std::make_shared<JournalSink>(journal);
    auto holding = std::make_shared<BlockingSink>();
    RootLoggerWrapper::registerLogger(holding);
    RootLoggerWrapper::registerLogger(exiting);
    RootLoggerWrapper::registerLogger(other);
    ASSERT_TRUE(testsupport::drain(*RootLogger::sharedInstance(nullptr)));
    // The worker is held while the records are queued, so that all of them precede the exit.
    RootLoggerWrapper::logMessage("hold", RootLoggerLevel::Info, 1, "f", "fn", "");
    ASSERT_TRUE(holding->waitUntilBlocked());
    holding->mBlockLog = false;
    for (const char* message : {"fatal", "queued-1", "queued-2"}) {
        RootLoggerWrapper::logMessage(message, RootLoggerLevel::Info, 1, "f", "fn", "");
    }
    holding->release();
    ASSERT_TRUE(other->waitFor([&other](const std::vector<RecordingSink::Entry>&) { return other->shutdowns() == 1; }));
    const auto texts = journal->texts();
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[texts.size() - 2], "exiting:shutdown");
    EXPECT_EQ(texts.back(), "other:shutdown");
    for (const char* message : {"fatal", "queued-1", "queued-2"}) {
        EXPECT_EQ(std::count(texts.begin(), texts.end(), std::string("other:") + message), 1) << message;
    }
}

class ShutdownThrowingSink : public RecordingSink {
public:
    void shutdown() override {
        RecordingSink::shutdown();
        throw std::runtime_error("shutdown failure");
    }
};

// What the sink interface documents: a sink whose shutdown throws when it is unregistered stays
// registered and keeps getting records.
TEST(UnregisterFaultsTest, SinkWhoseShutdownThrowsStaysRegistered) {
    auto queue = std::make_shared<AsyncQueue>("UnregisterFaults", false);
    auto logger = std::make_unique<RootLogger>(queue);
    auto sink = std::make_shared<ShutdownThrowingSink>();
    logger->registerLogger(sink);
    logger->unregisterLogger(sink);
    ASSERT_TRUE(testsupport::drain(*logger));
    EXPECT_EQ(sink->shutdowns(), 1);
    EXPECT_EQ(logger->getLoggerCount(), 1u);
    logger->logMessage("still here", RootLoggerLevel::Info, 1, "f", "fn", "");
    EXPECT_TRUE(sink->waitForMessage("still here"));
    logger.reset();
    queue.reset();
}

}  // namespace
