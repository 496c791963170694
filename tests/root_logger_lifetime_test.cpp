// A logger of the host's own, destroyed while tasks of it are still queued: those tasks do nothing
// once the logger is gone, whichever queue runs them and whenever.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AsyncQueue/AsyncQueue.h"
#include "OperationsFixture.h"
#include "RootLogger/RootLogger.h"
#include "RootLoggerQueries.h"
#include "TestSinks.h"

namespace {

using tavrin::RootLogger;
using tavrin::RootLoggerLevel;
using testsupport::BlockingSink;
using testsupport::OperationsTest;
using testsupport::RecordingSink;
using Level = RootLoggerLevel::Level;

TEST(LoggerLifetimeTest, TasksLeftOnASharedQueueDoNothingAfterTheLoggerIsGone) {
    auto host = std::make_shared<AsyncQueue>("Host", false);
    auto logger = std::make_unique<RootLogger>(host);
    auto sink = std::make_shared<RecordingSink>();
    auto other = std::make_shared<RecordingSink>();
    logger->registerLogger(sink);
    ASSERT_TRUE(testsupport::drain(*logger));

    auto suspended = std::make_shared<std::promise<void>>();
    auto isSuspended = suspended->get_future();
    host->suspendProcessingWhenFinished([suspended] { suspended->set_value(); });
    ASSERT_EQ(isSuspended.wait_for(testsupport::kWaitLimit), std::future_status::ready);

    std::atomic<int> callbacks{0};
    for (int i = 0; i < 50; ++i) {
        logger->logMessage("queued", RootLoggerLevel::Info, i, "h.src", "f", "");
    }
    logger->blockListString("secret");
    logger->getLoggerInfo([&callbacks](const std::vector<std::string>&) { ++callbacks; });
    logger->getBlockListItems([&callbacks](const std::vector<std::string>&) { ++callbacks; });
    logger->getLoggingInfo(3, [&callbacks](const testsupport::Counts& /*positions*/,
                                           const testsupport::Counts& /*blocked*/, unsigned long /*records*/,
                                           unsigned long /*blockedRecords*/) { ++callbacks; });
    logger->clear();
    logger->registerLogger(other);
    logger->unregisterLogger(sink);
    EXPECT_GT(host->pendingTaskCount(), 50u);
    logger.reset();

    host->resumeProcessing();
    auto ran = std::make_shared<std::promise<void>>();
    auto marker = ran->get_future();
    TaskFunction task;
    task = [ran] { ran->set_value(); };
    host->enqueueTask("marker", std::move(task), QueuePosition::Back, 0);
    ASSERT_EQ(marker.wait_for(testsupport::kWaitLimit), std::future_status::ready);

    EXPECT_EQ(sink->size(), 0u);
    EXPECT_EQ(other->size(), 0u);
    EXPECT_EQ(callbacks.load(), 0);
    EXPECT_EQ(sink->clears() + sink->shutdowns() + other->clears() + other->shutdowns(), 0);
    EXPECT_EQ(sink.use_count(), 1) << "every task that held the sink is gone";
    EXPECT_EQ(other.use_count(), 1);
}

TEST(LoggerLifetimeTest, TasksDrainedWhenTheLoggerTakesItsQueueAlongDoNothing) {
    // The logger holds the last reference to its queue, as with a queue of its own: destroying the
    // logger destroys the queue, which runs what is left in it (a stopping queue drains even while
    // suspended) after the logger is gone.
    auto queue = std::make_shared<AsyncQueue>("Owned", false);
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
    logger->logMessage("hold", RootLoggerLevel::Info, 1, "o.src", "f", "");
    ASSERT_TRUE(sink->waitUntilBlocked());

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
    std::thread destroyer([&logger, destroyed] {
        logger.reset();
        destroyed->set_value();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let the destructor reach its wait
    sink->release();
    const bool finished = isDestroyed.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    if (!finished) {
        std::fprintf(stderr, "the logger's destructor did not return\n");
        std::abort();
    }
    destroyer.join();

    EXPECT_EQ(sink->messages(), std::vector<std::string>{"hold"});
    EXPECT_EQ(callbacks->load(), 0);
    EXPECT_EQ(sink->clears(), 0);
    EXPECT_EQ(sink->shutdowns(), 0) << "the destructor calls no sink";
}

}  // namespace
