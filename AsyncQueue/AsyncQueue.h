#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "AsyncQueue/IAsyncQueue.h"
#include "RootLogger/RootLoggerExport.h"

// Thrown by a task to end itself because the object it works for is gone. The worker catches it
// and logs a warning; the library itself never throws it.
class ROOTLOGGER_API AsyncQueueDestroyedException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The task queue: one worker thread, started by the constructor, that runs tasks one at a time in
// queue order with no lock held, so tasks may post further tasks. All state lives in a Context
// shared between this handle and the worker, so a worker that was told to stop from inside one of
// its own tasks can finish the queue after the handle is gone.
//
// The queue reports its own events (failing tasks, suspension, stop) as log records through
// tavrin::RootLoggerWrapper, never while its lock is held.
class ROOTLOGGER_API AsyncQueue : public IAsyncQueue {
public:
    struct ROOTLOGGER_LOCAL Context;

    // `state` is RUNNING for an ordinary queue. A queue that starts INITIALISING or PROCESSING holds
    // ordinary tasks back while initialiser tasks (the five-argument enqueueTask) run; PROCESSING
    // releases them once no initialiser task is left, INITIALISING only after markInitialised().
    // `withoutThread` makes a queue that stores tasks but never runs them. `scopedThreadNameFlag` is
    // handed to every ThreadUtilities::ScopedThreadName the worker opens (true: per-task names also
    // reach the kernel).
    AsyncQueue(THREAD_POOL_STATE state, const std::string& name, bool withoutThread, bool scopedThreadNameFlag);
    // A RUNNING queue with a worker thread.
    AsyncQueue(const std::string& name, bool scopedThreadNameFlag);
    // Stops the queue (see stop()).
    ~AsyncQueue() override;

    AsyncQueue(const AsyncQueue&) = delete;
    AsyncQueue& operator=(const AsyncQueue&) = delete;

    void enqueueTask(const std::string& name, TaskFunction&& task, QueuePosition position, std::uint32_t tag) override;
    // With `initialiser` true the task runs even while ordinary tasks are held.
    void enqueueTask(const std::string& name, TaskFunction&& task, QueuePosition position, std::uint32_t tag,
                     bool initialiser);
    void removeTasks(std::uint32_t tag) override;
    void clearTasks() override;
    bool hasPendingTasks() override;
    bool suspendProcessingWhenFinished(std::function<void()> callback) override;
    void resumeProcessing() override;
    std::size_t pendingTaskCount() override;
    void stop() override;
    std::thread::id getThreadId() override;
    bool isWorkerThread() override;
    bool isStopped() override;
    std::string getCurrentTaskName() override;

    // Used by the worker only.
    void setCurrentTaskName(const std::string& name);

    // Ends the initialiser phase of a queue constructed INITIALISING: it moves to PROCESSING, and
    // the worker releases the held tasks as soon as no initialiser task is queued. Does nothing in
    // any other state.
    void markInitialised();

    // Fork support, for an owner that makes this queue usable in a forked child (the root logger
    // does so for the queue it makes itself). Only the forking thread calls these, from its
    // pthread_atfork handlers. lockForFork takes the queue's locks, so that no other thread holds
    // them at the fork; unlockAfterForkInParent gives them back. afterForkInChild gives them back
    // as well, forgets the parent's worker thread and its waits (neither exists in the child),
    // destroys the queued tasks that `keep` rejects by name, and has a new worker start with the
    // child's next enqueueTask. A stopping or stopped queue stays stopped in the child.
    ROOTLOGGER_LOCAL void lockForFork();
    ROOTLOGGER_LOCAL void unlockAfterForkInParent();
    ROOTLOGGER_LOCAL void afterForkInChild(const std::function<bool(const std::string& taskName)>& keep);

private:
    ROOTLOGGER_LOCAL void startWorker();

    std::shared_ptr<Context> mContext;
};

using AsyncQueueFactory =
    std::function<std::shared_ptr<IAsyncQueue>(const std::string& name, bool scopedThreadNameFlag)>;

// A new RUNNING AsyncQueue.
ROOTLOGGER_API std::shared_ptr<IAsyncQueue> createAsyncQueue(const std::string& name, bool scopedThreadNameFlag);
// A queue from sAsyncQueueFactory; std::bad_function_call if the factory is empty.
ROOTLOGGER_API std::shared_ptr<IAsyncQueue> makeAsyncQueue(const std::string& name, bool scopedThreadNameFlag);
// The process-wide queue factory, createAsyncQueue unless replaced. Not synchronised: replace it
// during start-up only.
ROOTLOGGER_API extern AsyncQueueFactory sAsyncQueueFactory;
