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
// whichever of the two tasks runs first. Adding costs O(log n). The matcher is not rebuilt for
// every addition: entries added since it was built are searched for one by one beside it, until
// that has cost about as much as a rebuild, so that additions between records stay cheap however
// long the list. Worker-only, like the rest of the logger's lists.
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

    using EntryRef = const Entries::value_type*;  // points into mEntries' stable nodes

    void rebuildMatcher();
    void addPending(const std::string& text);

    Entries mEntries;
    std::set<EntryRef, LongestFirst> mOrder;
    std::uint64_t mNextOrder = 0;
    std::uint64_t mClearedBefore = 0;  // entries stamped before this were cleared
    std::vector<std::string> mList;    // mOrder as strings, made on demand
    bool mListStale = false;
    std::size_t mEntryBytes = 0;
    BlockListMatcher mMatcher;
    bool mMatcherStale = false;  // an entry went, or one cannot wait beside the matcher
    bool mBuiltWithAsterisk = false;
    // The built entries' places, in list order (length, order), to rank the pending ones.
    std::vector<std::pair<std::size_t, std::uint64_t>> mBuilt;
    // Entries added since the matcher was built, ranked among the built ones, in rank order.
    std::vector<BlockListMatcher::Extra> mPending;
    std::size_t mPendingWork = 0;  // cost of searching for them since the build (see mask)
};

}  // namespace tavrin::rootlogger_detail
