#include "RootLogger/internal/BlockList.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace tavrin::rootlogger_detail {

bool BlockList::add(std::string text, std::uint64_t stamp) {
    if (stamp < mClearedBefore) {
        return false;  // blocklisted before a clear that has already run
    }
    const auto [found, inserted] = mEntries.try_emplace(std::move(text), Entry{stamp, mNextOrder});
    if (!inserted) {
        found->second.stamp = std::max(found->second.stamp, stamp);
        return false;
    }
    ++mNextOrder;
    mOrder.insert(&*found);
    mEntryBytes += found->first.size();
    mListStale = true;
    // Waits beside the built matcher unless the matcher must be rebuilt anyway, or the entry
    // could match across masks (asterisks), which only the matcher's own rebuild handles.
    if (mMatcherStale || mBuiltWithAsterisk || found->first.find('*') != std::string::npos ||
        mPending.size() + 1 >= BlockListMatcher::kRankSpacing ||
        mBuilt.size() > BlockListMatcher::kMaxEntriesWithExtras) {
        mMatcherStale = true;
    } else {
        addPending(found->first);
    }
    return true;
}

void BlockList::clearBefore(std::uint64_t stamp) {
    mClearedBefore = std::max(mClearedBefore, stamp);
    for (auto it = mOrder.begin(); it != mOrder.end();) {
        if ((*it)->second.stamp < stamp) {
            const auto node = mEntries.find((*it)->first);
            mEntryBytes -= node->first.size();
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
    if (!mMatcherStale && !mPending.empty()) {
        // Once searching for the pending entries one by one has cost about what a rebuild costs,
        // rebuild, so that later texts take one pass again. In quarter nanoseconds, roughly: a
        // search costs 3 ns and a nanosecond per 16 bytes of text, a rebuild 50 ns per byte of
        // the list.
        mPendingWork += mPending.size() * (12 + text.size() / 4);
        mMatcherStale = mPendingWork > 200 * mEntryBytes + 4096;
    }
    if (mMatcherStale) {
        rebuildMatcher();
    }
    mMatcher.apply(text, mPending);
}

void BlockList::rebuildMatcher() {
    mMatcher.rebuild(entries());
    mBuilt.clear();
    mBuilt.reserve(mOrder.size());
    mBuiltWithAsterisk = false;
    for (const EntryRef entry : mOrder) {
        mBuilt.emplace_back(entry->first.size(), entry->second.order);
        mBuiltWithAsterisk = mBuiltWithAsterisk || entry->first.find('*') != std::string::npos;
    }
    mPending.clear();
    mPendingWork = 0;
    mMatcherStale = false;
}

void BlockList::addPending(const std::string& text) {
    // It goes before the first built entry that comes after it in list order (the newest entry
    // comes after every built entry of its length or longer), and among the pending entries
    // placed there after those at least as long; the ranks behind it there move up by one.
    const auto place = static_cast<std::uint32_t>(
        std::lower_bound(mBuilt.begin(), mBuilt.end(), text.size(),
                         [](const auto& built, std::size_t length) { return built.first >= length; }) -
        mBuilt.begin());
    const std::uint32_t first = place * BlockListMatcher::kRankSpacing;
    const auto byRank = [](const BlockListMatcher::Extra& extra, std::uint32_t rank) { return extra.rank < rank; };
    const auto begin =
        static_cast<std::size_t>(std::lower_bound(mPending.begin(), mPending.end(), first, byRank) - mPending.begin());
    const auto end =
        static_cast<std::size_t>(std::lower_bound(mPending.begin() + static_cast<std::ptrdiff_t>(begin), mPending.end(),
                                                  first + BlockListMatcher::kRankSpacing, byRank) -
                                 mPending.begin());
    std::size_t position = begin;
    while (position < end && mPending[position].text->size() >= text.size()) {
        ++position;
    }
    mPending.insert(mPending.begin() + static_cast<std::ptrdiff_t>(position), {&text, 0});
    for (std::size_t i = position; i <= end; ++i) {
        mPending[i].rank = first + static_cast<std::uint32_t>(i - begin);
    }
}

}  // namespace tavrin::rootlogger_detail
