#include "AsyncQueue/AsyncQueue.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "RootLogger/RootLoggerWrapper.h"
#include "RootLogger/internal/SelfLogSites.h"
#include "utilities/SourceLocation.h"
#include "utilities/ThreadUtilities.h"

using tavrin::RootLoggerLevel;
using tavrin::RootLoggerWrapper;
using tavrin::rootlogger_detail::callSiteText;

namespace {

namespace self_log = tavrin::rootlogger_detail::self_log;
constexpr const auto& kQueueFileText = self_log::kAsyncQueueFile;
constexpr const auto& kDoWorkText = self_log::kDoWorkFunction;
constexpr const auto& kStopText = self_log::kStopFunction;
constexpr const auto& kSuspendText = self_log::kSuspendFunction;

// Set while this thread posts the queue's report of a failing task. A task posted then (the report's
// log record) is marked, and when such a task fails in turn its failure is not reported again: a sink
// that throws on every record would otherwise turn each report into a new failing record, for ever.
thread_local bool tPostingFailureReport = false;

class FailureReportScope {
public:
    FailureReportScope() : mPrevious(tPostingFailureReport) { tPostingFailureReport = true; }
    ~FailureReportScope() { tPostingFailureReport = mPrevious; }
    FailureReportScope(const FailureReportScope&) = delete;
    FailureReportScope& operator=(const FailureReportScope&) = delete;

private:
    bool mPrevious;
};

bool isExiting(THREAD_POOL_STATE state) {
    return state == THREAD_POOL_STATE::EXITING || state == THREAD_POOL_STATE::STOPPED;
}

const char* stateText(THREAD_POOL_STATE state) {
    switch (state) {
        case THREAD_POOL_STATE::INITIALISING: return "initialising";
        case THREAD_POOL_STATE::PROCESSING: return "processing";
        case THREAD_POOL_STATE::RUNNING: return "running";
        case THREAD_POOL_STATE::EXITING: return "exiting";
        case THREAD_POOL_STATE::STOPPED: return "stopped";
    }
    return "";
}

// One of the queue's own log lines, composed where the values are at hand (often under mMutex) and
// emitted later, with no lock held: emitting may post a task to this very queue.
struct QueueLogLine {
    RootLoggerLevel::Level level = RootLoggerLevel::Unknown;
    int line = 0;
    std::string message;
    std::string file;
    std::string function;
};

void emit(QueueLogLine&& entry) {
    RootLoggerWrapper::logMessage(std::move(entry.message), entry.level, entry.line, std::move(entry.file),
                                  std::move(entry.function), std::string());
}

// The worker must survive its own reporting: a report that fails (allocation, a throwing hook) is
// dropped rather than allowed to end the thread.
void emitFromWorker(QueueLogLine&& entry, bool failureReport) noexcept {
    try {
        if (failureReport) {
            FailureReportScope scope;
            emit(std::move(entry));
        } else {
            emit(std::move(entry));
        }
    } catch (...) {
    }
}

void reportFailure(RootLoggerLevel::Level level, int line, std::string message) noexcept {
    try {
        emitFromWorker({level, line, std::move(message), callSiteText(kQueueFileText), callSiteText(kDoWorkText)},
                       true);
    } catch (...) {
    }
}

struct QueuedTask {
    QueuedTask(TaskFunction&& function, std::uint32_t tag, const std::string& name, bool failureReport)
        : mFunction(std::move(function)), mTag(tag), mTaskName(name), mIsFailureReport(failureReport) {}

    TaskFunction mFunction;
    std::uint32_t mTag;
    std::string mTaskName;
    bool mIsFailureReport;  // posted by a report of a failing task; its own failure is not reported
};

using TaskDeque = std::deque<QueuedTask>;

}  // namespace

struct AsyncQueue::Context {
    Context();
    ~Context();

    // Composes the swap's log lines into mPendingLines; the worker emits them after unlocking.
    // The only member named with a leading underscore: it bears the function text that its log
    // lines carry ("_swapQueues"), so that a line leads straight to the code that wrote it.
    void _swapQueues();
    std::string currentTaskName();

    std::mutex mMutex;          // guards the deques, mTransitionFunc, the worker's wait and the fields marked below
    std::mutex mTaskNameMutex;  // guards mCurrentTaskName; taken after mMutex when both are held
    std::string mName;          // written before the worker starts
    std::string mCurrentTaskName;
    bool mScopedThreadNameFlag = false;
    std::condition_variable mCondition;
    TaskDeque mTasks;
    TaskDeque mHeldTasks;  // ordinary tasks while INITIALISING or PROCESSING
    std::thread mThread;
    std::atomic<THREAD_POOL_STATE> mState{THREAD_POOL_STATE::RUNNING};
    std::atomic<bool> mSuspended{false};
    bool mDetached = false;  // written by stop on the worker thread, read by the worker only
    std::function<void()> mTransitionFunc;
    // mThread's id, readable from any thread while stop joins or detaches mThread.
    std::atomic<std::thread::id> mThreadId{};
    bool mWorkerWaiting = false;              // guarded by mMutex: producers notify only a waiting worker
    bool mWorkerExited = false;               // guarded by mMutex: no worker will run anything any more
    std::vector<QueueLogLine> mPendingLines;  // guarded by mMutex; lines composed by _swapQueues
    bool mStartWorkerInChild = false;         // guarded by mMutex: a forked child's first task starts a worker
};

AsyncQueue::Context::Context() {
    // Producers and the worker hold mMutex only for a few hundred instructions, but under load
    // they meet there on almost every task, and glibc's default mutex then puts the loser to sleep
    // in the kernel at once. The adaptive kind spins briefly first, which settles nearly every
    // such meeting without a system call. (Re-initialising the untouched std::mutex is allowed:
    // it was statically initialised and holds no resources.)
    pthread_mutexattr_t attributes;
    if (pthread_mutexattr_init(&attributes) == 0) {
        if (pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP) == 0) {
            pthread_mutex_init(mMutex.native_handle(), &attributes);
        }
        pthread_mutexattr_destroy(&attributes);
    }
}

AsyncQueue::Context::~Context() {
    if (mThread.joinable()) {
        // A join or detach failed earlier, and a joinable std::thread may not be destroyed. The
        // worker has ended or is this very thread (dropping the last reference), so let it go.
        try {
            mThread.detach();
        } catch (...) {
            // Cannot be detached either: keep the handle alive for good rather than end the process.
            new std::thread(std::move(mThread));
        }
    }
}

std::string AsyncQueue::Context::currentTaskName() {
    std::lock_guard<std::mutex> lock(mTaskNameMutex);
    return mCurrentTaskName;
}

void AsyncQueue::Context::_swapQueues() {
    const THREAD_POOL_STATE state = mState.load();
    if (state != THREAD_POOL_STATE::PROCESSING) {
        if (RootLoggerWrapper::shouldLog(RootLoggerLevel::Warn)) {
            mPendingLines.push_back({RootLoggerLevel::Warn, self_log::kSwapNotProcessingLine,
                                     "Thread pool not in processing state, cannot swap queues: " + mName,
                                     self_log::kAsyncQueuePlainFile, "_swapQueues"});
        }
    } else if (mTasks.empty()) {
        mTasks.swap(mHeldTasks);
        mState.exchange(THREAD_POOL_STATE::RUNNING);
    } else if (RootLoggerWrapper::shouldLog(RootLoggerLevel::Warn)) {
        mPendingLines.push_back(
            {RootLoggerLevel::Warn, self_log::kSwapDelayedLine,
             "Initialiser task queued after setting initialised to true, delaying queue swap: " + mName,
             self_log::kAsyncQueuePlainFile, "_swapQueues"});
    }
    if (RootLoggerWrapper::shouldLog(RootLoggerLevel::Info)) {
        mPendingLines.push_back(
            {RootLoggerLevel::Info, self_log::kSwapStateLine,
             std::string("Threadpool state is now ") + stateText(mState.load()) + ", name: " + mName,
             self_log::kAsyncQueuePlainFile, "_swapQueues"});
    }
}

namespace {

using Context = AsyncQueue::Context;

// Assigned in place: runs of tasks of one kind then cost no string construction or allocation.
void setCurrentTaskNameLocked(Context& context, const std::string& name) {
    std::lock_guard<std::mutex> lock(context.mTaskNameMutex);
    if (context.mCurrentTaskName != name) {
        context.mCurrentTaskName = name;
    }
}

void clearCurrentTaskName(Context& context) {
    std::lock_guard<std::mutex> lock(context.mTaskNameMutex);
    context.mCurrentTaskName.clear();
}

// Runs one suspend or resume step on the worker, with mMutex released.
void runTransition(Context& context, const std::string& queueName, std::function<void()>& transition) noexcept {
    if (RootLoggerWrapper::shouldLog(RootLoggerLevel::Info)) {
        try {
            emitFromWorker({RootLoggerLevel::Info, self_log::kTransitionReadyLine,
                            "mTransitionFunc is not nil, so we are ready to suspend/resume and notify callback: " +
                                queueName,
                            callSiteText(kQueueFileText), callSiteText(kDoWorkText)},
                           false);
        } catch (...) {
        }
    }
    try {
        ThreadUtilities::ScopedThreadName scope("AsyncQueue::" + queueName + "[Suspension]",
                                                context.mScopedThreadNameFlag);
        transition();
    } catch (const std::exception& e) {
        if (RootLoggerWrapper::shouldLog(RootLoggerLevel::Error)) {
            reportFailure(RootLoggerLevel::Error, self_log::kTransitionThrewLine,
                          "AsyncQueue[" + queueName +
                              "] Encountered an exception while calling suspension lambda: " + e.what());
        }
    } catch (...) {
        if (RootLoggerWrapper::shouldLog(RootLoggerLevel::Error)) {
            reportFailure(RootLoggerLevel::Error, self_log::kTransitionThrewUnknownLine,
                          "AsyncQueue[" + queueName +
                              "] Encountered a generic exception while calling suspension lambda");
        }
    }
}

// Runs one task on the worker, with mMutex released; nothing it throws gets further.
void runTask(Context& context, const std::string& queueName, std::string& scopedName, std::size_t prefixLength,
             TaskFunction& task, const std::string& taskName, bool failureReport) noexcept {
    try {
        // Runs of one kind of task keep the name built for the first of them.
        if (scopedName.size() != prefixLength + taskName.size() + 1 ||
            std::string_view(scopedName).substr(prefixLength, taskName.size()) != taskName) {
            scopedName.resize(prefixLength);
            scopedName += taskName;
            scopedName += ']';
        }
        ThreadUtilities::ScopedThreadName scope(scopedName, context.mScopedThreadNameFlag);
        const auto caller = tavrin::source::location::current("AsyncQueue/AsyncQueue", __LINE__, "doWork");
        task(caller);
    } catch (const AsyncQueueDestroyedException&) {
        if (!failureReport && RootLoggerWrapper::shouldLog(RootLoggerLevel::Warn)) {
            reportFailure(RootLoggerLevel::Warn, self_log::kTaskDestroyedLine,
                          "AsyncQueue[" + queueName + "] Destructed running task" + taskName);
        }
    } catch (const std::exception& e) {
        if (!failureReport && RootLoggerWrapper::shouldLog(RootLoggerLevel::Error)) {
            reportFailure(RootLoggerLevel::Error, self_log::kTaskThrewLine,
                          "AsyncQueue[" + queueName + "] Encountered an exception while running a task: " + e.what() +
                              " with a task name of " + taskName);
        }
    } catch (...) {
        if (!failureReport && RootLoggerWrapper::shouldLog(RootLoggerLevel::Error)) {
            reportFailure(RootLoggerLevel::Error, self_log::kTaskThrewUnknownLine,
                          "AsyncQueue[" + queueName + "] Encountered a generic exception while running task " +
                              taskName);
        }
    }
}

void renameIfDetached(Context& context, const std::string& queueName) {
    if (context.mDetached) {
        ThreadUtilities::setThreadName("Detached::AsyncQueue::" + queueName);
    }
}

void waitForWork(Context& context, std::unique_lock<std::mutex>& lock) {
    context.mWorkerWaiting = true;
    context.mCondition.wait(lock);
    context.mWorkerWaiting = false;
}

// The worker thread: takes tasks from the front of mTasks one at a time and runs each with the lock
// released; runs pending suspend/resume steps first; ends once the queue is stopping and mTasks is
// empty. The worker's share of the context is moved in and held here until the worker ends, so the
// context outlives a queue object destroyed while the worker still drains.
// NOLINTNEXTLINE(performance-unnecessary-value-param): the worker owns its share of the context
void doWork(std::shared_ptr<Context> contextOwner) {
    Context& context = *contextOwner;
    clearCurrentTaskName(context);
    const std::string queueName = context.mName;
    ThreadUtilities::setThreadName("AsyncQueue::" + queueName);
    // Reused for every task's scoped name, so naming a task allocates nothing once warmed up.
    std::string scopedName = "AsyncQueue::" + queueName + "[";
    const std::size_t prefixLength = scopedName.size();

    std::unique_lock<std::mutex> lock(context.mMutex);
    for (;;) {
        if (isExiting(context.mState.load()) && context.mTasks.empty()) {
            break;
        }
        if (context.mTransitionFunc) {
            std::function<void()> transition = std::move(context.mTransitionFunc);
            context.mTransitionFunc = nullptr;
            lock.unlock();
            runTransition(context, queueName, transition);
            transition = nullptr;
            renameIfDetached(context, queueName);
            lock.lock();
            // The exit test is not repeated here: a stop requested from the callback still lets the
            // queued tasks run.
        }
        if (context.mSuspended.load() && !isExiting(context.mState.load())) {
            // A request stored while the transition ran found nobody waiting; carry it out now.
            // A stopping queue is drained even while suspended, so stop never waits for a resume.
            if (!context.mTransitionFunc) {
                waitForWork(context, lock);
            }
            continue;
        }
        if (!context.mTasks.empty()) {
            bool failureReport = false;
            {
                QueuedTask& front = context.mTasks.front();
                TaskFunction task = std::move(front.mFunction);
                std::string taskName = std::move(front.mTaskName);
                failureReport = front.mIsFailureReport;
                setCurrentTaskNameLocked(context, taskName);
                context.mTasks.pop_front();
                lock.unlock();
                runTask(context, queueName, scopedName, prefixLength, task, taskName, failureReport);
                renameIfDetached(context, queueName);
                // The task and its captures are destroyed here, on the worker, without the lock.
            }
            lock.lock();
            clearCurrentTaskName(context);
            continue;
        }
        if (context.mState.load() == THREAD_POOL_STATE::PROCESSING) {
            context._swapQueues();
            if (!context.mPendingLines.empty()) {
                std::vector<QueueLogLine> lines;
                lines.swap(context.mPendingLines);
                lock.unlock();
                for (QueueLogLine& line : lines) {
                    emitFromWorker(std::move(line), false);
                }
                lock.lock();
                continue;
            }
        }
        if (!context.mTasks.empty() || isExiting(context.mState.load()) || context.mTransitionFunc) {
            continue;
        }
        waitForWork(context, lock);
    }

    // A transition that was never run holds a reference to this Context inside the Context itself;
    // nothing will run it now, so drop it to let the Context go.
    context.mWorkerExited = true;
    std::function<void()> neverRun = std::move(context.mTransitionFunc);
    context.mTransitionFunc = nullptr;
    lock.unlock();
    neverRun = nullptr;
}

}  // namespace

AsyncQueue::AsyncQueue(THREAD_POOL_STATE state, const std::string& name, bool withoutThread, bool scopedThreadNameFlag)
    : mContext(std::make_shared<Context>()) {
    Context& context = *mContext;
    context.mState.exchange(state);
    context.mName = name;
    context.mScopedThreadNameFlag = scopedThreadNameFlag;
    if (withoutThread) {
        context.mWorkerExited = true;
        return;
    }
    startWorker();
}

void AsyncQueue::startWorker() {
    Context& context = *mContext;
    std::thread worker([owner = mContext]() mutable { doWork(std::move(owner)); });
    context.mThreadId.store(worker.get_id());
    context.mThread = std::move(worker);
}

AsyncQueue::AsyncQueue(const std::string& name, bool scopedThreadNameFlag)
    : AsyncQueue(THREAD_POOL_STATE::RUNNING, name, false, scopedThreadNameFlag) {}

AsyncQueue::~AsyncQueue() {
    stop();
    // Requests stored after the worker ended (or on a queue without one) hold the Context; drop them.
    std::function<void()> neverRun;
    {
        std::lock_guard<std::mutex> lock(mContext->mMutex);
        if (mContext->mWorkerExited) {
            neverRun = std::move(mContext->mTransitionFunc);
            mContext->mTransitionFunc = nullptr;
        }
    }
}

void AsyncQueue::enqueueTask(const std::string& name, TaskFunction&& task, QueuePosition position, std::uint32_t tag) {
    enqueueTask(name, std::move(task), position, tag, false);
}

void AsyncQueue::enqueueTask(const std::string& name, TaskFunction&& task, QueuePosition position, std::uint32_t tag,
                             bool initialiser) {
    Context& context = *mContext;
    if (isExiting(context.mState.load())) {
        return;  // refused: the task stays with the caller
    }
    std::lock_guard<std::mutex> lock(context.mMutex);
    if (context.mStartWorkerInChild) {
        // The first task of a forked child. The new worker waits for the lock held here.
        startWorker();
        context.mStartWorkerInChild = false;
    }
    const THREAD_POOL_STATE state = context.mState.load();
    const bool held =
        !initialiser && (state == THREAD_POOL_STATE::INITIALISING || state == THREAD_POOL_STATE::PROCESSING);
    TaskDeque& target = held ? context.mHeldTasks : context.mTasks;
    if (position == QueuePosition::Front) {
        target.emplace_front(std::move(task), tag, name, tPostingFailureReport);
    } else {
        target.emplace_back(std::move(task), tag, name, tPostingFailureReport);
    }
    if (!context.mSuspended.load() && context.mWorkerWaiting) {
        context.mCondition.notify_one();
    }
}

void AsyncQueue::removeTasks(std::uint32_t tag) {
    Context& context = *mContext;
    TaskDeque removed;
    TaskDeque movedFrom;
    {
        std::lock_guard<std::mutex> lock(context.mMutex);
        const THREAD_POOL_STATE state = context.mState.load();
        TaskDeque& source = (state == THREAD_POOL_STATE::INITIALISING || state == THREAD_POOL_STATE::PROCESSING)
                                ? context.mHeldTasks
                                : context.mTasks;
        TaskDeque kept;
        for (QueuedTask& task : source) {
            (task.mTag == tag ? removed : kept).push_back(std::move(task));
        }
        source.swap(kept);
        movedFrom.swap(kept);
    }
    // The removed tasks are destroyed here, unrun and outside the lock.
}

void AsyncQueue::clearTasks() {
    Context& context = *mContext;
    TaskDeque tasks;
    TaskDeque heldTasks;
    {
        std::lock_guard<std::mutex> lock(context.mMutex);
        tasks.swap(context.mTasks);
        heldTasks.swap(context.mHeldTasks);
    }
}

bool AsyncQueue::hasPendingTasks() {
    std::lock_guard<std::mutex> lock(mContext->mMutex);
    return !mContext->mTasks.empty() || !mContext->mHeldTasks.empty();
}

std::size_t AsyncQueue::pendingTaskCount() {
    std::lock_guard<std::mutex> lock(mContext->mMutex);
    return mContext->mTasks.size() + mContext->mHeldTasks.size();
}

namespace {

// Stores `transition` as the one pending suspend or resume request and wakes the worker. Returns
// the request's log line ("suspend" or "resume"), composed under the lock when `compose` is set.
std::string requestTransition(Context& context, std::function<void()> transition, const char* request, bool compose) {
    std::string message;
    std::function<void()> replaced;
    {
        std::lock_guard<std::mutex> lock(context.mMutex);
        if (compose) {
            message = std::string("Entering, asking the threadpool to ") + request + ": " + context.mName +
                      ", queue size: " + std::to_string(context.mTasks.size()) +
                      ", current task: " + context.currentTaskName();
        }
        replaced = std::move(context.mTransitionFunc);
        context.mTransitionFunc = std::move(transition);
        context.mCondition.notify_one();
    }
    // A request that was still pending is dropped unrun, outside the lock: its callback's captures
    // may do anything when destroyed.
    replaced = nullptr;
    return message;
}

}  // namespace

bool AsyncQueue::suspendProcessingWhenFinished(std::function<void()> callback) {
    const bool logInfo = RootLoggerWrapper::shouldLog(RootLoggerLevel::Info);
    std::string message = requestTransition(
        *mContext,
        [callback = std::move(callback), owner = mContext]() {
            owner->mSuspended.exchange(true);
            if (callback) {
                callback();
            }
        },
        "suspend", logInfo);
    if (logInfo) {
        emit({RootLoggerLevel::Info, self_log::kSuspendLine, std::move(message), self_log::kAsyncQueuePlainFile,
              callSiteText(kSuspendText)});
    }
    return false;
}

void AsyncQueue::resumeProcessing() {
    const bool logInfo = RootLoggerWrapper::shouldLog(RootLoggerLevel::Info);
    std::string message = requestTransition(
        *mContext, [owner = mContext]() { owner->mSuspended.exchange(false); }, "resume", logInfo);
    if (logInfo) {
        emit({RootLoggerLevel::Info, self_log::kResumeLine, std::move(message), self_log::kAsyncQueuePlainFile,
              "resumeProcessing"});
    }
}

void AsyncQueue::stop() {
    Context& context = *mContext;
    {
        std::unique_lock<std::mutex> lock(context.mMutex);
        if (isExiting(context.mState.load())) {
            const bool logWarn = RootLoggerWrapper::shouldLog(RootLoggerLevel::Warn);
            std::string message;
            if (logWarn) {
                message = "AsyncQueue[" + context.mName + "] is already exiting or stopped, ignoring stop request";
            }
            lock.unlock();
            if (logWarn) {
                emit({RootLoggerLevel::Warn, self_log::kAlreadyExitingLine, std::move(message),
                      self_log::kAsyncQueuePlainFile, "stop"});
            }
            return;
        }
        if (context.mStartWorkerInChild) {
            // A forked child that stops before its first task: the tasks it kept still run first.
            startWorker();
            context.mStartWorkerInChild = false;
        }
        context.mState.exchange(THREAD_POOL_STATE::EXITING);
    }
    context.mCondition.notify_all();
    try {
        if (context.mThreadId.load() == std::this_thread::get_id()) {
            // Called from a task: the worker cannot wait for itself. It finishes the queue detached.
            context.mThread.detach();
            context.mThreadId.store(std::thread::id());
            context.mDetached = true;
        } else if (context.mThread.joinable()) {
            context.mThread.join();
            context.mThreadId.store(std::thread::id());
        }
    } catch (const std::system_error& e) {
        if (RootLoggerWrapper::shouldLog(RootLoggerLevel::Error)) {
            FailureReportScope scope;
            emit({RootLoggerLevel::Error, self_log::kJoinFailedLine,
                  std::string("Failure waiting for worker thread to finish. code=") + e.code().category().name() + ":" +
                      std::to_string(e.code().value()),
                  callSiteText(kQueueFileText), callSiteText(kStopText)});
        }
        return;
    } catch (...) {
        if (RootLoggerWrapper::shouldLog(RootLoggerLevel::Error)) {
            FailureReportScope scope;
            emit({RootLoggerLevel::Error, self_log::kJoinThrewLine,
                  "Encountered unexpected exception while calling mThread.join()", callSiteText(kQueueFileText),
                  callSiteText(kStopText)});
        }
        return;
    }
    context.mState.exchange(THREAD_POOL_STATE::STOPPED);
}

std::thread::id AsyncQueue::getThreadId() {
    return mContext->mThreadId.load();
}

bool AsyncQueue::isWorkerThread() {
    return getThreadId() == std::this_thread::get_id();
}

bool AsyncQueue::isStopped() {
    return mContext->mState.load() == THREAD_POOL_STATE::STOPPED;
}

std::string AsyncQueue::getCurrentTaskName() {
    return mContext->currentTaskName();
}

void AsyncQueue::setCurrentTaskName(const std::string& name) {
    setCurrentTaskNameLocked(*mContext, name);
}

void AsyncQueue::markInitialised() {
    Context& context = *mContext;
    std::lock_guard<std::mutex> lock(context.mMutex);
    THREAD_POOL_STATE expected = THREAD_POOL_STATE::INITIALISING;
    if (context.mState.compare_exchange_strong(expected, THREAD_POOL_STATE::PROCESSING) && context.mWorkerWaiting) {
        context.mCondition.notify_one();
    }
}

void AsyncQueue::lockForFork() {
    // The same order as the worker's: mMutex, then the task name's.
    mContext->mMutex.lock();
    mContext->mTaskNameMutex.lock();
}

void AsyncQueue::unlockAfterForkInParent() {
    mContext->mTaskNameMutex.unlock();
    mContext->mMutex.unlock();
}

void AsyncQueue::afterForkInChild(const std::function<bool(const std::string& taskName)>& keep) {
    Context& context = *mContext;
    // Only the forking thread exists here, and it holds both locks (lockForFork). The parent's
    // worker may have been waiting on the condition variable, which would leave the child's
    // waiters and notifiers stuck on a waiter that does not exist: start it afresh. (Destroying
    // it could wait for that waiter, so it is only overwritten; it owns no resources.)
    new (&context.mCondition) std::condition_variable();
    context.mWorkerWaiting = false;
    TaskDeque dropped;
    for (TaskDeque* deque : {&context.mTasks, &context.mHeldTasks}) {
        TaskDeque kept;
        for (QueuedTask& task : *deque) {
            (keep(task.mTaskName) ? kept : dropped).push_back(std::move(task));
        }
        deque->swap(kept);
    }
    const bool forkedOnWorker = context.mThreadId.load() == std::this_thread::get_id();
    if (!forkedOnWorker) {
        // The std::thread names a thread of the parent; it must be neither joined nor detached
        // here, only forgotten.
        new (&context.mThread) std::thread();
        context.mThreadId.store(std::thread::id());
        context.mCurrentTaskName.clear();
        if (context.mWorkerExited || isExiting(context.mState.load())) {
            // No worker is coming back: what is still queued will never run.
            context.mState.exchange(THREAD_POOL_STATE::STOPPED);
            context.mWorkerExited = true;
            for (TaskDeque* deque : {&context.mTasks, &context.mHeldTasks}) {
                dropped.insert(dropped.end(), std::make_move_iterator(deque->begin()),
                               std::make_move_iterator(deque->end()));
                deque->clear();
            }
        } else {
            // Started by the child's first task rather than here: a child that only execs or exits
            // never pays for a thread.
            context.mStartWorkerInChild = true;
        }
    }
    // Forked from inside a task, this thread is the child's worker and carries on as such.
    context.mTaskNameMutex.unlock();
    context.mMutex.unlock();
    // The dropped tasks are destroyed here, outside the lock.
}

std::shared_ptr<IAsyncQueue> createAsyncQueue(const std::string& name, bool scopedThreadNameFlag) {
    std::unique_ptr<AsyncQueue> queue(new AsyncQueue(name, scopedThreadNameFlag));
    return std::shared_ptr<IAsyncQueue>(std::move(queue));
}

std::shared_ptr<IAsyncQueue> makeAsyncQueue(const std::string& name, bool scopedThreadNameFlag) {
    return sAsyncQueueFactory(name, scopedThreadNameFlag);
}

AsyncQueueFactory sAsyncQueueFactory = &createAsyncQueue;
