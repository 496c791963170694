#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "RootLogger/internal/BlockListMatcher.h"

// The root logger's privacy blocklist: distinct entries, longest first and in order of addition
// among entries of one length. Each entry carries the stamp of the blockListString call that
// added it, so that a clear removes exactly what was blocklisted before the clear was called,
// whichever of the two tasks runs first. Adding costs O(log n); the matcher is rebuilt only when a
// text is masked after the list changed. Worker-only, like the rest of the logger's lists.
// Internal; not installed, not exported.
namespace tavrin::rootlogger_detail {

class BlockList {
public:
    // Adds `text`, blocklisted by the call stamped `stamp`. False when it was already there (its
    // stamp moves up to `stamp`) or a clear stamped later has already run.
    bool add(std::string text, std::uint64_t stamp);
    // Removes every entry whose call was stamped before `stamp`.
    void clearBefore(std::uint64_t stamp);
    // Masks `text` with the current entries.
    void mask(std::string& text);
    // The entries, longest first; valid until the list changes.
    const std::vector<std::string>& entries();

private:
    struct Entry {
        std::uint64_t stamp;
        std::uint64_t order;  // place among the entries of one length
    };
    using Entries = std::unordered_map<std::string, Entry>;
    struct LongestFirst {
        bool operator()(const Entries::value_type* a, const Entries::value_type* b) const {
            if (a->first.size() != b->first.size()) {
                return a->first.size() > b->first.size();
            }
            return a->second.order < b->second.order;
        }
    };

    Entries mEntries;
    std::set<const Entries::value_type*, LongestFirst> mOrder;  // points into mEntries' stable nodes
    std::uint64_t mNextOrder = 0;
    std::uint64_t mClearedBefore = 0;  // entries stamped before this were cleared
    std::vector<std::string> mList;    // mOrder as strings, made on demand
    bool mListStale = false;
    BlockListMatcher mMatcher;
    bool mMatcherStale = false;
};

}  // namespace tavrin::rootlogger_detail
