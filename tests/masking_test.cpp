// The masking of blocklisted strings: RootLogger::filterStrings(text, blockList), the in-place
// overload that every record's message goes through. It uses no state of the logger, so one
// logger serves every case.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "MaskingRules.h"
#include "RootLogger/RootLogger.h"

namespace {

using tavrin::RootLogger;
using testsupport::kMask;
using testsupport::referenceMask;
using testsupport::referenceMaskSearchingOn;

// Concatenates count copies of kMask; a count of zero or less leaves the string empty. masks(2) is
// the expected result of two adjacent matches, as in "alicealice".
std::string masks(int count) {
    std::string result;
    for (int i = 0; i < count; ++i) {
        result += kMask;
    }
    return result;
}

class MaskingTest : public ::testing::Test {
protected:
    // Takes the text by value so that the in-place overload rewrites only this copy; the case's
    // own text stays unchanged and can then be given to the reference rule as well.
    std::string filtered(std::string text, const std::vector<std::string>& blockList) {
        mLogger.filterStrings(text, blockList);
        return text;
    }

    RootLogger mLogger{nullptr};
};

// One table row: name labels a failure through SCOPED_TRACE, and expected is the exact byte string
// the filter must produce from text with blockList.
struct MaskCase {
    const char* name;
    std::string text;
    std::vector<std::string> blockList;
    std::string expected;
};

TEST_F(MaskingTest, MasksEveryOccurrenceOfEachEntryInListOrder) {
    // Entries act one after another in list order, each on the output of those before it, and
    // every match becomes one kMask whatever its length. Traced: with {"alice", "alice.smith"},
    // "alice" turns "mail alice.smith" into "mail " + kMask + ".smith", where "alice.smith" no
    // longer occurs; with {"aaa"}, "aaaaaaa" masks bytes 0 to 2, then finds bytes 3 to 5, leaving
    // one "a".
    const std::vector<MaskCase> cases = {
        {"every occurrence", "from alice to alice", {"alice"}, "from " + kMask + " to " + kMask},
        {"case-sensitive", "from Alice", {"alice"}, "from Alice"},
        {"empty text", "", {"alice"}, ""},
        {"empty list", "from alice", {}, "from alice"},
        {"no occurrence", "from bob", {"alice"}, "from bob"},
        {"whole text", "alice", {"alice"}, kMask},
        {"adjacent occurrences", "alicealice", {"alice"}, masks(2)},
        {"short entry still gives eight asterisks", "a-abc-b", {"abc"}, "a-" + kMask + "-b"},
        {"long entry gives eight asterisks", "id=0123456789abcdef;", {"0123456789abcdef"}, "id=" + kMask + ";"},
        {"longer entry first masks it whole",
         "mail alice.smith, alice",
         {"alice.smith", "alice"},
         "mail " + kMask + ", " + kMask},
        {"shorter entry first leaves the rest",
         "mail alice.smith",
         {"alice", "alice.smith"},
         "mail " + kMask + ".smith"},
        {"contained entry after the longer one", "abcdefabc", {"abcdef", "abc"}, masks(2)},
        {"overlapping occurrences: only the leftmost", "ababa", {"aba"}, kMask + "ba"},
        {"overlap found again after the mask", "aaaaaaa", {"aaa"}, masks(2) + "a"},
        {"later entry cannot match across a mask", "xyzab", {"xyz", "zab"}, kMask + "ab"},
        {"later entry overlapping an earlier mask", "abcd", {"bc", "abc"}, "a" + kMask + "d"},
        {"duplicate entry", "alice alice", {"alice", "alice"}, kMask + " " + kMask},
        {"empty entry is skipped", "abc", {"", "b"}, "a" + kMask + "c"},
        {"bytes above 0x7f compared as bytes",
         "gr\xc3\xbc\xc3\x9f z\xc3\xab",
         {"z\xc3\xab"},
         "gr\xc3\xbc\xc3\x9f " + kMask},
        {"no case folding beyond ASCII", "Z\xc3\x8b", {"z\xc3\xab"}, "Z\xc3\x8b"},
        {"zero bytes are ordinary bytes",
         std::string("a\0bc\0", 5),
         {std::string("\0bc", 3)},
         "a" + kMask + std::string(1, '\0')},
        {"asterisks in the text are ordinary text", "*alice*", {"alice"}, "*" + kMask + "*"},
    };
    for (const MaskCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(filtered(c.text, c.blockList), c.expected);
        // The same table is also checked against referenceMask, so a failure on this line points
        // at the expectation rather than at the logger.
        EXPECT_EQ(referenceMask(c.text, c.blockList), c.expected) << "the table itself disagrees with the rule";
    }
}

// Masks contain only asterisks, as the property check below relies on, so an entry containing '*'
// can match inside masks already written. The expected results show that the search goes on after
// each mask instead of starting over, so "****" with "**" ends as two masks rather than being
// rescanned without end.
TEST_F(MaskingTest, EntriesOfAsterisksTerminateAndSearchOnAfterEachMask) {
    const std::vector<MaskCase> cases = {
        {"single asterisk", "a*b", {"*"}, "a" + kMask + "b"},
        {"mask-sized entry on a mask", "x" + kMask + "y", {kMask}, "x" + kMask + "y"},
        {"two asterisks found again inside the mask", "****", {"**"}, masks(2)},
        {"entry longer than the mask", "a*********b", {"*********"}, "a" + kMask + "b"},
        {"entry with an asterisk", "pw*rd and pw*rd", {"pw*rd"}, kMask + " and " + kMask},
        {"entry mixing text and asterisks", "a*a*", {"a*"}, masks(2)},
    };
    for (const MaskCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(filtered(c.text, c.blockList), c.expected);
    }

    // Whatever asterisk entries do to masks and to the asterisks of the text, the other characters
    // stay, in order, and nothing but asterisks is added.
    const std::vector<std::string> texts = {"", "*", "********", "a*b**c***d", "alice * bob ** alice"};
    // Every list is non-empty, so list[0] in the failure message is always valid; the lists mix
    // asterisk entries with plain ones, in both orders, and one includes an empty entry.
    const std::vector<std::vector<std::string>> lists = {{"*"},          {"**"},         {"********"},
                                                         {"alice", "*"}, {"*", "alice"}, {"", "*", "**", "***"}};
    // Property check: masks contribute only asterisks, so removing every '*' from the result must
    // leave what the plain entries alone leave once their masks and the text's own asterisks are
    // removed too. Traced: "a*b**c***d" with {"*"} reduces to "abcd" on both sides.
    for (const std::string& text : texts) {
        for (const auto& list : lists) {
            std::string result = filtered(text, list);
            std::vector<std::string> plainEntries;
            // Keeps the entries without '*'; the empty entry counts as plain, and the rule skips
            // it anyway.
            std::copy_if(list.begin(), list.end(), std::back_inserter(plainEntries),
                         [](const std::string& entry) { return entry.find('*') == std::string::npos; });
            std::string expectedRest = referenceMask(text, plainEntries);
            expectedRest.erase(std::remove(expectedRest.begin(), expectedRest.end(), '*'), expectedRest.end());
            result.erase(std::remove(result.begin(), result.end(), '*'), result.end());
            EXPECT_EQ(result, expectedRest) << "text '" << text << "', first entry '" << list[0] << "'";
        }
    }
}

// Random texts and lists over a tiny alphabet, so that entries overlap, contain each other, repeat
// and occur many times. Bytes above 0x7f are in the alphabet to catch signed-byte handling.
class RandomBlockLists {
public:
    // A fixed seed makes mt19937 produce the same texts and lists on every run, so a failing text
    // and list printed by the test can be reproduced.
    explicit RandomBlockLists(unsigned seed) : mRandom(seed) {}

    // Texts of 0 to 40 bytes; "a" and "b" each appear twice in the alphabet, so each is drawn
    // twice as often as the byte 0xe9, the asterisk or the space.
    std::string text() { return word(pick(0, 40), "ab\xe9*ab "); }
    // Lists of 0 to 5 entries, each 1 to 5 bytes from the given alphabet, so empty lists and
    // duplicate entries both occur.
    std::vector<std::string> list(const char* alphabet) {
        std::vector<std::string> entries;
        const int count = pick(0, 5);
        entries.reserve(count);
        for (int i = 0; i < count; ++i) {
            entries.push_back(word(pick(1, 5), alphabet));
        }
        return entries;
    }
    void shuffle(std::vector<std::string>& entries) { std::shuffle(entries.begin(), entries.end(), mRandom); }

private:
    // uniform_int_distribution includes both bounds, so pick(0, 5) can yield any value from 0
    // through 5.
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(mRandom); }
    // The alphabet must not be empty, since its size minus one is the upper bound passed to pick.
    std::string word(int length, const std::string& alphabet) {
        std::string result;
        for (int i = 0; i < length; ++i) {
            result += alphabet[static_cast<std::size_t>(pick(0, static_cast<int>(alphabet.size()) - 1))];
        }
        return result;
    }

    std::mt19937 mRandom;
};

// Sorts a copy by descending length; stable_sort keeps entries of equal length in their generated
// order, so {"a", "bb", "c"} becomes {"bb", "a", "c"}.
std::vector<std::string> longestFirst(std::vector<std::string> entries) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    return entries;
}

// Every byte from 0x80 up is printed as the escape \xe9. That is exact only because 0xe9 is the
// one such byte the generators use; all other bytes are copied unchanged.
std::string printable(const std::string& text) {
    std::string result = "'";
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            result += "\\xe9";
        } else {
            result += c;
        }
    }
    return result + "'";
}

// Quotes each entry and follows it with a space inside braces, so {"ab", ""} prints as {'ab' '' }.
std::string printable(const std::vector<std::string>& entries) {
    std::string result = "{";
    for (const auto& entry : entries) {
        result += printable(entry) + " ";
    }
    return result + "}";
}

// Rounds per case; with three cases this makes 60000 comparisons in one run of the test.
constexpr int kRandomRounds = 20000;

// Random texts and lists against the plain rule. Lists without asterisks follow the restarting
// rule whatever their order (longest first is the order the logger keeps); lists with asterisks
// search on after each mask.
struct RandomMaskCase {
    const char* name;
    unsigned seed;
    const char* alphabet;  // of the list entries
    bool longestFirst;     // else shuffled
    // The rule the logger must agree with for this case, given the text and the list exactly as
    // the logger receives them.
    std::string (*reference)(std::string, const std::vector<std::string>&);
};

TEST_F(MaskingTest, MatchesThePlainRuleOnRandomTextsAndLists) {
    // Each case has its own seed, so the three streams of texts and lists differ from one another.
    const RandomMaskCase cases[] = {
        {"restarting rule, lists longest first", 20240611u, "ab\xe9", true, referenceMask},
        {"restarting rule, lists in any order", 977u, "ab\xe9", false, referenceMask},
        {"entries with asterisks search on", 31337u, "ab*", false, referenceMaskSearchingOn},
    };
    for (const RandomMaskCase& c : cases) {
        SCOPED_TRACE(c.name);
        RandomBlockLists random(c.seed);
        for (int round = 0; round < kRandomRounds; ++round) {
            const std::string text = random.text();
            auto list = random.list(c.alphabet);
            if (c.longestFirst) {
                list = longestFirst(list);
            } else {
                random.shuffle(list);
            }
            // The expectation is computed from the very list the logger receives, after the
            // sorting or shuffling.
            const std::string expected = c.reference(text, list);
            // ASSERT_EQ ends the test at the first mismatch, so a broken rule prints one failing
            // text and list instead of thousands.
            ASSERT_EQ(filtered(text, list), expected) << "text " << printable(text) << " list " << printable(list);
        }
    }
}

// The calls run with first, second, no list, then first again; each result must depend on its own
// list alone, so the last call must equal the first.
TEST_F(MaskingTest, CallingWithTheSameListAgainGivesTheSameResult) {
    // A matcher built for one list must not leak into the next call with another list.
    const std::vector<std::string> first = {"alice", "bob"};
    const std::vector<std::string> second = {"carol"};
    EXPECT_EQ(filtered("alice bob carol", first), kMask + " " + kMask + " carol");
    EXPECT_EQ(filtered("alice bob carol", second), "alice bob " + kMask);
    // An empty list leaves the text whole, even right after a call that masked two words.
    EXPECT_EQ(filtered("alice bob carol", {}), "alice bob carol");
    EXPECT_EQ(filtered("alice bob carol", first), kMask + " " + kMask + " carol");
}

}  // namespace
