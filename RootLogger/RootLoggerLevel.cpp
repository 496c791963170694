/*
 * Converts levels to and from their words. toString looks the word up through levelWord, and
 * toLevel compares the text with each word from Trace upward, ignoring case, and falls back to
 * Unknown.
 */
#include "RootLogger/RootLoggerLevel.h"

#include <cctype>
#include <string_view>

#include "RootLogger/internal/LevelWords.h"

namespace tavrin {

namespace {

using rootlogger_detail::kLevelWordCount;
using rootlogger_detail::kLevelWords;

bool equalsIgnoringCase(const std::string& text, std::string_view word) {
    if (text.size() != word.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The cast to unsigned char keeps tolower defined for bytes above 127, which a plain char
        // may hold as negative values.
        const int a = std::tolower(static_cast<unsigned char>(text[i]));
        const int b = std::tolower(static_cast<unsigned char>(word[i]));
        if (a != b) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string RootLoggerLevel::toString(Level level) {
    return std::string(rootlogger_detail::levelWord(level));
}

RootLoggerLevel::Level RootLoggerLevel::toLevel(const std::string& text) {
    // "Unknown" (index 0) is deliberately not a candidate.
    for (int value = Trace; value < kLevelWordCount; ++value) {
        if (equalsIgnoringCase(text, kLevelWords[value])) {
            return static_cast<Level>(value);
        }
    }
    return Unknown;
}

}  // namespace tavrin
