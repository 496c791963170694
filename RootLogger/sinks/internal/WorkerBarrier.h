#pragma once

#include <chrono>
#include <functional>

namespace tavrin::sinks::internal {

// Posts a task to the shared root logger's worker that runs `onWorker` there, after every task
// queued before it, and waits until it has run, the queue refused it (stopped) or `limit` passed.
// Returns whether it ran. Any thread except the worker itself (which would wait out the limit).
bool runOnWorkerAndWait(std::function<void()> onWorker, std::chrono::milliseconds limit);

// Delivers everything queued and flushes every sink, waiting at most `limit`. Returns whether
// that finished in time.
bool deliverQueuedAndFlush(std::chrono::milliseconds limit);

}  // namespace tavrin::sinks::internal
