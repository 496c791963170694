#pragma once

// The fixture of the root logger's operation tests (root_logger_*_test.cpp): a logger of the test's
// own on a queue of the test's own, with bounded forms of its queries, and the records of the
// logger's own statements.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "AsyncQueue/AsyncQueue.h"
#include "RootLogger/RootLogger.h"
#include "RootLoggerQueries.h"
#include "TestSinks.h"

namespace testsupport {

// The file text of the root logger's own statements, as it reaches the sinks.
inline const std::string kSelfFile = "RootLogger.cpp";

// The records of the logger's own statements that `sink` received, from entry `from` on.
inline std::vector<RecordingSink::Entry> selfRecords(const RecordingSink& sink, std::size_t from = 0) {
    std::vector<RecordingSink::Entry> found;
    const auto entries = sink.entries();
    for (std::size_t i = from; i < entries.size(); ++i) {
        if (entries[i].record.mFileName == kSelfFile) {
            found.push_back(entries[i]);
        }
    }
    return found;
}

// A logger of the test's own on a queue of the test's own.
class OperationsTest : public ::testing::Test {
protected:
    void TearDown() override {
        mLogger.reset();
        mQueue.reset();
    }

    template <typename Sink = RecordingSink, typename... Args>
    std::shared_ptr<Sink> registerSink(Args&&... args) {
        auto sink = std::make_shared<Sink>(std::forward<Args>(args)...);
        mLogger->registerLogger(sink);
        EXPECT_TRUE(drain(*mLogger));
        return sink;
    }
    void log(const std::string& message, tavrin::RootLoggerLevel::Level level = tavrin::RootLoggerLevel::Info,
             int line = 1, const std::string& file = "op.src") {
        mLogger->logMessage(message, level, line, file, "f", "");
    }
    std::vector<std::string> blockList() {
        auto items = blockListItems(*mLogger);
        EXPECT_TRUE(items);
        return items ? *items : std::vector<std::string>{};
    }
    LoggingInfo statistics(unsigned long maxEntries) {
        auto info = loggingInfo(*mLogger, maxEntries);
        EXPECT_TRUE(info);
        return info ? *info : LoggingInfo{};
    }

    std::shared_ptr<AsyncQueue> mQueue = std::make_shared<AsyncQueue>("Operations", false);
    std::unique_ptr<tavrin::RootLogger> mLogger = std::make_unique<tavrin::RootLogger>(mQueue);
};

}  // namespace testsupport
