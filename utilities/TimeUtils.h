#pragma once

#include <cstddef>
#include <string>

#include "utilities/UtilitiesExport.h"

// Time stamps for log records. Both are sortable text with millisecond precision and are cheap
// enough to call on every log statement: each thread caches the text of the current second and
// only rewrites the milliseconds.
// Thread-safe; callable from any thread; never blocks.
namespace TimeUtils {

// UTC, ISO 8601 with a Z: "2026-12-13T00:17:16.123Z".
QBX_UTILITIES_API std::string getCurrentTime();

// Local time, ISO 8601 with the UTC offset: "2026-12-13T01:17:16.123+01:00".
QBX_UTILITIES_API std::string getCurrentLocalTime();

// The same texts written into `buffer` without allocating, for callers on a hot path. Returns the
// length written; `capacity` must be at least kTimeTextCapacity.
constexpr std::size_t kTimeTextCapacity = 40;
QBX_UTILITIES_API std::size_t writeCurrentTime(char* buffer, std::size_t capacity);
QBX_UTILITIES_API std::size_t writeCurrentLocalTime(char* buffer, std::size_t capacity);

}  // namespace TimeUtils
