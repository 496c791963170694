// A process that forks while its threads log: the child logs through a worker of its own and never
// delivers the parent's queued records again, and the parent loses nothing. Every child runs under
// an alarm, so a child that hangs is killed and reported instead of hanging the suite.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RootLogger/RootLoggerWrapper.h"
#include "TestSinks.h"

#if defined(__SANITIZE_THREAD__)
#define FORK_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define FORK_TEST_TSAN 1
#endif
#endif

namespace {

using namespace std::chrono_literals;
using tavrin::RootLoggerLevel;
using tavrin::RootLoggerWrapper;

// ThreadSanitizer's runtime cannot start a thread in a child forked from a multithreaded process
// (it ends the child: "starting new threads after multi-threaded fork is not supported", and with
// die_after_fork=0 the child hangs instead). The parent always has the logger's worker, so under
// TSan the child exits at once and only the parent's side is checked.
#ifdef FORK_TEST_TSAN
constexpr bool kChildMayStartThreads = false;
#else
constexpr bool kChildMayStartThreads = true;
#endif

constexpr int kChildRecords = 10;
constexpr unsigned kChildAlarmSeconds = 30;

// A little slow, so that the parent has records waiting in the queue when it forks.
class SlowRecordingSink : public testsupport::RecordingSink {
public:
    void beforeLog(const tavrin::LogComponents& /*components*/) override { std::this_thread::sleep_for(50us); }
};

void log(const std::string& message) {
    RootLoggerWrapper::logMessage(message, RootLoggerLevel::Info, __LINE__, __FILE__, __func__, "fork");
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The messages of the tests' own statements, without the library's records about itself.
std::vector<std::string> statementMessages(const testsupport::RecordingSink& sink) {
    std::vector<std::string> messages;
    for (const auto& message : sink.messages()) {
        if (startsWith(message, "child ") || startsWith(message, "parent ")) {
            messages.push_back(message);
        }
    }
    return messages;
}

// The child's part. Returns its exit status: 0 when every check held, otherwise the number of the
// first failed check (also written to stderr).
int runChild(const SlowRecordingSink& sink) {
    alarm(kChildAlarmSeconds);
    if (!kChildMayStartThreads) {
        return 0;
    }
    const auto fail = [](int code, const char* what) {
        std::fprintf(stderr, "fork child: %s\n", what);
        return code;
    };
    // What the sink held at the fork came with the copy of the parent's memory.
    const std::size_t inherited = sink.size();
    for (int i = 0; i < kChildRecords; ++i) {
        log("child " + std::to_string(i));
    }
    RootLoggerWrapper::flush();
    const auto entries = sink.entries();
    if (entries.size() != inherited + kChildRecords) {
        std::fprintf(stderr, "fork child: %zu records after the fork\n", entries.size() - inherited);
        for (std::size_t i = inherited; i < entries.size() && i < inherited + 20; ++i) {
            std::fprintf(stderr, "  %s\n", entries[i].record.mMessage.c_str());
        }
        return fail(1, "the sink did not get exactly its own records");
    }
    const std::string pid = std::to_string(getpid());
    for (int i = 0; i < kChildRecords; ++i) {
        const auto& record = entries[inherited + static_cast<std::size_t>(i)].record;
        if (record.mMessage != "child " + std::to_string(i)) {
            return fail(2, "a record that is not the child's own, or out of order");
        }
        if (record.mProcessId != pid) {
            return fail(3, "a child record carries another process id");
        }
    }
    RootLoggerWrapper::blockListString("child-secret");
    if (RootLoggerWrapper::filterStrings("a child-secret b") != "a ******** b") {
        return fail(4, "filterStrings did not mask with the child's blocklist");
    }
    RootLoggerWrapper::prepareExit();
    if (sink.shutdowns() != 1) {
        return fail(5, "prepareExit did not shut the sink down");
    }
    return 0;
}

// Waits (bounded) for the child and returns its exit status, or -1 if it did not exit normally.
int waitForChild(pid_t child) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kChildAlarmSeconds + 10);
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) {
            break;
        }
        if (done < 0 || std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(10ms);
    }
    if (WIFSIGNALED(status)) {
        ADD_FAILURE() << "the child ended by signal " << WTERMSIG(status)
                      << (WTERMSIG(status) == SIGALRM ? " (alarm: it hung)" : "");
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::size_t countWithPrefix(const std::vector<std::string>& messages, const std::string& prefix) {
    std::size_t count = 0;
    for (const auto& message : messages) {
        count += startsWith(message, prefix) ? 1 : 0;
    }
    return count;
}

class ForkTest : public ::testing::Test {
protected:
    void SetUp() override {
        RootLoggerWrapper::registerLogger(mSink);
        RootLoggerWrapper::flush();  // the registration has run: statements are taken from here on
    }

    std::shared_ptr<SlowRecordingSink> mSink = std::make_shared<SlowRecordingSink>();
};

TEST_F(ForkTest, ChildForkedWhileTwoThreadsLogHasItsOwnWorkerAndNoneOfTheParentsBacklog) {
    constexpr int kThreads = 2;
    constexpr int kPerThread = 4000;
    std::atomic<int> made{0};
    std::atomic<bool> started[kThreads] = {};
    std::vector<std::thread> producers;
    producers.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        producers.emplace_back([t, &made, &started] {
            for (int i = 0; i < kPerThread; ++i) {
                log("parent " + std::to_string(t) + " " + std::to_string(i));
                made.fetch_add(1);
                if (i == 100) {
                    started[t].store(true);
                }
            }
        });
    }
    // Fork once both threads log and records wait in the queue; otherwise the child's check
    // that it delivers none of the parent's backlog would prove nothing.
    const auto backlog = [&] {
        const auto total = static_cast<std::size_t>(made.load());
        return total - std::min(total, mSink->size());
    };
    const auto deadline = std::chrono::steady_clock::now() + testsupport::kWaitLimit;
    while (!(started[0].load() && started[1].load() && backlog() >= 100) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    ASSERT_TRUE(started[0].load() && started[1].load());
    ASSERT_GE(backlog(), 100u);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        _exit(runChild(*mSink));
    }
    EXPECT_EQ(waitForChild(child), 0);

    for (auto& producer : producers) {
        producer.join();
    }
    // The parent goes on as before: every record of both threads arrives, once, in each thread's order.
    ASSERT_TRUE(mSink->waitForCount(std::size_t{kThreads} * kPerThread, std::chrono::seconds(60)));
    RootLoggerWrapper::flush();
    const auto messages = mSink->messages();
    EXPECT_EQ(countWithPrefix(messages, "parent "), static_cast<std::size_t>(kThreads * kPerThread));
    EXPECT_EQ(countWithPrefix(messages, "child "), 0u);
    for (int t = 0; t < kThreads; ++t) {
        int next = 0;
        const std::string prefix = "parent " + std::to_string(t) + " ";
        for (const auto& message : messages) {
            if (startsWith(message, prefix)) {
                EXPECT_EQ(message, prefix + std::to_string(next));
                ++next;
            }
        }
    }
}

TEST_F(ForkTest, ChildForkedFromAQuietParentLogsFlushesFiltersAndExits) {
    log("parent before");
    RootLoggerWrapper::flush();
    ASSERT_EQ(mSink->size(), 1u);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        _exit(runChild(*mSink));
    }
    EXPECT_EQ(waitForChild(child), 0);

    log("parent after");
    RootLoggerWrapper::blockListString("parent-secret");
    EXPECT_EQ(RootLoggerWrapper::filterStrings("x parent-secret"), "x ********");
    RootLoggerWrapper::flush();
    EXPECT_EQ(statementMessages(*mSink), (std::vector<std::string>{"parent before", "parent after"}));
}

// The parent forks while its worker is held inside a sink, with requests still queued behind it:
// the child keeps the ones that set the logger up (a registration, a blocklist entry) and drops the
// parent's record and query, and the fork does not wait for the held sink for long.
TEST(ForkWithQueuedRequests, ChildKeepsTheParentsSetUpAndDropsItsRecordsAndQueries) {
    auto held = std::make_shared<testsupport::BlockingSink>();
    RootLoggerWrapper::registerLogger(held);
    RootLoggerWrapper::flush();
    log("holds the worker");
    ASSERT_TRUE(held->waitUntilBlocked());

    auto second = std::make_shared<testsupport::RecordingSink>();
    second->mInfo = "second";
    std::atomic<int> queries{0};
    RootLoggerWrapper::registerLogger(second);
    RootLoggerWrapper::blockListString("kept-secret");
    RootLoggerWrapper::getLoggerInfo([&queries](const std::vector<std::string>&) { queries.fetch_add(1); });
    log("parent queued");

    const auto forkStart = std::chrono::steady_clock::now();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(kChildAlarmSeconds);
        if (!kChildMayStartThreads) {
            _exit(0);
        }
        held->release();  // the child's copy; the parent's worker is not here to be held
        log("child kept-secret");
        RootLoggerWrapper::flush();
        const auto messages = statementMessages(*second);
        int status = 0;
        if (messages != std::vector<std::string>{"child ********"}) {
            std::fprintf(stderr, "fork child: the second sink got %zu records\n", messages.size());
            status = 1;
        } else if (queries.load() != 0) {
            status = 2;  // the parent's query callback ran in the child
        }
        RootLoggerWrapper::prepareExit();
        _exit(status);
    }
    const auto forkTook = std::chrono::steady_clock::now() - forkStart;
    EXPECT_EQ(waitForChild(child), 0);
    EXPECT_LT(forkTook, 5s);

    held->release();
    RootLoggerWrapper::flush();
    EXPECT_EQ(queries.load(), 1);
    EXPECT_TRUE(held->waitForMessage("parent queued"));
    EXPECT_EQ(statementMessages(*second), std::vector<std::string>{"parent queued"});
}

}  // namespace
