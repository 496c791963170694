// The registry of sinks: registration and unregistration by object identity, delivery order, the
// logger-information query, initLogger and the sink count.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "AsyncQueue/AsyncQueue.h"
#include "RootLogger/RootLogger.h"
#include "RootLoggerQueries.h"
#include "TestSinks.h"

namespace {

using tavrin::ILogger;
using tavrin::LogComponents;
using tavrin::RootLogger;
using tavrin::RootLoggerLevel;
using testsupport::Journal;
using testsupport::RecordingSink;

// Records every delivered message into a journal shared with other JournalSinks, prefixed with
// this sink's name, so a test can read the order in which the logger visited each sink; mInfo is
// set to the name so the logger-information query lists it.
class JournalSink : public RecordingSink {
public:
    JournalSink(std::string name, std::shared_ptr<Journal> journal)
        : mName(std::move(name)), mJournal(std::move(journal)) {
        mInfo = mName;
    }
    // Each entry has the form "name:message", for example "B:3" when sink B receives the message
    // "3"; the journal interleaves every sink that shares it.
    void beforeLog(const LogComponents& components) override { mJournal->add(mName + ":" + components.mMessage); }

private:
    std::string mName;
    std::shared_ptr<Journal> mJournal;
};

class RegistryTest : public ::testing::Test {
protected:
    // The logger is released before the fixture's reference to the queue it was built on, and both
    // are released inside the test's teardown rather than later in member destruction.
    void TearDown() override {
        mLogger.reset();
        mQueue.reset();
    }

    // EXPECT_TRUE marks the test as failed when the helper gives no answer; an empty list is
    // returned instead, so the caller's comparison still runs and reports what was missing.
    std::vector<std::string> infos() {
        auto infos = testsupport::loggerInfo(*mLogger);
        EXPECT_TRUE(infos);
        return infos ? *infos : std::vector<std::string>{};
    }
    void log(const std::string& message) { mLogger->logMessage(message, RootLoggerLevel::Info, 1, "r.src", "f", ""); }

    std::shared_ptr<AsyncQueue> mQueue = std::make_shared<AsyncQueue>("Registry", false);
    // The logger runs its work on this queue; tests compare callback threads against
    // mQueue->getThreadId().
    std::unique_ptr<RootLogger> mLogger = std::make_unique<RootLogger>(mQueue);
    std::shared_ptr<Journal> mJournal = std::make_shared<Journal>();
};

TEST_F(RegistryTest, SameSinkThroughTwoPointersIsRegisteredOnce) {
    auto sink = std::make_shared<JournalSink>("A", mJournal);
    // A second, separately counted pointer to the same object.
    std::shared_ptr<ILogger> alias(sink.get(), [](ILogger*) {});
    mLogger->registerLogger(sink);
    mLogger->registerLogger(alias);
    // Registering the original pointer a second time is ignored as well.
    mLogger->registerLogger(sink);
    EXPECT_EQ(infos(), std::vector<std::string>{"A"});
    EXPECT_EQ(mLogger->getLoggerCount(), 1u);

    log("once");
    // Waits until the queued delivery has run before reading what the sink received.
    ASSERT_TRUE(testsupport::drain(*mLogger));
    EXPECT_EQ(sink->messages(), std::vector<std::string>{"once"});

    // Unregistering through the other pointer finds the same sink.
    mLogger->unregisterLogger(alias);
    EXPECT_EQ(infos(), std::vector<std::string>{});
    EXPECT_EQ(mLogger->getLoggerCount(), 0u);
    // Unregistration calls the sink's shutdown exactly once.
    EXPECT_EQ(sink->shutdowns(), 1);
}

TEST_F(RegistryTest, SinksKeepRegistrationOrderWhenOneLeavesAndComesBack) {
    auto a = std::make_shared<JournalSink>("A", mJournal);
    auto b = std::make_shared<JournalSink>("B", mJournal);
    auto c = std::make_shared<JournalSink>("C", mJournal);
    mLogger->registerLogger(a);
    mLogger->registerLogger(b);
    mLogger->registerLogger(c);
    ASSERT_TRUE(testsupport::drain(*mLogger));  // statements count only once a registration has run
    log("1");
    // B leaves between statements "1" and "2", so only "1" reaches B, and only B is shut down.
    mLogger->unregisterLogger(b);
    log("2");
    EXPECT_EQ(infos(), (std::vector<std::string>{"A", "C"}));
    EXPECT_EQ(b->shutdowns(), 1);
    EXPECT_EQ(a->shutdowns() + c->shutdowns(), 0);

    // A returning sink is appended after the sinks still registered, not put back in its old
    // place.
    mLogger->registerLogger(b);
    log("3");
    EXPECT_EQ(infos(), (std::vector<std::string>{"A", "C", "B"}));
    EXPECT_EQ(mLogger->getLoggerCount(), 3u);
    // Delivery follows the registry order at each statement: A,B,C for "1", A,C for "2" after B
    // left, and A,C,B for "3" after B came back.
    EXPECT_EQ(mJournal->texts(), (std::vector<std::string>{"A:1", "B:1", "C:1", "A:2", "C:2", "A:3", "C:3", "B:3"}));
}

TEST_F(RegistryTest, UnregisteringAnUnknownSinkLogsAnErrorAndChangesNothing) {
    auto sink = std::make_shared<RecordingSink>();
    sink->mInfo = "known";
    mLogger->registerLogger(sink);
    auto stranger = std::make_shared<RecordingSink>();
    // Both an unregistered sink and an empty pointer leave the registry unchanged, and each one
    // produces an error record on the remaining sink, which is why two entries are awaited.
    mLogger->unregisterLogger(stranger);
    mLogger->unregisterLogger(nullptr);
    EXPECT_EQ(infos(), std::vector<std::string>{"known"});
    ASSERT_TRUE(sink->waitForCount(2));
    EXPECT_EQ(mLogger->getLoggerCount(), 1u);
    EXPECT_EQ(stranger->shutdowns(), 0);
    EXPECT_EQ(sink->shutdowns(), 0);

    const auto entries = sink->entries();
    ASSERT_EQ(entries.size(), 2u);
    for (const auto& entry : entries) {
        EXPECT_EQ(entry.record.mMessage, "Logger not found in unregisterLogger ");
        EXPECT_EQ(entry.record.mLevel, "Error");
        EXPECT_EQ(entry.record.mFileName, "RootLogger");
        EXPECT_EQ(entry.record.mLine, 0);
        EXPECT_EQ(entry.record.mFunctionName, "");
        EXPECT_EQ(entry.record.mLogContext, "");
        // The thread check shows the error record is produced on the queue's worker thread, not on
        // the calling thread.
        EXPECT_EQ(entry.thread, mQueue->getThreadId()) << "logged by the unregistration task";
    }
}

TEST_F(RegistryTest, UnknownSinkErrorFollowsTheLevelTestAndTheFirstRegistration) {
    // No sink ever registered: the error is dropped like any statement.
    mLogger->unregisterLogger(std::make_shared<RecordingSink>());
    ASSERT_TRUE(testsupport::drain(*mLogger));
    auto sink = std::make_shared<RecordingSink>();
    mLogger->registerLogger(sink);
    ASSERT_TRUE(testsupport::drain(*mLogger));
    // A message count of 0 shows that the error from before the first registration was never
    // delivered or counted.
    auto info = testsupport::loggingInfo(*mLogger, 10);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->messages, 0u);

    // Error below the threshold: dropped as well.
    mLogger->setLogLevel(RootLoggerLevel::Test);
    // With the threshold at Test, an Error record no longer reaches the sink.
    mLogger->unregisterLogger(std::make_shared<RecordingSink>());
    ASSERT_TRUE(testsupport::drain(*mLogger));
    EXPECT_EQ(sink->size(), 0u);
}

TEST_F(RegistryTest, EmptySinkIsIgnoredAndDoesNotOpenTheLogger) {
    // An empty pointer adds nothing and does not count as the first registration, so the statement
    // on the next line is still dropped.
    mLogger->registerLogger(nullptr);
    ASSERT_TRUE(testsupport::drain(*mLogger));
    EXPECT_EQ(mLogger->getLoggerCount(), 0u);
    log("still closed");
    auto sink = std::make_shared<RecordingSink>();
    mLogger->registerLogger(sink);
    ASSERT_TRUE(testsupport::drain(*mLogger));
    auto info = testsupport::loggingInfo(*mLogger, 10);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->messages, 0u) << "a statement before the first real registration is dropped";
}

TEST_F(RegistryTest, LoggerInfoListsNonEmptyDescriptionsInOrderOnTheWorker) {
    EXPECT_EQ(infos(), std::vector<std::string>{}) << "no sinks";

    // Four sinks are registered, but the two with empty descriptions are left out of the
    // information list, while the sink count still includes them.
    const std::vector<std::string> descriptions = {"", "first", "", "second"};
    std::vector<std::shared_ptr<RecordingSink>> sinks;
    for (const auto& description : descriptions) {
        sinks.push_back(std::make_shared<RecordingSink>());
        sinks.back()->mInfo = description;
        mLogger->registerLogger(sinks.back());
    }
    ASSERT_TRUE(testsupport::drain(*mLogger));
    EXPECT_EQ(mLogger->getLoggerCount(), 4u);
    // The promise is held through a shared_ptr so that the lambda capturing it stays copyable,
    // since std::promise itself can only be moved.
    auto promise = std::make_shared<std::promise<std::pair<std::vector<std::string>, std::thread::id>>>();
    auto answer = promise->get_future();
    mLogger->getLoggerInfo([promise](const std::vector<std::string>& infos) {
        promise->set_value({infos, std::this_thread::get_id()});
    });
    const auto result = testsupport::waitForAnswer(answer);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->first, (std::vector<std::string>{"first", "second"}));
    // The callback runs on the queue's worker thread.
    EXPECT_EQ(result->second, mQueue->getThreadId());

    // Only sinks with nothing to say: still an empty list, no placeholders.
    RootLogger quiet(nullptr);
    quiet.registerLogger(std::make_shared<RecordingSink>());
    quiet.registerLogger(std::make_shared<RecordingSink>());
    const auto quietInfos = testsupport::loggerInfo(quiet);
    ASSERT_TRUE(quietInfos);
    EXPECT_EQ(*quietInfos, std::vector<std::string>{});
}

TEST_F(RegistryTest, InitLoggerStoresTheDirectoryEvenWithoutASink) {
    // No sink is given, so only the directory changes and the sink count stays 0.
    mLogger->initLogger(nullptr, "/var/log/first");
    EXPECT_EQ(mLogger->getDefaultDir(), "/var/log/first") << "stored before initLogger returns";
    ASSERT_TRUE(testsupport::drain(*mLogger));
    EXPECT_EQ(mLogger->getLoggerCount(), 0u);

    auto sink = std::make_shared<RecordingSink>();
    sink->mInfo = "S";
    mLogger->initLogger(sink, "/var/log/second");
    EXPECT_EQ(mLogger->getDefaultDir(), "/var/log/second");
    // Passing the same sink again registers nothing new, so the count stays 1 while the directory
    // is still replaced.
    mLogger->initLogger(sink, "/var/log/third");
    EXPECT_EQ(mLogger->getDefaultDir(), "/var/log/third") << "a duplicate sink still sets the directory";
    EXPECT_EQ(infos(), std::vector<std::string>{"S"});
    EXPECT_EQ(mLogger->getLoggerCount(), 1u);

    mLogger->setDefaultDir("/tmp/x");
    EXPECT_EQ(mLogger->getDefaultDir(), "/tmp/x");
    const std::string self = mLogger->getDefaultDir();
    // `self` is a separate copy of the current directory, so passing it back leaves the value
    // unchanged.
    mLogger->initLogger(nullptr, self);
    EXPECT_EQ(mLogger->getDefaultDir(), "/tmp/x");
}

// A sink whose shutdown fails: the unregistration task ends before the sink is removed.
class FailingShutdownSink : public RecordingSink {
public:
    // The call is recorded before the throw, so shutdowns() reports 1 even though the logger keeps
    // the sink.
    void shutdown() override {
        RecordingSink::shutdown();
        throw std::runtime_error("shutdown failure");
    }
};

TEST_F(RegistryTest, SinkWhoseShutdownThrowsStaysRegistered) {
    auto sink = std::make_shared<FailingShutdownSink>();
    sink->mInfo = "stubborn";
    mLogger->registerLogger(sink);
    mLogger->unregisterLogger(sink);
    // The sink is still listed and still receives statements after the failed unregistration.
    EXPECT_EQ(infos(), std::vector<std::string>{"stubborn"});
    EXPECT_EQ(sink->shutdowns(), 1);
    EXPECT_EQ(mLogger->getLoggerCount(), 1u);
    log("still delivered");
    ASSERT_TRUE(sink->waitForMessage("still delivered"));
}

TEST_F(RegistryTest, SinkCountEqualsTheDistinctRegisteredSinksAfterAnySequence) {
    constexpr int kSinks = 4;
    std::vector<std::shared_ptr<RecordingSink>> sinks;
    for (int i = 0; i < kSinks; ++i) {
        sinks.push_back(std::make_shared<RecordingSink>());
        sinks.back()->mInfo = std::to_string(i);
    }
    std::vector<std::string> model;  // registered sinks, in order
    // A fixed seed makes the 200-step sequence of registrations and unregistrations the same on
    // every run.
    std::mt19937 random(4242u);
    for (int step = 0; step < 200; ++step) {
        const int which = std::uniform_int_distribution<int>(0, kSinks - 1)(random);
        const std::string name = std::to_string(which);
        const bool add = std::uniform_int_distribution<int>(0, 1)(random) == 1;
        auto found = std::find(model.begin(), model.end(), name);
        if (add) {
            mLogger->registerLogger(sinks[static_cast<std::size_t>(which)]);
            // A duplicate registration leaves the model unchanged, mirroring the registry's rule
            // of one entry per object.
            if (found == model.end()) {
                model.push_back(name);
            }
        } else {
            mLogger->unregisterLogger(sinks[static_cast<std::size_t>(which)]);
            // Unregistering a sink that is not registered leaves the model unchanged.
            if (found != model.end()) {
                model.erase(found);
            }
        }
        // Checks run after steps 9, 19, …, 199, which gives 20 checkpoints, each labelled with its
        // step by SCOPED_TRACE.
        if (step % 10 == 9) {
            SCOPED_TRACE("step " + std::to_string(step));
            EXPECT_EQ(infos(), model);
            EXPECT_EQ(mLogger->getLoggerCount(), model.size());
        }
    }
    EXPECT_EQ(infos(), model);
    EXPECT_EQ(mLogger->getLoggerCount(), model.size());
}

}  // namespace
