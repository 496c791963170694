#pragma once

// Instrumented sinks shared by the test programs: one recording sink that keeps every call, with
// throwing and slow variants. Every wait is bounded so that a broken library fails a test instead of
// hanging the suite.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "RootLogger/ILogger.h"
#include "utilities/ThreadUtilities.h"

// Every helper for the test programs lives in this namespace (also those of QueueTestSupport.h,
// RootLoggerQueries.h, OperationsFixture.h and MaskingRules.h).
namespace testsupport {

// The limit of every wait in the tests: long enough for a loaded sanitizer build, short enough that
// a broken build fails instead of hanging the suite.
constexpr auto kWaitLimit = std::chrono::seconds(10);

// Keeps, across sinks, the order of the calls they received.
class Journal {
public:
    void add(const std::string& text) {
        std::lock_guard<std::mutex> lock(mMutex);
        mTexts.push_back(text);
    }
    std::vector<std::string> texts() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mTexts;
    }

private:
    mutable std::mutex mMutex;
    std::vector<std::string> mTexts;
};

// Records every call the root logger makes, with the thread it came on.
class RecordingSink : public tavrin::ILogger {
public:
    struct Entry {
        std::string line;
        tavrin::LogComponents record;
        std::thread::id thread;
        std::string threadName;
    };

    void log(const std::string& formattedLine, const tavrin::LogComponents& components) override {
        beforeLog(components);
        std::lock_guard<std::mutex> lock(mMutex);
        mEntries.push_back({formattedLine, components, std::this_thread::get_id(), ThreadUtilities::getThreadName()});
        mCondition.notify_all();
    }
    void clear() override { note(mClears); }
    void shutdown() override { note(mShutdowns); }
    void flush() override {
        beforeFlush();
        note(mFlushes);
    }
    void getInfo(std::string& info) override { info = mInfo; }

    // Hooks for the variants below.
    virtual void beforeLog(const tavrin::LogComponents& /*components*/) {}
    virtual void beforeFlush() {}

    std::vector<Entry> entries() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mEntries;
    }
    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> lock(mMutex);
        std::vector<std::string> result;
        for (const auto& entry : mEntries) {
            result.push_back(entry.line);
        }
        return result;
    }
    std::vector<std::string> messages() const {
        std::lock_guard<std::mutex> lock(mMutex);
        std::vector<std::string> result;
        for (const auto& entry : mEntries) {
            result.push_back(entry.record.mMessage);
        }
        return result;
    }
    std::size_t size() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mEntries.size();
    }

    // Waits (bounded) until `predicate` holds over the recorded entries; returns whether it did.
    bool waitFor(const std::function<bool(const std::vector<Entry>&)>& predicate,
                 std::chrono::milliseconds limit = kWaitLimit) const {
        std::unique_lock<std::mutex> lock(mMutex);
        return mCondition.wait_for(lock, limit, [&] { return predicate(mEntries); });
    }
    bool waitForCount(std::size_t count, std::chrono::milliseconds limit = kWaitLimit) const {
        return waitFor([count](const std::vector<Entry>& entries) { return entries.size() >= count; }, limit);
    }
    // Waits until a record whose message contains `text` has arrived.
    bool waitForMessage(const std::string& text, std::chrono::milliseconds limit = kWaitLimit) const {
        return waitFor(
            [&text](const std::vector<Entry>& entries) {
                return std::any_of(entries.begin(), entries.end(), [&text](const Entry& entry) {
                    return entry.record.mMessage.find(text) != std::string::npos;
                });
            },
            limit);
    }

    int clears() const { return mClears.load(); }
    int shutdowns() const { return mShutdowns.load(); }
    int flushes() const { return mFlushes.load(); }

    std::string mInfo;  // what getInfo reports; set before registering

private:
    void note(std::atomic<int>& counter) {
        std::lock_guard<std::mutex> lock(mMutex);
        ++counter;
        mCondition.notify_all();
    }

    mutable std::mutex mMutex;
    mutable std::condition_variable mCondition;
    std::vector<Entry> mEntries;
    std::atomic<int> mClears{0};
    std::atomic<int> mShutdowns{0};
    std::atomic<int> mFlushes{0};
};

// Throws from log for every record whose message contains `trigger` (every record when empty),
// after recording nothing for it.
class ThrowingSink : public RecordingSink {
public:
    explicit ThrowingSink(std::string trigger = std::string()) : mTrigger(std::move(trigger)) {}
    void beforeLog(const tavrin::LogComponents& components) override {
        if (mTrigger.empty() || components.mMessage.find(mTrigger) != std::string::npos) {
            ++mThrown;
            throw std::runtime_error("sink failure");
        }
    }
    int thrown() const { return mThrown.load(); }

private:
    std::string mTrigger;
    std::atomic<int> mThrown{0};
};

// Blocks inside log (or flush) until released, so a test can hold the worker thread at a known
// point. The wait is bounded: a test that forgets to release does not hang.
class BlockingSink : public RecordingSink {
public:
    void beforeLog(const tavrin::LogComponents& /*components*/) override {
        if (mBlockLog) {
            block();
        }
    }
    void beforeFlush() override {
        if (mBlockFlush) {
            block();
        }
    }
    // True once the worker is blocked inside this sink.
    bool waitUntilBlocked(std::chrono::milliseconds limit = kWaitLimit) {
        std::unique_lock<std::mutex> lock(mGateMutex);
        return mGateCondition.wait_for(lock, limit, [this] { return mBlocked; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(mGateMutex);
        mReleased = true;
        mGateCondition.notify_all();
    }

    std::atomic<bool> mBlockLog{true};
    std::atomic<bool> mBlockFlush{false};
    std::chrono::milliseconds mBlockLimit{kWaitLimit};

private:
    void block() {
        std::unique_lock<std::mutex> lock(mGateMutex);
        mBlocked = true;
        mGateCondition.notify_all();
        mGateCondition.wait_for(lock, mBlockLimit, [this] { return mReleased; });
    }

    std::mutex mGateMutex;
    std::condition_variable mGateCondition;
    bool mBlocked = false;
    bool mReleased = false;
};

}  // namespace testsupport
