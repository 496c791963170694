/*
 * Holds blocklisted texts, each with its latest add stamp, drops those a clear outdates, and masks
 * them in text; the list and the matcher are rebuilt only when a change has marked them stale.
 */
#include "RootLogger/internal/BlockList.h"

#include <algorithm>
#include <utility>

namespace tavrin::rootlogger_detail {

bool BlockList::add(std::string text, std::uint64_t stamp) {
    if (stamp < mClearedBefore) {
        return false;  // blocklisted before a clear that has already run
    }
    const auto [found, inserted] = mEntries.try_emplace(std::move(text), Entry{stamp, mNextOrder});
    if (!inserted) {
        // A repeat add keeps the newer stamp: after add("x", 5) and add("x", 9), clearBefore(7)
        // keeps "x".
        found->second.stamp = std::max(found->second.stamp, stamp);
        return false;
    }
    ++mNextOrder;
    mOrder.insert(&*found);
    mListStale = true;
    mMatcherStale = true;
    return true;
}

void BlockList::clearBefore(std::uint64_t stamp) {
    mClearedBefore = std::max(mClearedBefore, stamp);
    for (auto it = mOrder.begin(); it != mOrder.end();) {
        if ((*it)->second.stamp < stamp) {
            // mOrder points into mEntries' nodes, so the pointer leaves mOrder before its node is
            // destroyed.
            const auto node = mEntries.find((*it)->first);
            it = mOrder.erase(it);
            mEntries.erase(node);
            mListStale = true;
            mMatcherStale = true;
        } else {
            ++it;
        }
    }
}

const std::vector<std::string>& BlockList::entries() {
    if (mListStale) {
        mList.clear();
        mList.reserve(mOrder.size());
        for (const Entries::value_type* entry : mOrder) {
            mList.push_back(entry->first);
        }
        mListStale = false;
    }
    return mList;
}

void BlockList::mask(std::string& text) {
    // The matcher is built from entries(), so it masks in list order.
    if (mMatcherStale) {
        mMatcher.rebuild(entries());
        mMatcherStale = false;
    }
    mMatcher.apply(text);
}

}  // namespace tavrin::rootlogger_detail
