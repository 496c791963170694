// The opt-in record limit: under Block every record arrives and no statement hangs; under Drop
// every record is either delivered or counted, and the drops are reported; control tasks are never
// held back by a full queue.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RootLogger/RootLoggerWrapper.h"
#include "TestSinks.h"

namespace {

using namespace std::chrono_literals;
using tavrin::OverflowPolicy;
using tavrin::RootLoggerLevel;
using tavrin::RootLoggerWrapper;
using Clock = std::chrono::steady_clock;

constexpr char kDropReport[] = "Dropped ";

class SlowSink : public testsupport::RecordingSink {
public:
    void beforeLog(const tavrin::LogComponents& /*components*/) override { std::this_thread::sleep_for(20us); }
};

void logLine(const std::string& message) {
    RootLoggerWrapper::logMessage(message, RootLoggerLevel::Info, __LINE__, __FILE__, __func__, "limit");
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Waits (bounded) until `done` holds.
template <typename Predicate>
bool eventually(Predicate done, std::chrono::milliseconds limit = testsupport::kWaitLimit) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The total that the worker's drop reports announce ("Dropped N log records: ...").
std::uint64_t reportedDrops(const std::vector<std::string>& messages) {
    std::uint64_t total = 0;
    for (const auto& message : messages) {
        if (startsWith(message, kDropReport)) {
            total += std::strtoull(message.c_str() + sizeof kDropReport - 1, nullptr, 10);
        }
    }
    return total;
}

struct ProducerRun {
    std::size_t made = 0;
    std::vector<std::vector<int>> arrivedPerProducer;  // record numbers in arrival order
    std::size_t arrived = 0;
};

// Several producers against a slow sink under `policy` with a small limit.
ProducerRun runProducers(const std::shared_ptr<SlowSink>& sink, OverflowPolicy policy) {
    constexpr int kProducers = 4;
    constexpr int kPerProducer = 1500;
    RootLoggerWrapper::setRecordLimit(50, policy);
    std::vector<std::thread> producers;
    producers.reserve(kProducers);
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([p] {
            for (int i = 0; i < kPerProducer; ++i) {
                logLine("rec " + std::to_string(p) + " " + std::to_string(i));
            }
        });
    }
    for (auto& producer : producers) {
        producer.join();
    }
    RootLoggerWrapper::flush();
    ProducerRun run;
    run.made = std::size_t{kProducers} * kPerProducer;
    run.arrivedPerProducer.resize(kProducers);
    for (const auto& message : sink->messages()) {
        if (startsWith(message, "rec ")) {
            const int producer = std::atoi(message.c_str() + 4);
            const int number = std::atoi(message.c_str() + message.rfind(' ') + 1);
            run.arrivedPerProducer[static_cast<std::size_t>(producer)].push_back(number);
            ++run.arrived;
        }
    }
    return run;
}

class RecordLimitTest : public ::testing::Test {
protected:
    void SetUp() override {
        RootLoggerWrapper::registerLogger(mSink);
        RootLoggerWrapper::flush();
    }

    std::shared_ptr<SlowSink> mSink = std::make_shared<SlowSink>();
};

TEST_F(RecordLimitTest, BlockDeliversEveryRecordOfSeveralProducersInOrder) {
    const ProducerRun run = runProducers(mSink, OverflowPolicy::Block);
    EXPECT_EQ(run.arrived, run.made);
    EXPECT_EQ(RootLoggerWrapper::droppedRecordCount(), 0u);
    for (const auto& numbers : run.arrivedPerProducer) {
        for (std::size_t i = 0; i < numbers.size(); ++i) {
            ASSERT_EQ(numbers[i], static_cast<int>(i));
        }
    }
    EXPECT_EQ(reportedDrops(mSink->messages()), 0u);
}

TEST_F(RecordLimitTest, DropCountsWhatItDropsAndReportsItOnceThereIsRoom) {
    const ProducerRun run = runProducers(mSink, OverflowPolicy::Drop);
    const std::uint64_t dropped = RootLoggerWrapper::droppedRecordCount();
    EXPECT_GT(dropped, 0u);  // otherwise the limit was never reached and nothing was tested
    EXPECT_EQ(run.arrived + dropped, run.made);
    // What arrived kept each producer's order.
    for (const auto& numbers : run.arrivedPerProducer) {
        for (std::size_t i = 1; i < numbers.size(); ++i) {
            ASSERT_LT(numbers[i - 1], numbers[i]);
        }
    }
    // The reports are never dropped themselves, and together they name every drop.
    EXPECT_TRUE(eventually([&] { return reportedDrops(mSink->messages()) == dropped; }))
        << reportedDrops(mSink->messages()) << " of " << dropped << " drops reported";
    for (const auto& entry : mSink->entries()) {
        if (startsWith(entry.record.mMessage, kDropReport)) {
            EXPECT_EQ(entry.record.mLevel, "Warn");
        }
    }
}

// A sink that logs from inside log(), on the worker thread, where a wait for room could never end.
class LoggingSink : public testsupport::RecordingSink {
public:
    void beforeLog(const tavrin::LogComponents& record) override {
        if (record.mMessage == "outer") {
            for (int i = 0; i < 5; ++i) {
                logLine("inner");
            }
        }
    }
};

TEST(RecordLimitWorker, BlockOnTheWorkerDropsInsteadOfWaiting) {
    auto sink = std::make_shared<LoggingSink>();
    RootLoggerWrapper::registerLogger(sink);
    RootLoggerWrapper::flush();
    RootLoggerWrapper::setRecordLimit(1, OverflowPolicy::Block);
    logLine("outer");  // counted while the worker delivers it, so the queue is full for "inner"
    RootLoggerWrapper::flush();
    EXPECT_EQ(RootLoggerWrapper::droppedRecordCount(), 5u);
    EXPECT_TRUE(sink->waitForMessage("Dropped 5 log records"));
}

class FullQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        RootLoggerWrapper::registerLogger(mSink);
        RootLoggerWrapper::flush();
        RootLoggerWrapper::setRecordLimit(3, OverflowPolicy::Block);
        // One record held by the worker in the sink, two waiting: the queue is full.
        for (int i = 0; i < 3; ++i) {
            logLine("fill " + std::to_string(i));
        }
        ASSERT_TRUE(mSink->waitUntilBlocked());
        mBlocked = std::thread([this] {
            logLine("over the limit");
            mBlockedReturned.store(true);
        });
        std::this_thread::sleep_for(100ms);
        ASSERT_FALSE(mBlockedReturned.load()) << "a statement over the limit did not wait";
    }
    void TearDown() override {
        mSink->release();
        if (mBlocked.joinable()) {
            mBlocked.join();
        }
    }

    std::shared_ptr<testsupport::BlockingSink> mSink = std::make_shared<testsupport::BlockingSink>();
    std::thread mBlocked;
    std::atomic<bool> mBlockedReturned{false};
};

TEST_F(FullQueueTest, ControlTasksPassAFullQueueAndRunInOrder) {
    auto second = std::make_shared<testsupport::RecordingSink>();
    second->mInfo = "second";
    std::atomic<int> answers{0};
    const auto start = Clock::now();
    RootLoggerWrapper::registerLogger(second);
    RootLoggerWrapper::blockListString("hidden-word");
    RootLoggerWrapper::getLoggerInfo([&answers](const std::vector<std::string>& infos) {
        EXPECT_EQ(infos, std::vector<std::string>{"second"});
        answers.fetch_add(1);
    });
    RootLoggerWrapper::getBlockListItems([&answers](const std::vector<std::string>& items) {
        EXPECT_EQ(items, std::vector<std::string>{"hidden-word"});
        answers.fetch_add(1);
    });
    RootLoggerWrapper::getLoggingInfo(5,
                                      [&answers](auto, auto, unsigned long, unsigned long) { answers.fetch_add(1); });
    RootLoggerWrapper::clear();
    RootLoggerWrapper::unregisterLogger(second);
    EXPECT_LT(Clock::now() - start, 1s) << "a control task waited for room";
    EXPECT_FALSE(mBlockedReturned.load());

    mSink->release();
    ASSERT_TRUE(eventually([&] { return mBlockedReturned.load(); }));
    RootLoggerWrapper::flush();
    EXPECT_EQ(answers.load(), 3);
    EXPECT_EQ(second->shutdowns(), 1);
    EXPECT_EQ(mSink->clears(), 1);
    for (const char* message : {"fill 0", "fill 1", "fill 2", "over the limit"}) {
        EXPECT_TRUE(mSink->waitForMessage(message)) << message;
    }
    // The library's own records made on the worker while the queue is full (the blocklist task's
    // Debug record) are dropped there rather than waited for, and reported.
    EXPECT_TRUE(
        eventually([&] { return reportedDrops(mSink->messages()) == RootLoggerWrapper::droppedRecordCount(); }));
}

TEST_F(FullQueueTest, FlushReturnsWithinItsBoundWhileTheQueueIsFull) {
    const auto start = Clock::now();
    RootLoggerWrapper::flush();  // its task waits behind the blocked sink
    EXPECT_LT(Clock::now() - start, 8s);
}

TEST_F(FullQueueTest, RemovingTheLimitReleasesAWaitingStatement) {
    RootLoggerWrapper::setRecordLimit(0, OverflowPolicy::Block);
    EXPECT_TRUE(eventually([&] { return mBlockedReturned.load(); }, 2s));
    mSink->release();
    EXPECT_TRUE(mSink->waitForMessage("over the limit"));
}

TEST_F(FullQueueTest, PrepareExitReleasesAWaitingStatementWhichDropsItsRecord) {
    // prepareExit waits for the queue to drain; the sink is let go only once the waiting statement
    // has returned, so a prepareExit that left it waiting would fail here instead of hanging.
    std::thread releaser([this] {
        eventually([this] { return mBlockedReturned.load(); }, 5s);
        mSink->release();
    });
    RootLoggerWrapper::prepareExit();
    releaser.join();
    EXPECT_TRUE(mBlockedReturned.load());
    EXPECT_EQ(RootLoggerWrapper::droppedRecordCount(), 1u);
    EXPECT_EQ(mSink->shutdowns(), 1);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(mSink->waitForMessage("fill " + std::to_string(i), 0ms));
    }
}

}  // namespace
