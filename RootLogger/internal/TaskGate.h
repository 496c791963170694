#pragma once

#include <atomic>
#include <mutex>

#include "RootLogger/internal/RecordLimiter.h"

namespace tavrin {
class RootLogger;
}  // namespace tavrin

namespace tavrin::rootlogger_detail {

// Lets a logger's tasks run only while the logger is alive. Every task holds the gate and runs its
// body through it; the destructor closes it, waiting for a task that is running, so a task that
// runs later (the queue drains after the logger is gone, or is shared with the host) does nothing.
// Holding the gate while a body runs also keeps the bodies of one logger from running at once
// when configThreading leaves a shared queue still working on old tasks.
class TaskGate {
public:
    explicit TaskGate(RootLogger* owner) : mOwner(owner) {}

    // Runs `body` with the logger, unless the logger is gone. In the header: every record's task
    // comes through here on the worker.
    template <typename Body>
    void run(Body&& body) {
        if (tHeld == this) {
            // Already inside one of this logger's bodies on this thread (prepareExit from a sink).
            if (mOwner != nullptr) {
                body(*mOwner);
            }
            return;
        }
        // Once the logger's destructor has begun no further body starts, even if this thread wins
        // the mutex again before the waiting destructor does.
        if (mClosing.load()) {
            return;
        }
        std::lock_guard<std::mutex> lock(mMutex);
        if (mOwner == nullptr) {
            return;
        }
        HeldScope held(this);
        body(*mOwner);
    }

    // True inside one of this logger's task bodies on the calling thread.
    bool isHeldByThisThread() const { return tHeld == this; }

    // The logger's record limit. It lives here because an admitted record gives its place back
    // when its task is destroyed, which may be after the logger is gone.
    RecordLimiter& limiter() { return mLimiter; }

    // Fork support: waits (a bounded time) for a body that is running to end and keeps others
    // from starting, so that the child gets the sinks between two calls rather than inside one.
    // Returns whether it took the gate; false also when this thread is inside a body (a sink that
    // forks), which then carries on in the child.
    bool lockForFork();
    void unlockAfterFork(bool locked, bool inChild);

    // Makes every later body a no-op, waiting for one that is running on another thread.
    void close();

private:
    class HeldScope {
    public:
        explicit HeldScope(const TaskGate* gate) : mPrevious(tHeld) { tHeld = gate; }
        ~HeldScope() { tHeld = mPrevious; }
        HeldScope(const HeldScope&) = delete;
        HeldScope& operator=(const HeldScope&) = delete;

    private:
        const TaskGate* mPrevious;
    };

    std::mutex mMutex;
    RootLogger* mOwner;  // guarded by mMutex; null once the logger is being destroyed
    std::atomic<bool> mClosing{false};
    RecordLimiter mLimiter;
    // Inline, with its constant initializer in sight, so that no TU reaches it through a wrapper call.
    static inline thread_local const TaskGate* tHeld = nullptr;
};

}  // namespace tavrin::rootlogger_detail
