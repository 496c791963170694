#pragma once

// Symbols of libQBXUtilities are hidden by default; this marks the ones callers link against.
#define QBX_UTILITIES_API __attribute__((visibility("default")))
