// The root logger against a utility library of another build that exports only the operations the
// root logger documents (StandInUtilities.cpp, loaded in place of ours through this program's run
// path): the library loads, every record carries that library's texts, and what the utility
// library throws while a statement builds its record reaches the caller.
//
// Nothing outside the documented operations may be called here (not even by a test helper), since
// the stand-in has nothing else.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "RootLogger/ILogger.h"
#include "RootLogger/RootLogger.h"
#include "RootLogger/RootLoggerWrapper.h"
#include "utilities/ThreadUtilities.h"

namespace {

using tavrin::LogComponents;
using tavrin::RootLoggerLevel;
using tavrin::RootLoggerWrapper;

class CollectingSink : public tavrin::ILogger {
public:
    void log(const std::string& formattedLine, const LogComponents& components) override {
        std::lock_guard<std::mutex> lock(mMutex);
        mLines.push_back(formattedLine);
        mRecords.push_back(components);
    }
    void clear() override {}
    void shutdown() override {}
    void flush() override {}
    void getInfo(std::string& info) override { info = "stand-in test sink"; }

    // The records whose message is `message`, with their lines.
    std::vector<std::pair<std::string, LogComponents>> find(const std::string& message) {
        std::lock_guard<std::mutex> lock(mMutex);
        std::vector<std::pair<std::string, LogComponents>> found;
        for (std::size_t i = 0; i < mRecords.size(); ++i) {
            if (mRecords[i].mMessage == message) {
                found.emplace_back(mLines[i], mRecords[i]);
            }
        }
        return found;
    }

private:
    std::mutex mMutex;
    std::vector<std::string> mLines;      // guarded by mMutex
    std::vector<LogComponents> mRecords;  // guarded by mMutex
};

class UtilityStandIn : public ::testing::Test {
protected:
    void SetUp() override {
        // Proves that the stand-in, not our utility library, is the one loaded.
        ASSERT_EQ(ThreadUtilities::getThreadIdHexString(), "tid");
        RootLoggerWrapper::registerLogger(mSink);
        RootLoggerWrapper::flush();  // statements before the registration has run are dropped
    }

    std::shared_ptr<CollectingSink> mSink = std::make_shared<CollectingSink>();
};

TEST_F(UtilityStandIn, RecordsCarryTheLoadedLibrarysTexts) {
    RootLoggerWrapper::logMessage("utc", RootLoggerLevel::Info, 12, "/src/app/main.cpp", "run", "net");
    tavrin::RootLogger::sharedInstance(nullptr)->setLogLocalTime();
    RootLoggerWrapper::logMessage("local", RootLoggerLevel::Info, 13, "/src/app/main.cpp", "run", "net");
    RootLoggerWrapper::flush();

    const auto utc = mSink->find("utc");
    ASSERT_EQ(utc.size(), 1u);
    const LogComponents& record = utc[0].second;
    EXPECT_EQ(record.mTime, "T0");
    EXPECT_EQ(record.mThreadId, "tid");
    EXPECT_EQ(record.mExternalInputHintId, "hint");
    EXPECT_EQ(record.mFileName, "name(/src/app/main.cpp)");
    EXPECT_EQ(utc[0].first, "T0 <Info> [" + record.mProcessId + ":tid][hint]name(/src/app/main.cpp):12 run:net:utc");

    const auto local = mSink->find("local");
    ASSERT_EQ(local.size(), 1u);
    EXPECT_EQ(local[0].second.mTime, "L0");
}

TEST_F(UtilityStandIn, BuiltAndCompletedRecordsCarryTheLoadedLibrarysTexts) {
    tavrin::RootLogger* const logger = tavrin::RootLogger::sharedInstance(nullptr);
    const LogComponents built =
        logger->prepareLogComponents("built", RootLoggerLevel::Warn, 7, "lib/part.cpp", "make", "ctx");
    EXPECT_EQ(built.mTime, "T0");
    EXPECT_EQ(built.mThreadId, "tid");
    EXPECT_EQ(built.mExternalInputHintId, "hint");
    EXPECT_EQ(built.mFileName, "name(lib/part.cpp)");

    LogComponents partial;
    partial.mMessage = "partial";
    const LogComponents completed = logger->fillMissingLogComponents(partial);
    EXPECT_EQ(completed.mTime, "T0");
    EXPECT_EQ(completed.mThreadId, "tid");
    EXPECT_EQ(completed.mExternalInputHintId, "hint");
}

// Each way in which a caller builds a record, with an input that makes the stand-in throw. The
// statement is not posted, the caller sees the exception, and the logger goes on working.
TEST_F(UtilityStandIn, ExceptionsWhileBuildingARecordReachTheCaller) {
    tavrin::RootLogger* const logger = tavrin::RootLogger::sharedInstance(nullptr);
    const std::string path = "/src/throwing/main.cpp";
    struct Case {
        const char* name;
        bool onThrowingThread;  // run on a thread whose thread id makes the stand-in throw
        std::function<void()> call;
    };
    const std::vector<Case> cases = {
        {"facade logMessage, file name", false,
         [&] { RootLoggerWrapper::logMessage("lost", RootLoggerLevel::Info, 1, path, "f", "c"); }},
        {"logMessage, file name", false,
         [&] { logger->logMessage("lost", RootLoggerLevel::Error, 2, path, "f", "c"); }},
        {"prepareLogComponents, file name", false,
         [&] { logger->prepareLogComponents("lost", RootLoggerLevel::Info, 3, path, "f", "c"); }},
        {"facade logMessage, thread id", true,
         [] { RootLoggerWrapper::logMessage("lost", RootLoggerLevel::Info, 4, "a.cpp", "f", "c"); }},
        {"fillMissingLogComponents, thread id", true, [&] { logger->fillMissingLogComponents(LogComponents()); }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        bool threw = false;
        std::string what;
        auto attempt = [&] {
            try {
                test.call();
            } catch (const std::runtime_error& error) {
                threw = true;
                what = error.what();
            }
        };
        if (test.onThrowingThread) {
            std::thread thread([&] {
                ThreadUtilities::setThreadName("throwing thread");
                attempt();
            });
            thread.join();
        } else {
            attempt();
        }
        EXPECT_TRUE(threw);
        EXPECT_NE(what.find("stand-in"), std::string::npos) << what;
    }

    RootLoggerWrapper::logMessage("after", RootLoggerLevel::Info, 5, "a.cpp", "f", "c");
    RootLoggerWrapper::flush();
    EXPECT_EQ(mSink->find("lost").size(), 0u);
    EXPECT_EQ(mSink->find("after").size(), 1u);
}

}  // namespace
