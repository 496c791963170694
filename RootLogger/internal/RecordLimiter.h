#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "AsyncQueue/IAsyncQueue.h"
#include "RootLogger/OverflowPolicy.h"

// The root logger's optional bound on the records waiting in its queue. Internal; not installed.
namespace tavrin::rootlogger_detail {

// Counts the records of one logger from the moment a statement is admitted until its task is
// destroyed (run or not), and decides at admission what a statement does when the limit is
// reached. Only records are counted; the logger's other tasks are never limited. With no limit
// (the default) admission costs one atomic load and nothing is counted.
class RecordLimiter {
public:
    enum class Admission {
        Unlimited,  // post the record; it is not counted
        Admitted,   // post the record; release() once its task is destroyed
        Dropped,    // do not post: the record was dropped and counted
    };

    // Any thread; returns at once. 0 removes the limit (records admitted afterwards are not
    // counted). Statements waiting under Block look again at once.
    void setLimit(std::size_t limit, OverflowPolicy policy);

    // The statement's thread, before posting a record to `queue`. Under Block with the limit
    // reached this waits until there is room, the limit or policy changes or close() is called;
    // on `queue`'s worker thread it never waits.
    Admission admit(IAsyncQueue& queue) {
        if (mLimit.load(std::memory_order_relaxed) == 0) {
            return Admission::Unlimited;
        }
        return admitLimited(queue);
    }

    // Any thread: an admitted record's task is gone.
    void release() noexcept;

    // Any thread: records dropped so far.
    std::uint64_t droppedCount() const { return mDropped.load(); }

    // True while drops wait to be reported. Cheap enough for every record on the worker.
    bool hasUnreported() const { return mUnreported.load(std::memory_order_relaxed) != 0; }
    // The worker, after delivering a record: the number of drops not reported yet, taken (so
    // reported once), when the queue has room again; 0 while it is still full or nothing was
    // dropped.
    std::uint64_t takeUnreported();

    // While one lives, records this thread posts pass without being limited or counted: the
    // worker's report of drops must not be dropped itself.
    class ExemptScope {
    public:
        ExemptScope();
        ~ExemptScope();
        ExemptScope(const ExemptScope&) = delete;
        ExemptScope& operator=(const ExemptScope&) = delete;

    private:
        bool mPrevious;
    };

    // Shutdown: wakes every waiting statement; from now on a statement that finds the limit
    // reached drops its record (counted) instead of waiting. Any thread.
    void close();

    // Fork support (the forking thread only, see ForkGuard): lockForFork takes the limiter's
    // lock; unlockAfterFork gives it back. In the child, the parent's waiting statements do not
    // exist and its queued records are not the child's: the waits and counts start from nothing.
    // Call the child's reset after the parent's records have been dropped from the queue.
    void lockForFork();
    void unlockAfterFork(bool inChild);
    void resetCountsInChild();

private:
    Admission admitLimited(IAsyncQueue& queue);
    Admission drop();

    std::atomic<std::size_t> mLimit{0};
    std::atomic<OverflowPolicy> mPolicy{OverflowPolicy::Block};
    std::atomic<bool> mClosed{false};
    std::atomic<std::size_t> mQueued{0};  // admitted records whose tasks still exist
    std::atomic<std::uint64_t> mDropped{0};
    std::atomic<std::uint64_t> mUnreported{0};
    // Statements waiting for room. Releasers lock and notify only while there are any.
    std::atomic<std::size_t> mWaiters{0};
    std::mutex mMutex;  // only for the wait; guards no data
    std::condition_variable mRoom;
};

}  // namespace tavrin::rootlogger_detail
