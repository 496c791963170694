#include "AsyncQueue/internal/ForkGuard.h"

#include <pthread.h>

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace asyncqueue_detail {

namespace {

struct Participant {
    std::uint64_t id;
    ForkHandlers handlers;
};

// Held by the forking thread from the prepare handler until the parent or child handler, so the
// list cannot change under a fork.
struct Registry {
    std::mutex mutex;
    std::vector<Participant> participants;  // guarded by mutex
    std::uint64_t nextId = 1;               // guarded by mutex
};

Registry& registry() {
    // Never destroyed: a fork may come from a static destructor at exit.
    static Registry* const instance = new Registry;
    return *instance;
}

void prepareFork() noexcept {
    Registry& all = registry();
    all.mutex.lock();
    for (Participant& participant : all.participants) {
        participant.handlers.prepare();
    }
}

void afterForkInParent() noexcept {
    Registry& all = registry();
    for (auto it = all.participants.rbegin(); it != all.participants.rend(); ++it) {
        it->handlers.parent();
    }
    all.mutex.unlock();
}

void afterForkInChild() noexcept {
    Registry& all = registry();
    for (auto it = all.participants.rbegin(); it != all.participants.rend(); ++it) {
        it->handlers.child();
    }
    all.mutex.unlock();
}

void installHandlers() {
    // Once per process; registered handlers stay for the life of the process.
    static std::once_flag once;
    std::call_once(once, [] { pthread_atfork(&prepareFork, &afterForkInParent, &afterForkInChild); });
}

}  // namespace

ForkRegistration::ForkRegistration(ForkHandlers handlers) {
    installHandlers();
    Registry& all = registry();
    std::lock_guard<std::mutex> lock(all.mutex);
    mId = all.nextId++;
    all.participants.push_back({mId, std::move(handlers)});
}

ForkRegistration::~ForkRegistration() {
    Participant removed;
    {
        Registry& all = registry();
        std::lock_guard<std::mutex> lock(all.mutex);
        const auto found = std::find_if(all.participants.begin(), all.participants.end(),
                                        [this](const Participant& participant) { return participant.id == mId; });
        if (found != all.participants.end()) {
            removed = std::move(*found);
            all.participants.erase(found);
        }
    }
    // The handlers' captures go outside the lock.
}

}  // namespace asyncqueue_detail
