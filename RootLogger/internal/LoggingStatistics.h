#pragma once

#include <charconv>
#include <climits>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The logger's statistics: records counted by source position and by file. Internal; not installed.
namespace tavrin::rootlogger_detail {

// The counts are 32-bit: they stop at the largest value rather than overflow.
inline void incrementSaturating(int& count) {
    if (count < INT_MAX) {
        ++count;
    }
}

// The key of a source position, "file: line", written into `key` (reusing its capacity).
inline void writePositionKey(std::string& key, std::string_view file, int line) {
    key.assign(file);
    key += ": ";
    char digits[16];
    const auto result = std::to_chars(digits, digits + sizeof digits, line);
    key.append(digits, result.ptr);
}

// The entries of `counts`, busiest first, at most `maxEntries` of them.
std::vector<std::pair<std::string, int>> busiestFirst(const std::map<std::string, int>& counts,
                                                      unsigned long maxEntries);

}  // namespace tavrin::rootlogger_detail
