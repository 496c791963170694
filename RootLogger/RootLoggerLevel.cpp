#include "RootLogger/RootLoggerLevel.h"

#include <cctype>

namespace tavrin {

namespace {

const char* const kLevelTexts[] = {"Unknown", "Trace", "Debug", "Info", "Warn", "Error", "Private", "Test"};
constexpr int kLevelCount = static_cast<int>(sizeof kLevelTexts / sizeof kLevelTexts[0]);

bool equalsIgnoringCase(const std::string& text, const char* word) {
    std::size_t i = 0;
    for (; i < text.size() && word[i] != '\0'; ++i) {
        const int a = std::tolower(static_cast<unsigned char>(text[i]));
        const int b = std::tolower(static_cast<unsigned char>(word[i]));
        if (a != b) {
            return false;
        }
    }
    return i == text.size() && word[i] == '\0';
}

}  // namespace

std::string RootLoggerLevel::toString(Level level) {
    const int value = static_cast<int>(level);
    if (value < 0 || value >= kLevelCount) {
        return kLevelTexts[Unknown];
    }
    return kLevelTexts[value];
}

RootLoggerLevel::Level RootLoggerLevel::toLevel(const std::string& text) {
    // "Unknown" (index 0) is deliberately not a candidate.
    for (int value = Trace; value < kLevelCount; ++value) {
        if (equalsIgnoringCase(text, kLevelTexts[value])) {
            return static_cast<Level>(value);
        }
    }
    return Unknown;
}

}  // namespace tavrin
