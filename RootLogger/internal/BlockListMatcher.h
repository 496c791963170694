#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

// Masks blocklisted strings in one pass over the text, whatever the number of entries, with the
// same result as masking the entries one after the other in list order (each entry's occurrences
// leftmost first, the search going on after each mask). Internal; not installed, not exported.
namespace tavrin::rootlogger_detail {

class BlockListMatcher {
public:
    BlockListMatcher() = default;
    explicit BlockListMatcher(const std::vector<std::string>& entries) { rebuild(entries); }

    // Entries earlier in the list take precedence over later ones that overlap them.
    void rebuild(const std::vector<std::string>& entries);
    void apply(std::string& text) const;

private:
    struct Node {
        std::vector<std::pair<unsigned char, int>> next;  // children, by byte (the root uses mRootNext)
        int fail = 0;       // longest proper suffix that is also a path from the root
        int entry = -1;     // earliest entry that ends at this node
        int outputLink = -1;  // nearest node on the fail chain with an entry
        int depth = 0;
    };

    int child(int node, unsigned char byte) const;
    void applyOneByOne(std::string& text) const;

    std::vector<std::string> mEntries;
    std::vector<Node> mNodes;
    std::array<int, 256> mRootNext{};
    // Entries holding an asterisk can match across masks already made, which only the one-by-one
    // algorithm reproduces; with such an entry in the list it is used instead.
    bool mOneByOne = false;
};

}  // namespace tavrin::rootlogger_detail
