/*
 * Masks blocklisted entries in text. rebuild builds a byte trie over the entries with fail and
 * output links. apply runs the trie once over the text, collects every occurrence, then picks
 * which to mask so that the result equals replacing each entry in list order, left to right, as
 * applyOneByOne does. Entries holding an asterisk use applyOneByOne instead.
 */
#include "RootLogger/internal/BlockListMatcher.h"

#include <algorithm>
#include <deque>

namespace tavrin::rootlogger_detail {

namespace {

constexpr char kMask[] = "********";
constexpr std::size_t kMaskLength = sizeof kMask - 1;

// One match: the entry's index and its half-open byte range [begin, end) in the original text.
struct Occurrence {
    int entry;
    std::size_t begin;
    std::size_t end;
};

}  // namespace

void BlockListMatcher::rebuild(const std::vector<std::string>& entries) {
    mEntries = entries;
    // Node 0 is the root; its children sit in the 256-slot mRootNext for direct lookup, and deeper
    // nodes keep small (byte, child) lists searched by child().
    mNodes.assign(1, Node());
    mRootNext.fill(0);
    mOneByOne = false;

    for (int index = 0; index < static_cast<int>(mEntries.size()); ++index) {
        const std::string& entry = mEntries[index];
        // An entry with '*' can match inside an inserted mask, which one pass over the original
        // text would miss, so apply then replaces entries one by one.
        if (entry.find('*') != std::string::npos) {
            mOneByOne = true;
        }
        if (entry.empty()) {
            continue;  // matches everywhere and masks nothing
        }
        int node = 0;
        for (const char c : entry) {
            const auto byte = static_cast<unsigned char>(c);
            int next = child(node, byte);
            if (next == 0) {
                next = static_cast<int>(mNodes.size());
                mNodes.emplace_back();
                // depth is the length of the entry ending at a node, used to find where an
                // occurrence begins.
                mNodes[next].depth = mNodes[node].depth + 1;
                if (node == 0) {
                    mRootNext[byte] = next;
                } else {
                    mNodes[node].next.emplace_back(byte, next);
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

    // Fail and output links, breadth first.
    std::deque<int> pending;
    for (int byte = 0; byte < 256; ++byte) {
        if (mRootNext[byte] != 0) {
            pending.push_back(mRootNext[byte]);
        }
    }
    while (!pending.empty()) {
        const int node = pending.front();
        pending.pop_front();
        const int fail = mNodes[node].fail;
        // Breadth-first order makes fail shallower and already handled, so its outputLink is
        // final; the output link is the nearest node down the fail chain that ends an entry.
        mNodes[node].outputLink = mNodes[fail].entry >= 0 ? fail : mNodes[fail].outputLink;
        for (const auto& [byte, next] : mNodes[node].next) {
            int candidate = fail;
            // Follow the parent's fail chain to the longest suffix state that continues with this
            // byte; if there is none, the root's child for the byte, or the root.
            while (candidate != 0 && child(candidate, byte) == 0) {
                candidate = mNodes[candidate].fail;
            }
            const int target = child(candidate, byte);
            mNodes[next].fail = target == next ? 0 : target;
            pending.push_back(next);
        }
    }
}

int BlockListMatcher::child(int node, unsigned char byte) const {
    if (node == 0) {
        return mRootNext[byte];
    }
    for (const auto& [key, next] : mNodes[node].next) {
        if (key == byte) {
            return next;
        }
    }
    return 0;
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

void BlockListMatcher::apply(std::string& text) const {
    if (mEntries.empty() || text.empty()) {
        return;
    }
    if (mOneByOne) {
        applyOneByOne(text);
        return;
    }

    // Every occurrence of every entry in the original text. Without asterisks in the entries, no
    // entry can match across a mask, so the one-by-one algorithm only ever sees these occurrences.
    std::vector<Occurrence> occurrences;
    int state = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        int next = child(state, byte);
        // On a mismatch, fall back to shorter suffixes until one extends with this byte or the
        // root is reached.
        while (next == 0 && state != 0) {
            state = mNodes[state].fail;
            next = child(state, byte);
        }
        state = next;
        for (int node = mNodes[state].entry >= 0 ? state : mNodes[state].outputLink; node >= 0;
             node = mNodes[node].outputLink) {
            const auto length = static_cast<std::size_t>(mNodes[node].depth);
            // An entry of length 2 ending at i = 3 gives the range [2, 4).
            occurrences.push_back({mNodes[node].entry, i + 1 - length, i + 1});
        }
    }
    if (occurrences.empty()) {
        return;
    }

    // Entry by entry in list order, leftmost first: an occurrence is masked unless it overlaps a
    // mask of an earlier entry or the previous mask of its own entry.
    std::sort(occurrences.begin(), occurrences.end(), [](const Occurrence& a, const Occurrence& b) {
        return a.entry != b.entry ? a.entry < b.entry : a.begin < b.begin;
    });
    // masked[k] becomes 1 once byte k lies inside a chosen mask.
    std::vector<char> masked(text.size(), 0);
    std::vector<Occurrence> chosen;
    int currentEntry = -1;
    std::size_t ownEnd = 0;
    for (const Occurrence& occurrence : occurrences) {
        if (occurrence.entry != currentEntry) {
            currentEntry = occurrence.entry;
            ownEnd = 0;
        }
        if (occurrence.begin < ownEnd) {
            continue;
        }
        const auto first = masked.begin() + static_cast<std::ptrdiff_t>(occurrence.begin);
        const auto last = masked.begin() + static_cast<std::ptrdiff_t>(occurrence.end);
        // With entries "abc" then "cd" in "abcd", "abc" takes [0, 3); "cd" at [2, 4) overlaps it
        // and stays unmasked, as one-by-one replacement would leave no "cd" either.
        if (std::find(first, last, 1) != last) {
            continue;
        }
        std::fill(first, last, 1);
        chosen.push_back(occurrence);
        ownEnd = occurrence.end;
    }

    // Chosen ranges never overlap, so sorted by begin they split the text into copied gaps and
    // masks.
    std::sort(chosen.begin(), chosen.end(),
              [](const Occurrence& a, const Occurrence& b) { return a.begin < b.begin; });
    std::string result;
    result.reserve(text.size() + chosen.size() * kMaskLength);
    std::size_t copied = 0;
    for (const Occurrence& occurrence : chosen) {
        result.append(text, copied, occurrence.begin - copied);
        result.append(kMask, kMaskLength);
        copied = occurrence.end;
    }
    result.append(text, copied, std::string::npos);
    text.swap(result);
}

}  // namespace tavrin::rootlogger_detail
