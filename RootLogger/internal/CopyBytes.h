#pragma once

#include <cstddef>
#include <cstring>

// Most texts of a record are short (level, process and thread ids, file and function names), and
// a call into the C library's memcpy costs more than copying them. Internal; not installed.
namespace tavrin::rootlogger_detail {

// GCC cannot tell that the branches for longer sizes are never taken for a small source array
// (a line number's digits) and warns about the reads they would make.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif

// Copies `size` bytes from `from` to `to` (not overlapping); any size, null pointers allowed when
// `size` is 0. Up to 32 bytes (a time stamp) are moved inline with two possibly overlapping loads
// and stores.
// Always inlined: a call would cost as much as the copy of a short text.
[[gnu::always_inline]] inline void copyBytes(char* to, const char* from, std::size_t size) {
    if (size > 32) {
        std::memcpy(to, from, size);
    } else if (size >= 16) {
        char head[16];
        char tail[16];
        std::memcpy(head, from, 16);
        std::memcpy(tail, from + size - 16, 16);
        std::memcpy(to, head, 16);
        std::memcpy(to + size - 16, tail, 16);
    } else if (size >= 8) {
        char head[8];
        char tail[8];
        std::memcpy(head, from, 8);
        std::memcpy(tail, from + size - 8, 8);
        std::memcpy(to, head, 8);
        std::memcpy(to + size - 8, tail, 8);
    } else if (size >= 4) {
        char head[4];
        char tail[4];
        std::memcpy(head, from, 4);
        std::memcpy(tail, from + size - 4, 4);
        std::memcpy(to, head, 4);
        std::memcpy(to + size - 4, tail, 4);
    } else {
        for (std::size_t i = 0; i < size; ++i) {
            to[i] = from[i];
        }
    }
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace tavrin::rootlogger_detail
