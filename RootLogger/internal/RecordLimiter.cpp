#include "RootLogger/internal/RecordLimiter.h"

#include <chrono>
#include <new>
#include <thread>

namespace tavrin::rootlogger_detail {

namespace {

// A waiting statement also looks again this often, as a safety net; every change that can give
// it room notifies it anyway.
constexpr auto kRecheckPeriod = std::chrono::milliseconds(50);

thread_local bool tExempt = false;

}  // namespace

RecordLimiter::ExemptScope::ExemptScope() : mPrevious(tExempt) {
    tExempt = true;
}

RecordLimiter::ExemptScope::~ExemptScope() {
    tExempt = mPrevious;
}

void RecordLimiter::setLimit(std::size_t limit, OverflowPolicy policy) {
    mPolicy.store(policy);
    mLimit.store(limit);
    std::lock_guard<std::mutex> lock(mMutex);
    mRoom.notify_all();
}

RecordLimiter::Admission RecordLimiter::admitLimited(IAsyncQueue& queue) {
    if (tExempt) {
        return Admission::Unlimited;
    }
    for (;;) {
        const std::size_t limit = mLimit.load();
        if (limit == 0) {
            return Admission::Unlimited;
        }
        std::size_t queued = mQueued.load();
        if (queued < limit) {
            if (mQueued.compare_exchange_weak(queued, queued + 1)) {
                return Admission::Admitted;
            }
            continue;
        }
        if (mPolicy.load() == OverflowPolicy::Drop || mClosed.load() ||
            queue.getThreadId() == std::this_thread::get_id()) {
            // On the worker, waiting would wait for this very thread to make room.
            return drop();
        }
        std::unique_lock<std::mutex> lock(mMutex);
        // Announced before looking again, and release() decrements before it looks for waiters,
        // so one of the two always sees the other: no wake-up is lost.
        mWaiters.fetch_add(1);
        while (mQueued.load() >= mLimit.load() && mLimit.load() != 0 && !mClosed.load() &&
               mPolicy.load() == OverflowPolicy::Block) {
            mRoom.wait_for(lock, kRecheckPeriod);
        }
        mWaiters.fetch_sub(1);
    }
}

RecordLimiter::Admission RecordLimiter::drop() {
    mDropped.fetch_add(1);
    mUnreported.fetch_add(1);
    return Admission::Dropped;
}

void RecordLimiter::release() noexcept {
    // Never below zero: a forked child starts its count afresh while a record of the parent may
    // still be in the hands of the forking thread (a fork from inside a sink).
    std::size_t queued = mQueued.load();
    while (queued != 0 && !mQueued.compare_exchange_weak(queued, queued - 1)) {
    }
    if (mWaiters.load() != 0) {
        std::lock_guard<std::mutex> lock(mMutex);
        mRoom.notify_one();
    }
}

std::uint64_t RecordLimiter::takeUnreported() {
    if (mUnreported.load() == 0) {
        return 0;
    }
    // Called by the worker after delivering a record, which still counts itself: a queue
    // holding only that record is about to be empty, whatever the limit.
    const std::size_t limit = mLimit.load();
    const std::size_t queued = mQueued.load();
    if (limit != 0 && queued >= limit && queued > 1) {
        return 0;
    }
    return mUnreported.exchange(0);
}

void RecordLimiter::close() {
    mClosed.store(true);
    std::lock_guard<std::mutex> lock(mMutex);
    mRoom.notify_all();
}

void RecordLimiter::lockForFork() {
    mMutex.lock();
}

void RecordLimiter::unlockAfterFork(bool inChild) {
    if (inChild) {
        // The parent's waiting statements are registered with the condition variable, and a
        // notify in the child would wait for them for ever; it is overwritten, not destroyed
        // (destruction could wait for them too). It owns no resources.
        new (&mRoom) std::condition_variable();
        mWaiters.store(0);
    }
    mMutex.unlock();
}

void RecordLimiter::resetCountsInChild() {
    // Records admitted by the parent and still queued were dropped from the child's queue, and
    // those in the hands of the parent's other threads never reach it.
    mQueued.store(0);
    mDropped.store(0);
    mUnreported.store(0);
}

}  // namespace tavrin::rootlogger_detail
