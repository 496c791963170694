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

// Copies `size` bytes, Width <= size <= 2 * Width, as the first and the last Width bytes (two
// loads, then two stores that may overlap).
template <std::size_t Width>
[[gnu::always_inline]] inline void copyHeadAndTail(char* to, const char* from, std::size_t size) {
    char head[Width];
    char tail[Width];
    std::memcpy(head, from, Width);
    std::memcpy(tail, from + size - Width, Width);
    std::memcpy(to, head, Width);
    std::memcpy(to + size - Width, tail, Width);
}

// Copies `size` bytes from `from` to `to` (not overlapping); any size, null pointers allowed when
// `size` is 0. Up to 32 bytes (a time stamp) are moved inline.
// Always inlined: a call would cost as much as the copy of a short text.
[[gnu::always_inline]] inline void copyBytes(char* to, const char* from, std::size_t size) {
    if (size > 32) {
        std::memcpy(to, from, size);
    } else if (size >= 16) {
        copyHeadAndTail<16>(to, from, size);
    } else if (size >= 8) {
        copyHeadAndTail<8>(to, from, size);
    } else if (size >= 4) {
        copyHeadAndTail<4>(to, from, size);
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
