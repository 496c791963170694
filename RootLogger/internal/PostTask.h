#pragma once

#include <string>
#include <utility>

#include "AsyncQueue/IAsyncQueue.h"
#include "TaskFunction.h"

// Posting one of the logger's tasks. Internal; not installed.
namespace tavrin::rootlogger_detail {

// Queues `task`; false when the queue refused it. A refusing queue (stopping or stopped) leaves the
// task in `task`, so reading it after the move is how the refusal shows, and the caller keeps the
// task (and what it captured) until it lets it go.
inline bool enqueueTaken(IAsyncQueue& queue, const std::string& name, TaskFunction& task, QueuePosition position) {
    queue.enqueueTask(name, std::move(task), position, 0);
    return !task;  // NOLINT(bugprone-use-after-move): a refused task stays here
}

}  // namespace tavrin::rootlogger_detail
