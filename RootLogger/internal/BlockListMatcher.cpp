#include "RootLogger/internal/BlockListMatcher.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace tavrin::rootlogger_detail {

namespace {

constexpr const char* kMask = kMaskText.data();
constexpr std::size_t kMaskLength = kMaskText.size();

// An occurrence packed into one word, entry above position, so that sorting the words orders
// them entry by entry and leftmost first within an entry.
constexpr unsigned kPositionBits = 32;
constexpr std::uint64_t kPositionMask = (std::uint64_t{1} << kPositionBits) - 1;
// Occurrences the first pass lists; more are only counted, and listed by a second pass.
constexpr std::size_t kFirstPassOccurrences = 64;

// Masks every occurrence of `entry`, leftmost first, going on after each mask; returns at once
// when there is none. `entry` holds no asterisk, so no occurrence can run into a mask.
void maskEach(std::string& text, const std::string& entry, std::string& scratch) {
    std::size_t position = text.find(entry);
    if (position == std::string::npos) {
        return;
    }
    scratch.clear();
    std::size_t copied = 0;
    while (position != std::string::npos) {
        scratch.append(text, copied, position - copied);
        scratch.append(kMask, kMaskLength);
        copied = position + entry.size();
        position = text.find(entry, copied);
    }
    scratch.append(text, copied);
    text.swap(scratch);
}

}  // namespace

// NOLINTNEXTLINE(readability-function-cognitive-complexity): one automaton build, read best whole.
void BlockListMatcher::rebuild(const std::vector<std::string>& entries) {
    mEntries = entries;
    mNodes.assign(1, Node());
    std::size_t bytes = 0;
    for (const std::string& entry : mEntries) {
        bytes += entry.size();
    }
    mNodes.reserve(bytes + 1);
    mBreadthFirst.clear();
    mRootNext.fill(0);
    mOneByOne = false;
    mLongestFirst = true;

    for (int index = 0; index < static_cast<int>(mEntries.size()); ++index) {
        const std::string& entry = mEntries[index];
        if (entry.find('*') != std::string::npos) {
            mOneByOne = true;
        }
        if (index > 0 && entry.size() > mEntries[index - 1].size()) {
            mLongestFirst = false;
        }
        if (entry.empty()) {
            continue;  // matches everywhere and masks nothing
        }
        int node = 0;
        for (const char c : entry) {
            const auto byte = static_cast<unsigned char>(c);
            int next = node == 0 ? mRootNext[byte] : mNodes[node].firstChild;
            if (node != 0) {
                while (next != 0 && mNodes[next].byte != byte) {
                    next = mNodes[next].nextSibling;
                }
            }
            if (next == 0) {
                next = static_cast<int>(mNodes.size());
                mNodes.emplace_back();
                mNodes[next].depth = mNodes[node].depth + 1;
                mNodes[next].byte = byte;
                if (node == 0) {
                    mRootNext[byte] = next;
                } else {
                    mNodes[next].nextSibling = mNodes[node].firstChild;
                    mNodes[node].firstChild = next;
                }
            }
            node = next;
        }
        if (mNodes[node].entry < 0) {
            mNodes[node].entry = index;  // a later duplicate can never match: the earlier one masks it
        }
    }
    if (mOneByOne) {
        return;
    }

    mEdges.clear();
    mEdges.reserve(mNodes.size());
    for (Node& node : mNodes) {
        node.firstEdge = static_cast<int>(mEdges.size());
        for (int next = node.firstChild; next != 0; next = mNodes[next].nextSibling) {
            mEdges.emplace_back(mNodes[next].byte, next);
        }
        node.edgeCount = static_cast<int>(mEdges.size()) - node.firstEdge;
    }

    // Fail and output links, breadth first (mBreadthFirst is the queue).
    mBreadthFirst.reserve(mNodes.size() - 1);
    for (int byte = 0; byte < 256; ++byte) {
        if (mRootNext[byte] != 0) {
            mBreadthFirst.push_back(mRootNext[byte]);
        }
    }
    for (std::size_t position = 0; position < mBreadthFirst.size(); ++position) {
        const int node = mBreadthFirst[position];
        const int fail = mNodes[node].fail;
        mNodes[node].outputLink = mNodes[fail].entry >= 0 ? fail : mNodes[fail].outputLink;
        mNodes[node].outputs = (mNodes[node].entry >= 0 ? 1 : 0) + mNodes[fail].outputs;
        for (int next = mNodes[node].firstChild; next != 0; next = mNodes[next].nextSibling) {
            const unsigned char byte = mNodes[next].byte;
            int candidate = fail;
            while (candidate != 0 && child(candidate, byte) == 0) {
                candidate = mNodes[candidate].fail;
            }
            const int target = child(candidate, byte);
            mNodes[next].fail = target == next ? 0 : target;
            mBreadthFirst.push_back(next);
        }
    }
}

void BlockListMatcher::applyOnce(std::string& text, const std::vector<std::string>& entries) {
    std::size_t entryBytes = 0;
    bool plain = true;
    for (const std::string& entry : entries) {
        entryBytes += entry.size();
        plain = plain && entry.find('*') == std::string::npos;
    }
    // Building costs some tens of nanoseconds per entry byte; a search for one entry costs about
    // that plus a fast scan of the text.
    if (plain && text.size() <= 16 * entryBytes) {
        std::string scratch;
        for (const std::string& entry : entries) {
            if (!entry.empty()) {
                maskEach(text, entry, scratch);
            }
        }
        return;
    }
    BlockListMatcher(entries).apply(text);
}

void BlockListMatcher::applyOneByOne(std::string& text) const {
    for (const std::string& entry : mEntries) {
        if (entry.empty()) {
            continue;
        }
        std::size_t position = text.find(entry);
        while (position != std::string::npos) {
            text.replace(position, entry.size(), kMask, kMaskLength);
            // On after the mask: terminates even for entries found inside the mask itself.
            position = text.find(entry, position + kMaskLength);
        }
    }
}

void BlockListMatcher::apply(std::string& text, const std::vector<Extra>& extras) const {
    if ((mEntries.empty() && extras.empty()) || text.empty()) {
        return;
    }
    if (mOneByOne) {
        applyOneByOne(text);
        return;
    }
    // Without asterisks in the entries no entry can match across a mask, so the one-by-one
    // algorithm only ever masks occurrences that are in the original text. Where they are few
    // (the usual case: none) they are all listed and chosen as that algorithm would. The first
    // pass lists a few and counts the rest.
    if (text.size() <= kPositionMask) {
        // Bounded so that the list stays within a small multiple of the text's size.
        const std::size_t countLimit = 2 * text.size() + kFirstPassOccurrences;
        std::vector<std::uint64_t> occurrences;
        const std::size_t total = collectOccurrences(text, extras, occurrences, kFirstPassOccurrences, countLimit);
        if (total == 0) {
            return;
        }
        if (total <= countLimit) {
            if (total > occurrences.size()) {
                occurrences.clear();
                occurrences.reserve(total);
                collectOccurrences(text, extras, occurrences, total, total);
            }
            selectAndMask(text, extras, occurrences);
            return;
        }
    }
    // Entries nested in one another on a repetitive text can occur many times at every position;
    // rather than list those occurrences, mask entry by entry, but only the entries that occur.
    applyOccurringOneByOne(text, extras);
}

std::size_t BlockListMatcher::collectOccurrences(const std::string& text, const std::vector<Extra>& extras,
                                                 std::vector<std::uint64_t>& occurrences, std::size_t listLimit,
                                                 std::size_t countLimit) const {
    // Occurrences are listed by rank: sorting them orders them as the entries are ordered.
    std::size_t total = 0;
    int state = 0;
    for (std::size_t i = 0; i < text.size() && !mNodes.empty(); ++i) {
        state = step(state, static_cast<unsigned char>(text[i]));
        const auto outputs = static_cast<std::size_t>(mNodes[state].outputs);
        if (outputs == 0) {
            continue;
        }
        total += outputs;
        if (total > listLimit) {
            if (total > countLimit) {
                return total;  // too many to list: the caller masks entry by entry
            }
            continue;
        }
        for (int node = mNodes[state].entry >= 0 ? state : mNodes[state].outputLink; node >= 0;
             node = mNodes[node].outputLink) {
            const auto begin = i + 1 - static_cast<std::size_t>(mNodes[node].depth);
            const auto rank = static_cast<std::uint64_t>(mNodes[node].entry) * kRankSpacing + kRankSpacing - 1;
            occurrences.push_back(rank << kPositionBits | begin);
        }
    }
    for (const Extra& extra : extras) {
        if (extra.text->empty()) {
            continue;
        }
        for (std::size_t position = text.find(*extra.text); position != std::string::npos;
             position = text.find(*extra.text, position + 1)) {
            if (++total > listLimit) {
                if (total > countLimit) {
                    return total;
                }
                continue;
            }
            occurrences.push_back(static_cast<std::uint64_t>(extra.rank) << kPositionBits | position);
        }
    }
    return total;
}

std::size_t BlockListMatcher::lengthOf(std::uint64_t rank, const std::vector<Extra>& extras) const {
    if (rank % kRankSpacing == kRankSpacing - 1) {
        return mEntries[static_cast<std::size_t>(rank / kRankSpacing)].size();
    }
    const auto found = std::lower_bound(extras.begin(), extras.end(), rank,
                                        [](const Extra& extra, std::uint64_t value) { return extra.rank < value; });
    return found->text->size();
}

void BlockListMatcher::selectAndMask(std::string& text, const std::vector<Extra>& extras,
                                     std::vector<std::uint64_t>& occurrences) const {
    // Entry by entry in list order, leftmost first: an occurrence is masked unless it overlaps a
    // mask of an earlier entry or the previous mask of its own entry.
    std::sort(occurrences.begin(), occurrences.end());
    std::vector<char> masked(text.size(), 0);
    std::vector<std::pair<std::size_t, std::size_t>> chosen;
    std::uint64_t currentRank = std::numeric_limits<std::uint64_t>::max();
    std::size_t length = 0;
    std::size_t ownEnd = 0;
    for (const std::uint64_t occurrence : occurrences) {
        const std::uint64_t rank = occurrence >> kPositionBits;
        const auto begin = static_cast<std::size_t>(occurrence & kPositionMask);
        if (rank != currentRank) {
            currentRank = rank;
            length = lengthOf(rank, extras);
            ownEnd = 0;
        }
        if (begin < ownEnd) {
            continue;
        }
        char* const first = masked.data() + begin;
        const bool overlaps =
            mLongestFirst ? first[0] != 0 || first[length - 1] != 0 : std::memchr(first, 1, length) != nullptr;
        if (overlaps) {
            continue;
        }
        std::memset(first, 1, length);
        chosen.emplace_back(begin, begin + length);
        ownEnd = begin + length;
    }

    std::sort(chosen.begin(), chosen.end());
    std::string result;
    result.reserve(text.size() + chosen.size() * kMaskLength);
    std::size_t copied = 0;
    for (const auto& [begin, end] : chosen) {
        result.append(text, copied, begin - copied);
        result.append(kMask, kMaskLength);
        copied = end;
    }
    result.append(text, copied);
    text.swap(result);
}

void BlockListMatcher::applyOccurringOneByOne(std::string& text, const std::vector<Extra>& extras) const {
    // Which entries occur: the entry that ends at a node also ends at every node of its output
    // chain, so marks are carried from the deepest nodes up.
    std::vector<char> occurs(mNodes.size(), 0);
    int state = 0;
    for (std::size_t i = 0; i < text.size() && !mNodes.empty(); ++i) {
        state = step(state, static_cast<unsigned char>(text[i]));
        const int node = mNodes[state].entry >= 0 ? state : mNodes[state].outputLink;
        if (node >= 0) {
            occurs[static_cast<std::size_t>(node)] = 1;
        }
    }
    for (auto it = mBreadthFirst.rbegin(); it != mBreadthFirst.rend(); ++it) {
        const Node& node = mNodes[static_cast<std::size_t>(*it)];
        if (occurs[static_cast<std::size_t>(*it)] != 0 && node.outputLink >= 0) {
            occurs[static_cast<std::size_t>(node.outputLink)] = 1;
        }
    }
    std::vector<bool> entryOccurs(mEntries.size(), false);
    for (std::size_t node = 1; node < mNodes.size(); ++node) {
        if (occurs[node] != 0 && mNodes[node].entry >= 0) {
            entryOccurs[static_cast<std::size_t>(mNodes[node].entry)] = true;
        }
    }
    // The built entries that occur and the extras, in rank order.
    std::string scratch;
    scratch.reserve(text.size());
    auto extra = extras.begin();
    for (std::size_t index = 0; index < mEntries.size(); ++index) {
        const std::uint64_t rank = static_cast<std::uint64_t>(index) * kRankSpacing + kRankSpacing - 1;
        for (; extra != extras.end() && extra->rank < rank; ++extra) {
            if (!extra->text->empty()) {
                maskEach(text, *extra->text, scratch);
            }
        }
        if (entryOccurs[index]) {
            maskEach(text, mEntries[index], scratch);
        }
    }
    for (; extra != extras.end(); ++extra) {
        if (!extra->text->empty()) {
            maskEach(text, *extra->text, scratch);
        }
    }
}

}  // namespace tavrin::rootlogger_detail
