#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace tavrin::sinks::internal {

// The I/O errors of one sink: every error is counted, the first one is also written to standard
// error (once per sink, so that a full disk does not flood the terminal). Any thread; never throws.
class SinkErrors {
public:
    // `sink` names the sink in the report, e.g. "FileSink \"logs/app.log\"".
    void record(const std::string& sink, const char* action, const std::string& target, int error) noexcept;

    std::uint64_t count() const noexcept { return mCount.load(std::memory_order_relaxed); }

private:
    std::atomic<std::uint64_t> mCount{0};
    std::atomic<bool> mReported{false};
};

// Writes `text` to standard error with write(2): no locks, no allocation, usable anywhere.
void writeToStandardError(const char* text) noexcept;

}  // namespace tavrin::sinks::internal
