#include "RootLogger/internal/RecordBlockPool.h"

#include <atomic>
#include <new>

namespace tavrin::rootlogger_detail {

namespace {

#if defined(__SANITIZE_ADDRESS__)
// Recycled blocks would hide use-after-free from AddressSanitizer.
constexpr bool kRecycle = false;
#else
constexpr bool kRecycle = true;
#endif

// Blocks move between threads in batches, and the shared stack is capped so that a burst does not
// keep its memory for good once it has drained.
constexpr std::size_t kBatch = 64;
constexpr std::size_t kSharedLimit = 8192;

struct FreeBlock {
    FreeBlock* next;
};

// The blocks returned by freeing threads, for any thread to take. Only two operations touch it:
// pushing a batch and taking the whole stack. Neither ever reads a node that another thread may
// take in between, so the lock-free stack has no ABA problem.
struct SharedBlocks {
    std::atomic<FreeBlock*> head{nullptr};
    std::atomic<std::size_t> count{0};  // approximate, for the cap only
};

SharedBlocks& sharedBlocks() {
    static SharedBlocks* const blocks = new SharedBlocks;  // never destroyed: used until exit
    return *blocks;
}

void deleteAll(FreeBlock* block) noexcept {
    while (block != nullptr) {
        FreeBlock* next = block->next;
        ::operator delete(block);
        block = next;
    }
}

// Trivially destructible, so that it stays usable on this thread even after the cleanup below
// has run (a statement made from a static destructor at exit, for instance): it is then simply
// empty.
struct ThreadBlocks {
    FreeBlock* available;  // taken from the shared stack, for this thread's records
    FreeBlock* freed;      // freed on this thread, not yet shared
    std::size_t freedCount;

    void share() noexcept {
        SharedBlocks& shared = sharedBlocks();
        if (shared.count.load(std::memory_order_relaxed) >= kSharedLimit) {
            deleteAll(freed);
        } else {
            FreeBlock* last = freed;
            while (last->next != nullptr) {
                last = last->next;
            }
            FreeBlock* head = shared.head.load(std::memory_order_relaxed);
            do {
                last->next = head;
            } while (
                !shared.head.compare_exchange_weak(head, freed, std::memory_order_release, std::memory_order_relaxed));
            shared.count.fetch_add(freedCount, std::memory_order_relaxed);
        }
        freed = nullptr;
        freedCount = 0;
    }
};

thread_local ThreadBlocks tBlocks{nullptr, nullptr, 0};

// Gives a finishing thread's blocks back to the allocator.
struct ThreadBlocksCleanup {
    ~ThreadBlocksCleanup() {
        deleteAll(tBlocks.available);
        deleteAll(tBlocks.freed);
        tBlocks = ThreadBlocks{nullptr, nullptr, 0};
    }
};

ThreadBlocks& threadBlocks() {
    thread_local ThreadBlocksCleanup cleanup;
    (void)cleanup;
    return tBlocks;
}

}  // namespace

void* RecordBlockPool::allocate(std::size_t size) {
    if (!kRecycle || size > kBlockSize) {
        return ::operator new(size);
    }
    ThreadBlocks& local = threadBlocks();
    if (local.available == nullptr) {
        if (local.freed != nullptr) {
            // This thread frees records too (the worker logs about itself): use its own first.
            local.available = local.freed;
            local.freed = nullptr;
            local.freedCount = 0;
        } else {
            SharedBlocks& shared = sharedBlocks();
            if (shared.head.load(std::memory_order_relaxed) != nullptr) {
                local.available = shared.head.exchange(nullptr, std::memory_order_acquire);
                shared.count.store(0, std::memory_order_relaxed);
            }
        }
    }
    if (FreeBlock* block = local.available) {
        local.available = block->next;
        return block;
    }
    return ::operator new(kBlockSize);
}

void RecordBlockPool::release(void* memory, std::size_t size) noexcept {
    if (!kRecycle || size > kBlockSize) {
        ::operator delete(memory);
        return;
    }
    ThreadBlocks& local = threadBlocks();
    auto* block = static_cast<FreeBlock*>(memory);
    block->next = local.freed;
    local.freed = block;
    if (++local.freedCount >= kBatch) {
        local.share();
    }
}

}  // namespace tavrin::rootlogger_detail
