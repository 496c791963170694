#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Masks blocklisted strings with the same result as masking the entries one after the other in
// list order (each entry's occurrences leftmost first, the search going on after each mask), in
// time close to one pass over the text and with extra memory a small multiple of the text's
// length, whatever the entries. Internal; not installed, not exported.
namespace tavrin::rootlogger_detail {

class BlockListMatcher {
public:
    BlockListMatcher() = default;
    explicit BlockListMatcher(const std::vector<std::string>& entries) { rebuild(entries); }

    // Entries earlier in the list take precedence over later ones that overlap them.
    void rebuild(const std::vector<std::string>& entries);
    void apply(std::string& text) const;
    // Masks `text` with a list used once: by the plain rule when building the matcher would cost
    // more than the text's masking, else with a matcher built for it.
    static void applyOnce(std::string& text, const std::vector<std::string>& entries);

private:
    struct Node {
        std::vector<std::pair<unsigned char, int>> next;  // children, by byte (the root uses mRootNext)
        int fail = 0;       // longest proper suffix that is also a path from the root
        int entry = -1;     // earliest entry that ends at this node
        int outputLink = -1;  // nearest node on the fail chain with an entry
        int depth = 0;
        int outputs = 0;      // entries that end here or on the fail chain: occurrences ending here
    };

    int child(int node, unsigned char byte) const;
    int step(int state, unsigned char byte) const;
    std::size_t collectOccurrences(const std::string& text, std::vector<std::uint64_t>& occurrences,
                                   std::size_t limit) const;
    void selectAndMask(std::string& text, std::vector<std::uint64_t>& occurrences) const;
    void applyOccurringOneByOne(std::string& text) const;
    void applyOneByOne(std::string& text) const;

    std::vector<std::string> mEntries;
    std::vector<Node> mNodes;
    std::vector<int> mBreadthFirst;  // every node but the root, shallowest first
    std::array<int, 256> mRootNext{};
    // Entries holding an asterisk can match across masks already made, which only the one-by-one
    // algorithm reproduces; with such an entry in the list it is used instead.
    bool mOneByOne = false;
    // No entry is longer than one before it (the root logger's order). An entry can then overlap
    // an earlier entry's mask only at its own first or last byte, which makes the overlap test O(1).
    bool mLongestFirst = true;
};

}  // namespace tavrin::rootlogger_detail
