#include "RootLogger/internal/TaskGate.h"

#include <chrono>
#include <new>
#include <thread>

namespace tavrin::rootlogger_detail {

bool TaskGate::lockForFork() {
    if (tHeld == this) {
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!mMutex.try_lock()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;  // a sink that takes this long is left to its own devices
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void TaskGate::unlockAfterFork(bool locked, bool inChild) {
    if (locked) {
        mMutex.unlock();
    } else if (inChild && tHeld != this) {
        // Held at the fork by the parent's worker, which does not exist here.
        new (&mMutex) std::mutex();
    }
}

void TaskGate::close() {
    mClosing.store(true);
    if (tHeld == this) {
        mOwner = nullptr;
        return;
    }
    std::lock_guard<std::mutex> lock(mMutex);
    mOwner = nullptr;
}

}  // namespace tavrin::rootlogger_detail
