#pragma once

#include <memory>

#include "AsyncQueue/IAsyncQueue.h"

class AsyncQueue;

namespace asyncqueue_detail {
class ForkRegistration;
}  // namespace asyncqueue_detail

// Keeping a logger that made its own queue usable in a forked child. Internal; not installed.
namespace tavrin::rootlogger_detail {

class TaskGate;

// Registers fork handlers for a logger with gate `gate` that made `ownQueue`. `queueInUse` is the
// logger's queue field, read at each fork: once configThreading has replaced the own queue, the
// host's queue is the host's to make safe. Around the fork the handlers take the gate, the record
// limit and the own queue; in the child they start the queue afresh with the requests that change
// the logger's state, and records carry the child's process id. `gate` and `queueInUse` must
// outlive the returned registration.
std::unique_ptr<asyncqueue_detail::ForkRegistration> registerForkSupport(
    TaskGate& gate, const std::shared_ptr<AsyncQueue>& ownQueue, const std::shared_ptr<IAsyncQueue>& queueInUse);

}  // namespace tavrin::rootlogger_detail
