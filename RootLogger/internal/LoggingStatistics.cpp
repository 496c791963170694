/*
 * Turns a map of counts by name into a list of pairs sorted by count, highest first, cut to at
 * most maxEntries.
 */
#include "RootLogger/internal/LoggingStatistics.h"

#include <algorithm>

namespace tavrin::rootlogger_detail {

std::vector<std::pair<std::string, int>> busiestFirst(const std::map<std::string, int>& counts,
                                                      unsigned long maxEntries) {
    std::vector<std::pair<std::string, int>> entries;
    entries.reserve(counts.size());
    entries.assign(counts.begin(), counts.end());
    // std::sort is not stable, so names with equal counts come in no set order, not the map's key
    // order.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    if (maxEntries < entries.size()) {
        entries.resize(maxEntries);
    }
    return entries;
}

}  // namespace tavrin::rootlogger_detail
