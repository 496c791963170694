#pragma once

#include <cstddef>

// Memory for queued log records. A record is allocated on the thread that makes the statement and
// freed on the worker; with the C library's allocator each such free goes back to the allocating
// thread's arena under the arena's lock, so statement threads and the worker contend for that lock
// on every record. Blocks of one size are recycled between them instead. Internal; not installed.
namespace tavrin::rootlogger_detail {

class RecordBlockPool {
public:
    // Requests up to this size are served from recycled blocks; larger ones go to the allocator.
    static constexpr std::size_t kBlockSize = 240;

    // Any thread. Throws std::bad_alloc like operator new.
    static void* allocate(std::size_t size);
    // Any thread; `size` is the one given to allocate.
    static void release(void* memory, std::size_t size) noexcept;
};

}  // namespace tavrin::rootlogger_detail
