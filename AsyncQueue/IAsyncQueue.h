#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "RootLogger/RootLoggerExport.h"
#include "TaskFunction.h"

// The task queue's names are global, not in the namespace tavrin like the root logger's:
// IAsyncQueue, AsyncQueue, TaskFunction, QueuePosition and THREAD_POOL_STATE, with
// AsyncQueueDestroyedException, createAsyncQueue, makeAsyncQueue and sAsyncQueueFactory
// (AsyncQueue.h). They are part of the exported interface: hosts implement IAsyncQueue and pass
// their queues in, post TaskFunctions, and are built against the symbols these names mangle to
// (the queue's operations take QueuePosition and return THREAD_POOL_STATE). Moving them into
// tavrin would change every one of those symbols and break hosts built against the library.

// Where enqueueTask puts a task: Front tasks overtake everything already queued. Any value other
// than Front means the back.
enum class QueuePosition : int {
    Back = 0,
    Front = 1,
};

// The life of a task queue.
enum class THREAD_POOL_STATE : int {
    INITIALISING = 0,  // ordinary tasks are held; only initialiser tasks run
    PROCESSING = 1,    // as INITIALISING; once the initialiser tasks have run, held tasks are released
    RUNNING = 2,       // tasks are queued and run
    EXITING = 3,       // stop requested: new tasks are refused, queued ones still run
    STOPPED = 4,       // as EXITING, and stop has finished with the worker thread
};

// A queue that runs tasks one at a time, in order, on one worker thread. The root logger posts
// all of its work to one; hosts may pass in their own implementation. The order of the virtual
// operations is part of the library's binary interface.
//
// Every operation may be called from any thread, including from inside a task of the same queue;
// none of them waits for a task to run except stop().
class ROOTLOGGER_API IAsyncQueue {
public:
    virtual ~IAsyncQueue();

    // Queues `task` under `name` with a `tag` for removeTasks. A stopping or stopped queue refuses
    // it and leaves it in `task`.
    virtual void enqueueTask(const std::string& name, TaskFunction&& task, QueuePosition position,
                             std::uint32_t tag) = 0;
    // Drops, unrun, the queued tasks with this tag; the running task is not affected.
    virtual void removeTasks(std::uint32_t tag) = 0;
    // Drops every queued task, unrun; the running task is not affected.
    virtual void clearTasks() = 0;
    virtual bool hasPendingTasks() = 0;
    // Asks the worker to stop taking tasks once the running one returns, and then to call
    // `callback` (may be empty) on the worker thread. Returns at once, always false.
    virtual bool suspendProcessingWhenFinished(std::function<void()> callback) = 0;
    // Asks a suspended worker to take tasks again. Returns at once.
    virtual void resumeProcessing() = 0;
    // Tasks waiting to run, held ones included; the running task does not count.
    virtual std::size_t pendingTaskCount() = 0;
    // Refuses new tasks, lets the worker run the queued ones and waits for it to end. Called on
    // the worker thread itself it returns at once and the worker finishes the queue detached.
    virtual void stop() = 0;
    // The worker thread's id; the default id when there is none or after stop.
    virtual std::thread::id getThreadId() = 0;
    virtual bool isWorkerThread() = 0;
    virtual bool isStopped() = 0;
    // Name of the running task; empty while the worker is idle.
    virtual std::string getCurrentTaskName() = 0;
};
