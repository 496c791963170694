#pragma once

// Helpers shared by the task queue's test programs: tasks that report whether they ran and when
// their captures died, a gate that holds the worker inside a task, bounded waits, and a recording
// sink on the shared root logger for the queue's own log lines. Every wait is bounded, so a broken
// queue fails a test instead of hanging the suite.

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "AsyncQueue/AsyncQueue.h"
#include "RootLogger/RootLoggerWrapper.h"
#include "TaskFunction.h"
#include "TestSinks.h"
#include "utilities/Assert.h"

namespace testsupport {

using namespace std::chrono_literals;

// A one-shot event: opened once, waited for with a limit.
class Latch {
public:
    void open() {
        std::lock_guard<std::mutex> lock(mMutex);
        mOpen = true;
        mCondition.notify_all();
    }
    bool wait(std::chrono::milliseconds limit = kWaitLimit) {
        std::unique_lock<std::mutex> lock(mMutex);
        return mCondition.wait_for(lock, limit, [this] { return mOpen; });
    }
    bool isOpen() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mOpen;
    }

private:
    std::mutex mMutex;
    std::condition_variable mCondition;
    bool mOpen = false;
};

// A queue for a test. Once the test has failed, the last owner leaves the queue alive instead of
// destroying it: its worker may be stuck (on the queue's own lock, in the worst case), and the
// destructor's join would then hang the test instead of letting it fail.
template <typename... Args>
std::shared_ptr<AsyncQueue> makeQueue(Args&&... args) {
    return std::shared_ptr<AsyncQueue>(new AsyncQueue(std::forward<Args>(args)...), [](AsyncQueue* queue) {
        if (!::testing::Test::HasFailure()) {
            delete queue;
        }
    });
}

template <typename F>
TaskFunction makeTask(F&& function) {
    TaskFunction task;
    task = std::forward<F>(function);
    return task;
}

template <typename F>
void post(IAsyncQueue& queue, const std::string& name, F&& function, QueuePosition position = QueuePosition::Back,
          std::uint32_t tag = 0) {
    queue.enqueueTask(name, makeTask(std::forward<F>(function)), position, tag);
}

// Polls `predicate` until it holds or `limit` passes. For states that the queue reaches on its own
// and announces to nobody (a worker going idle, a thread renaming itself).
inline bool eventually(const std::function<bool()>& predicate, std::chrono::milliseconds limit = kWaitLimit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Runs `function` on a detached thread of its own; the future is ready once it has returned. If the
// caller gives up waiting, the thread goes on alone, so `function` must own what it uses (capture
// shared_ptrs by value).
template <typename F>
std::future<void> runDetached(F function) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread([function = std::move(function), done]() mutable {
        {
            // What the function owns is released before the future is ready.
            F local = std::move(function);
            local();
        }
        done->set_value();
    }).detach();
    return finished;
}

inline bool isReady(std::future<void>& future, std::chrono::milliseconds limit = kWaitLimit) {
    return future.wait_for(limit) == std::future_status::ready;
}

// Runs `function` as runDetached does and waits for it at most `limit`.
template <typename F>
bool finishesWithin(F function, std::chrono::milliseconds limit = kWaitLimit) {
    std::future<void> finished = runDetached(std::move(function));
    return isReady(finished, limit);
}

// Drains a running queue: posts a task at the back and waits until it has run.
inline bool drain(IAsyncQueue& queue, std::chrono::milliseconds limit = kWaitLimit) {
    auto ran = std::make_shared<Latch>();
    post(queue, "drain", [ran] { ran->open(); });
    return ran->wait(limit);
}

// What happened to a tracked task: how often it ran, and whether and where its captures died.
struct Tally {
    std::atomic<int> runs{0};
    std::atomic<int> destroyed{0};
    std::atomic<int> destroyedUnrun{0};
    std::atomic<std::thread::id> runThread{};
    std::atomic<std::thread::id> destroyThread{};
};

// A move-only capture that counts into a Tally when it dies.
class Tracked {
public:
    explicit Tracked(std::shared_ptr<Tally> tally) : mTally(std::move(tally)) {}
    ~Tracked() {
        mTally->destroyThread.store(std::this_thread::get_id());
        if (!mRan) {
            ++mTally->destroyedUnrun;
        }
        ++mTally->destroyed;
    }
    Tracked(const Tracked&) = delete;
    Tracked& operator=(const Tracked&) = delete;

    void run() {
        mRan = true;
        mTally->runThread.store(std::this_thread::get_id());
        ++mTally->runs;
    }

private:
    std::shared_ptr<Tally> mTally;
    bool mRan = false;
};

// A task that owns a Tracked through a std::unique_ptr, so the task itself is move-only.
inline TaskFunction trackedTask(const std::shared_ptr<Tally>& tally, std::function<void()> body = {}) {
    return makeTask([tracked = std::make_unique<Tracked>(tally), body = std::move(body)] {
        tracked->run();
        if (body) {
            body();
        }
    });
}

// Keeps the worker inside one task until released, so that a test can arrange the queue behind it.
// Released at the latest when destroyed; the task gives up on its own after the wait limit.
class WorkerGate {
public:
    WorkerGate() : mState(std::make_shared<State>()) {}
    ~WorkerGate() { release(); }
    WorkerGate(const WorkerGate&) = delete;
    WorkerGate& operator=(const WorkerGate&) = delete;

    // The task that blocks; `inside` runs in it before it blocks, `after` once it is released.
    TaskFunction task(std::function<void()> inside = {}, std::function<void()> after = {}) {
        return makeTask([state = mState, inside = std::move(inside), after = std::move(after)] {
            if (inside) {
                inside();
            }
            state->entered.open();
            state->released.wait();
            if (after) {
                after();
            }
            state->finished.open();
        });
    }
    void enqueue(IAsyncQueue& queue, const std::string& name = "gate", std::uint32_t tag = 0) {
        queue.enqueueTask(name, task(), QueuePosition::Back, tag);
    }
    bool waitEntered() { return mState->entered.wait(); }
    void release() { mState->released.open(); }
    bool waitFinished() { return mState->finished.wait(); }
    bool finished() { return mState->finished.isOpen(); }

private:
    struct State {
        Latch entered;
        Latch released;
        Latch finished;
    };
    std::shared_ptr<State> mState;
};

// Names of the tasks in the order the worker ran them. Copies share one record, and the tasks made
// by recorder() keep it alive, so a task may outlive the test that posted it.
class RunOrder {
public:
    void add(const std::string& name) const {
        std::lock_guard<std::mutex> lock(mState->mutex);
        mState->names.push_back(name);
    }
    std::vector<std::string> names() const {
        std::lock_guard<std::mutex> lock(mState->mutex);
        return mState->names;
    }
    // A task body that appends `name` when it runs.
    std::function<void()> recorder(const std::string& name) const {
        return [state = mState, name] {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->names.push_back(name);
        };
    }

private:
    struct State {
        std::mutex mutex;
        std::vector<std::string> names;
    };
    std::shared_ptr<State> mState = std::make_shared<State>();
};

// Waits until `queue` refuses new tasks, that is until a stop has marked it as exiting. Only for a
// queue whose worker is held (by a WorkerGate): a probe that is still accepted is taken back by its
// tag before the worker could run it.
inline bool waitUntilRefusing(IAsyncQueue& queue, std::chrono::milliseconds limit = kWaitLimit) {
    constexpr std::uint32_t kProbeTag = 0xFFFFFFFFu;
    return eventually(
        [&queue] {
            TaskFunction probe = makeTask([] {});
            queue.enqueueTask("probe", std::move(probe), QueuePosition::Back, kProbeTag);
            // NOLINTNEXTLINE(bugprone-use-after-move): a refused task stays with the caller
            if (probe) {
                return true;
            }
            queue.removeTasks(kProbeTag);
            return false;
        },
        limit);
}

// The kernel's name of the calling thread (at most 15 bytes).
inline std::string kernelThreadName() {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

inline long currentTid() {
    return static_cast<long>(syscall(SYS_gettid));
}

// The kernel's name of thread `tid` of this process, as other threads see it.
inline std::string kernelThreadNameOf(long tid) {
    std::ifstream comm("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// What the kernel keeps of a thread name.
inline std::string kernelCut(const std::string& name) {
    return name.substr(0, 15);
}

// A recording sink registered with the shared root logger, through which the queue's own log lines
// are seen. The registration has run when the constructor returns.
class QueueLog {
public:
    using Entry = testsupport::RecordingSink::Entry;

    QueueLog() : mSink(std::make_shared<testsupport::RecordingSink>()) {
        tavrin::RootLoggerWrapper::registerLogger(mSink);
        tavrin::RootLoggerWrapper::flush();
    }
    ~QueueLog() {
        tavrin::RootLoggerWrapper::unregisterLogger(mSink);
        tavrin::RootLoggerWrapper::flush();
    }
    QueueLog(const QueueLog&) = delete;
    QueueLog& operator=(const QueueLog&) = delete;

    // Lets every line posted so far reach the sink.
    static void settle() { tavrin::RootLoggerWrapper::flush(); }

    std::vector<Entry> withMessage(const std::string& message) const {
        std::vector<Entry> result;
        for (auto& entry : mSink->entries()) {
            if (entry.record.mMessage == message) {
                result.push_back(entry);
            }
        }
        return result;
    }
    std::vector<Entry> containing(const std::string& text) const {
        std::vector<Entry> result;
        for (auto& entry : mSink->entries()) {
            if (entry.record.mMessage.find(text) != std::string::npos) {
                result.push_back(entry);
            }
        }
        return result;
    }
    bool waitForMessage(const std::string& message, std::chrono::milliseconds limit = kWaitLimit) const {
        return mSink->waitFor(
            [&message](const std::vector<Entry>& entries) {
                return std::any_of(entries.begin(), entries.end(),
                                   [&message](const Entry& entry) { return entry.record.mMessage == message; });
            },
            limit);
    }
    testsupport::RecordingSink& sink() { return *mSink; }

private:
    std::shared_ptr<testsupport::RecordingSink> mSink;
};

// The parts of one of the queue's own log lines that a test compares.
struct ExpectedLine {
    std::string message;
    std::string level;
    int line;
    std::string file;
    std::string function;
};

// Checks that `log` holds exactly `count` records with the expected message, each with the expected
// level, line, file, function and an empty context.
inline void expectLines(const QueueLog& log, const ExpectedLine& expected, std::size_t count = 1) {
    const auto entries = log.withMessage(expected.message);
    EXPECT_EQ(entries.size(), count) << "records with message: " << expected.message;
    for (const auto& entry : entries) {
        EXPECT_EQ(entry.record.mLevel, expected.level) << expected.message;
        EXPECT_EQ(entry.record.mLine, expected.line) << expected.message;
        EXPECT_EQ(entry.record.mFileName, expected.file) << expected.message;
        EXPECT_EQ(entry.record.mFunctionName, expected.function) << expected.message;
        EXPECT_EQ(entry.record.mLogContext, "") << expected.message;
    }
}

// Installs an assertion handler for the lifetime of the object and keeps every report it gets.
class AssertCapture {
public:
    struct Report {
        std::string file;
        int line;
        std::string function;
        std::string expression;
        std::string message;
    };

    AssertCapture() {
        mPrevious = tavrin::setAssertHandler([this](const std::string& file, int line, const std::string& function,
                                                    const std::string& expression, const std::string& message) {
            std::lock_guard<std::mutex> lock(mMutex);
            mReports.push_back({file, line, function, expression, message});
        });
    }
    ~AssertCapture() { tavrin::setAssertHandler(std::move(mPrevious)); }
    AssertCapture(const AssertCapture&) = delete;
    AssertCapture& operator=(const AssertCapture&) = delete;

    std::vector<Report> reports() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mReports;
    }

private:
    std::mutex mMutex;
    std::vector<Report> mReports;
    tavrin::AssertHandler mPrevious;
};

}  // namespace testsupport
