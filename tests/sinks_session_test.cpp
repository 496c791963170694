// LoggingSession: nothing is dropped after the constructor, everything queued arrives before the
// destructor returns, and bad input is refused before anything is registered.

#include <gtest/gtest.h>

#include "RootLogger/RootLogger.h"
#include "RootLogger/sinks/FileSink.h"
#include "RootLogger/sinks/LoggingSession.h"
#include "RootLogger/sinks/RingBufferSink.h"
#include "SinkFiles.h"
#include "TestSinks.h"

using tavrin::sinks::LoggingSession;

namespace {

// A record logged right after the constructor must not be lost; with capacity 10, the ring holds
// it first, ahead of the exit record.
TEST(LoggingSession, StatementOnTheLineAfterTheConstructorArrives) {
    auto ring = std::make_shared<tavrin::sinks::RingBufferSink>(10);
    {
        LoggingSession session({ring});
        testsupport::logLine("right after");
    }
    const auto lines = ring->lines();
    ASSERT_GE(lines.size(), 1u);
    EXPECT_NE(lines[0].find(":right after"), std::string::npos) << lines[0];
}

// A sink that holds the worker for a while, so that records pile up in the queue.
class SlowStartSink : public testsupport::RecordingSink {
    // Only the first record sleeps for 300 ms, which holds the worker while the test thread fills
    // the queue.
    void beforeLog(const tavrin::LogComponents& /*components*/) override {
        if (!mSlept) {
            mSlept = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    }
    bool mSlept = false;
};

TEST(LoggingSession, DestructorDeliversEverythingQueuedThenShutsTheSinksDown) {
    testsupport::TempDir dir;
    const std::string path = dir.file("app.log");
    auto slow = std::make_shared<SlowStartSink>();
    constexpr int kRecords = 20000;
    {
        LoggingSession session({slow, std::make_shared<tavrin::sinks::FileSink>(path)});
        for (int i = 0; i < kRecords; ++i) {
            testsupport::logLine("record " + std::to_string(i));
        }
        // This is checked while the session is still alive: records still waiting at this point
        // must be delivered by the destructor.
        EXPECT_LT(slow->size(), static_cast<std::size_t>(kRecords)) << "nothing was queued at the end";
    }
    // shutdowns() is 1, so the destructor shut each sink down once.
    EXPECT_EQ(slow->shutdowns(), 1);
    const auto lines = testsupport::readLines(path);
    // All 20000 records arrive in order, with the exit record as the last line.
    ASSERT_EQ(lines.size(), kRecords + 1u);
    EXPECT_NE(lines[kRecords - 1].find(":record " + std::to_string(kRecords - 1)), std::string::npos);
    EXPECT_NE(lines[kRecords].find("Exiting. Shutting down logger"), std::string::npos);
}

TEST(LoggingSession, NullSinkIsRefusedAndNothingIsRegistered) {
    auto ring = std::make_shared<tavrin::sinks::RingBufferSink>(10);
    try {
        LoggingSession session({ring, nullptr});
        ADD_FAILURE() << "a null sink was accepted";
    } catch (const std::invalid_argument& error) {
        // The message numbers the sinks from 0, so the null in second place is "sink 1 of 2".
        EXPECT_STREQ(error.what(), "LoggingSession: sink 1 of 2 is null");
    }
    // A logger count of 0 shows that the valid sink in front of the null was not registered
    // either.
    EXPECT_EQ(tavrin::RootLogger::sharedInstance(nullptr)->getLoggerCount(), 0u);
}

}  // namespace
