#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

// A one-shot latch between a caller that waits a bounded time and a task that finishes a request.
// Internal; not installed.
namespace tavrin::rootlogger_detail {

// Shared (through a shared_ptr) by the waiting caller and the task, so that a caller that gives
// up waiting leaves nothing behind that the task could still write to. `Result` is what the task
// hands back; an empty struct when it hands back nothing.
template <typename Result>
class CompletionLatch {
public:
    // Hands `result` to the waiter and releases it. Only the first call counts.
    void complete(Result result) {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            if (mDone) {
                return;
            }
            mResult = std::move(result);
            mDone = true;
        }
        mCondition.notify_all();
    }
    // Releases the waiter without a result (the request ended otherwise).
    void release() {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mDone = true;
        }
        mCondition.notify_all();
    }

    // Waits until complete or release, or until `timeout` has passed; true when released in time.
    // Call only on a latch that will be completed or released, or that holds `lock` since before
    // the request could end (see lock()).
    template <typename Rep, typename Period>
    bool waitFor(std::unique_lock<std::mutex>& lock, std::chrono::duration<Rep, Period> timeout) {
        return mCondition.wait_for(lock, timeout, [this] { return mDone; });
    }
    // Taken before posting, so that an ending that comes at once cannot be missed.
    std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(mMutex); }

    // The result; read after waitFor returned true, with the lock still held.
    Result& result() { return mResult; }

private:
    std::mutex mMutex;
    std::condition_variable mCondition;
    bool mDone = false;  // guarded by mMutex
    Result mResult{};    // guarded by mMutex
};

}  // namespace tavrin::rootlogger_detail
