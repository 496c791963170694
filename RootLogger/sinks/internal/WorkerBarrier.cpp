#include "RootLogger/sinks/internal/WorkerBarrier.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "RootLogger/RootLoggerWrapper.h"

namespace tavrin::sinks::internal {

namespace {

struct Barrier {
    std::mutex mutex;
    std::condition_variable condition;
    bool ran = false;    // guarded by mutex
    bool ended = false;  // guarded by mutex: ran, or the task was destroyed without running

    void end(bool didRun) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ran = ran || didRun;
            ended = true;
        }
        condition.notify_all();
    }
};

// Ends the barrier when the posted task is destroyed, which is all that happens to it when a
// stopped queue refuses it: the waiter then need not wait out its limit.
struct EndOnDestruction {
    std::shared_ptr<Barrier> barrier;
    ~EndOnDestruction() { barrier->end(false); }
};

}  // namespace

bool runOnWorkerAndWait(std::function<void()> onWorker, std::chrono::milliseconds limit) {
    auto barrier = std::make_shared<Barrier>();
    {
        auto guard = std::make_shared<EndOnDestruction>();
        guard->barrier = barrier;
        // A query is the public way to run a callback on the worker after everything queued.
        RootLoggerWrapper::getLoggerInfo([guard, onWorker = std::move(onWorker)](const std::vector<std::string>&) {
            if (onWorker) {
                onWorker();
            }
            guard->barrier->end(true);
        });
    }
    std::unique_lock<std::mutex> lock(barrier->mutex);
    barrier->condition.wait_for(lock, limit, [&] { return barrier->ended; });
    return barrier->ran;
}

bool deliverQueuedAndFlush(std::chrono::milliseconds limit) {
    // On the worker, flush calls every sink's flush directly.
    return runOnWorkerAndWait([] { RootLoggerWrapper::flush(); }, limit);
}

}  // namespace tavrin::sinks::internal
