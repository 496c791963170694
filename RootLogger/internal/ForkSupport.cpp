#include "RootLogger/internal/ForkSupport.h"

#include <unistd.h>

#include <string>
#include <utility>

#include "AsyncQueue/AsyncQueue.h"
#include "AsyncQueue/internal/ForkGuard.h"
#include "RootLogger/internal/ProcessIdText.h"
#include "RootLogger/internal/TaskGate.h"
#include "RootLogger/internal/TaskNames.h"

namespace tavrin::rootlogger_detail {

std::unique_ptr<asyncqueue_detail::ForkRegistration> registerForkSupport(
    TaskGate& gate, const std::shared_ptr<AsyncQueue>& ownQueue, const std::shared_ptr<IAsyncQueue>& queueInUse) {
    // What the forking thread holds between the prepare handler and the parent or child handler.
    struct ForkState {
        std::shared_ptr<AsyncQueue> queue;  // our own queue, when it is still the one in use
        bool gateLocked = false;
    };
    auto state = std::make_shared<ForkState>();
    std::weak_ptr<AsyncQueue> weakQueue = ownQueue;
    asyncqueue_detail::ForkHandlers handlers;
    // Lock order as in normal operation: a task body (gate) may post (queue lock); the limiter's
    // lock is taken alone.
    handlers.prepare = [&gate, &queueInUse, state, weakQueue] {
        state->queue = weakQueue.lock();
        if (state->queue && state->queue.get() != queueInUse.get()) {
            state->queue.reset();  // replaced by configThreading: the host's queue is the host's
        }
        state->gateLocked = gate.lockForFork();
        gate.limiter().lockForFork();
        if (state->queue) {
            state->queue->lockForFork();
        }
    };
    handlers.parent = [&gate, state] {
        if (state->queue) {
            state->queue->unlockAfterForkInParent();
        }
        gate.limiter().unlockAfterFork(false);
        gate.unlockAfterFork(state->gateLocked, false);
        state->queue.reset();
    };
    handlers.child = [&gate, state] {
        // The child is a new process: its records carry its own id.
        processIdStorage() = std::to_string(getpid());
        gate.unlockAfterFork(state->gateLocked, true);
        gate.limiter().unlockAfterFork(true);
        if (state->queue) {
            // The parent's records are the parent's: a sink shared by both (a file) would
            // otherwise hold them twice. Requests that change the logger's own state are kept, so
            // that the child starts as configured before the fork; answers to queries, flushes
            // and filterStrings were wanted by the parent's threads and go with them.
            const TaskNames& names = taskNames();
            state->queue->afterForkInChild(
                [&names](const std::string& name) { return names.changesLoggerState(name); });
        }
        gate.limiter().resetCountsInChild();
        state->queue.reset();
    };
    return std::make_unique<asyncqueue_detail::ForkRegistration>(std::move(handlers));
}

}  // namespace tavrin::rootlogger_detail
