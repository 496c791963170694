/*
 * Keeps the newest formatted lines in a deque guarded by one mutex and drops the oldest once the
 * capacity is reached. lines() copies them out under the same lock, so a reader on another thread
 * gets a consistent copy.
 */
#include "RootLogger/sinks/RingBufferSink.h"

namespace tavrin::sinks {

RingBufferSink::RingBufferSink(std::size_t capacity) : mCapacity(capacity) {}

std::vector<std::string> RingBufferSink::lines() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return {mLines.begin(), mLines.end()};
}

void RingBufferSink::log(const std::string& formattedLine, const tavrin::LogComponents& /*components*/) {
    if (mCapacity == 0) {
        return;
    }
    try {
        std::lock_guard<std::mutex> lock(mMutex);
        // At capacity 3 holding a, b, c, logging d moves a's string out, pops it, assigns d into
        // that storage and appends it, giving b, c, d with the size still 3.
        if (mLines.size() == mCapacity) {
            // Reuse the oldest line's storage for the newest.
            std::string oldest = std::move(mLines.front());
            mLines.pop_front();
            oldest.assign(formattedLine);
            mLines.push_back(std::move(oldest));
        } else {
            mLines.push_back(formattedLine);
        }
    } catch (...) {
        // Out of memory: this line is not kept.
    }
}

void RingBufferSink::clear() {
    std::lock_guard<std::mutex> lock(mMutex);
    mLines.clear();
}

void RingBufferSink::shutdown() {}

void RingBufferSink::flush() {}

void RingBufferSink::getInfo(std::string& info) {
    try {
        std::lock_guard<std::mutex> lock(mMutex);
        info = "RingBufferSink capacity=" + std::to_string(mCapacity) + " lines=" + std::to_string(mLines.size()) +
               " errors=0";
    } catch (...) {
    }
}

}  // namespace tavrin::sinks
