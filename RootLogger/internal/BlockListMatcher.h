#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Masks blocklisted strings with the same result as masking the entries one after the other in
// list order (each entry's occurrences leftmost first, the search going on after each mask), in
// time close to one pass over the text and with extra memory a small multiple of the text's
// length, whatever the entries. Internal; not installed, not exported.
namespace tavrin::rootlogger_detail {

// What every blocklisted string in a message is replaced by.
constexpr std::string_view kMaskText = "********";

class BlockListMatcher {
public:
    BlockListMatcher() = default;
    explicit BlockListMatcher(const std::vector<std::string>& entries) { rebuild(entries); }

    // An entry added since the matcher was built, placed among the built entries by its rank:
    // built entry i has rank i * kRankSpacing + kRankSpacing - 1, and an extra that comes before
    // built entry i (and after entry i - 1) has a rank from i * kRankSpacing up, one per extra.
    struct Extra {
        const std::string* text;
        std::uint32_t rank;
    };
    static constexpr std::uint32_t kRankSpacing = 4096;
    static constexpr std::size_t kMaxEntriesWithExtras = (std::size_t{1} << 20) - 1;  // ranks fit 32 bits

    // Entries earlier in the list take precedence over later ones that overlap them.
    void rebuild(const std::vector<std::string>& entries);
    void apply(std::string& text) const { apply(text, {}); }
    // With entries added since the build, sorted by rank, none holding an asterisk, and only on
    // a matcher built from a longest-first list without asterisks.
    void apply(std::string& text, const std::vector<Extra>& extras) const;
    // Masks `text` with a list used once: by the plain rule when building the matcher would cost
    // more than the text's masking, else with a matcher built for it.
    static void applyOnce(std::string& text, const std::vector<std::string>& entries);

private:
    // While the trie is built, children are a list through firstChild and nextSibling, with no
    // allocation per node; then each node's children are laid out side by side in mEdges, which
    // the matching reads (the root uses mRootNext).
    struct Node {
        // What each step of the matching reads comes first.
        int firstEdge = 0;
        int edgeCount = 0;
        int outputs = 0;      // entries that end here or on the fail chain: occurrences ending here
        int fail = 0;         // longest proper suffix that is also a path from the root
        int entry = -1;       // earliest entry that ends at this node
        int outputLink = -1;  // nearest node on the fail chain with an entry
        int depth = 0;
        int firstChild = 0;
        int nextSibling = 0;
        unsigned char byte = 0;  // the byte on the edge from the parent
    };

    // Inline: the matching loop takes one step per byte of every message.
    int child(int node, unsigned char byte) const {
        if (node == 0) {
            return mRootNext[byte];
        }
        const Node& parent = mNodes[static_cast<std::size_t>(node)];
        const auto* edge = mEdges.data() + parent.firstEdge;
        for (const auto* end = edge + parent.edgeCount; edge != end; ++edge) {
            if (edge->first == byte) {
                return edge->second;
            }
        }
        return 0;
    }
    int step(int state, unsigned char byte) const {
        int next = child(state, byte);
        while (next == 0 && state != 0) {
            state = mNodes[static_cast<std::size_t>(state)].fail;
            next = child(state, byte);
        }
        return next;
    }
    std::size_t collectOccurrences(const std::string& text, const std::vector<Extra>& extras,
                                   std::vector<std::uint64_t>& occurrences, std::size_t listLimit,
                                   std::size_t countLimit) const;
    std::size_t lengthOf(std::uint64_t rank, const std::vector<Extra>& extras) const;
    void selectAndMask(std::string& text, const std::vector<Extra>& extras,
                       std::vector<std::uint64_t>& occurrences) const;
    void applyOccurringOneByOne(std::string& text, const std::vector<Extra>& extras) const;
    void applyOneByOne(std::string& text) const;

    std::vector<std::string> mEntries;
    std::vector<Node> mNodes;
    std::vector<std::pair<unsigned char, int>> mEdges;  // children by byte, per node side by side
    std::vector<int> mBreadthFirst;                     // every node but the root, shallowest first (empty one by one)
    std::array<int, 256> mRootNext{};
    // Entries holding an asterisk can match across masks already made, which only the one-by-one
    // algorithm reproduces; with such an entry in the list it is used instead.
    bool mOneByOne = false;
    // No entry is longer than one before it (the root logger's order). An entry can then overlap
    // an earlier entry's mask only at its own first or last byte, which makes the overlap test O(1).
    bool mLongestFirst = true;
};

}  // namespace tavrin::rootlogger_detail
