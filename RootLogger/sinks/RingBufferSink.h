#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "RootLogger/ILogger.h"
#include "RootLogger/sinks/SinksExport.h"

namespace tavrin::sinks {

// Keeps the last `capacity` formatted lines in memory, for a status page, a crash report or a
// test. clear() empties it.
//
// Threading: the ILogger operations come from the root logger's worker thread; lines() and size()
// from any thread (they take the sink's mutex for the time of a copy). Never throws from log.
class ROOTLOGGER_SINKS_API RingBufferSink : public tavrin::ILogger {
public:
    explicit RingBufferSink(std::size_t capacity);  // 0 keeps nothing

    // A copy of the kept lines, oldest first. Any thread.
    std::vector<std::string> lines() const;

    void log(const std::string& formattedLine, const tavrin::LogComponents& components) override;
    void clear() override;     // forgets every kept line
    void shutdown() override;  // keeps the lines, so they can still be read
    void flush() override;     // nothing to push
    // "RingBufferSink capacity=<n> lines=<n> errors=0".
    void getInfo(std::string& info) override;

private:
    const std::size_t mCapacity;
    mutable std::mutex mMutex;       // guards mLines
    std::deque<std::string> mLines;  // oldest first
};

}  // namespace tavrin::sinks
