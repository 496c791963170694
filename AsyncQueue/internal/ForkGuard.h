#pragma once

#include <cstdint>
#include <functional>

// Steps that objects owning locks and threads run around fork(), so that a child process can go
// on using them. Internal; not installed.
namespace asyncqueue_detail {

// Run by the thread that calls fork(), from pthread_atfork handlers. `prepare` takes every lock
// another thread might hold at the fork (the child gets no other threads, so a lock they held
// could never be released there); `parent` gives them back; `child` gives them back too and
// repairs whatever the vanished threads left behind. None may throw.
struct ForkHandlers {
    std::function<void()> prepare;
    std::function<void()> parent;
    std::function<void()> child;
};

// Keeps one set of handlers registered while it lives. Participants are prepared in registration
// order and finished in the reverse order; a fork waits for a registration or removal in progress
// and the other way round. Any thread; construction and destruction block only while a fork is
// being prepared.
class ForkRegistration {
public:
    explicit ForkRegistration(ForkHandlers handlers);
    ~ForkRegistration();
    ForkRegistration(const ForkRegistration&) = delete;
    ForkRegistration& operator=(const ForkRegistration&) = delete;

private:
    std::uint64_t mId;
};

}  // namespace asyncqueue_detail
