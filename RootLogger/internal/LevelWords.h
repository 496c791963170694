#pragma once

#include <string_view>

#include "RootLogger/RootLoggerLevel.h"

// The words of the levels, as records and lines carry them. Internal; not installed.
namespace tavrin::rootlogger_detail {

// Indexed by the level's value.
constexpr std::string_view kLevelWords[] = {"Unknown", "Trace", "Debug", "Info", "Warn", "Error", "Private", "Test"};
constexpr int kLevelWordCount = static_cast<int>(sizeof kLevelWords / sizeof kLevelWords[0]);

// The word of `level`; "Unknown" for a value outside the levels.
constexpr std::string_view levelWord(RootLoggerLevel::Level level) {
    const int value = static_cast<int>(level);
    return value >= 0 && value < kLevelWordCount ? kLevelWords[value] : kLevelWords[0];
}

}  // namespace tavrin::rootlogger_detail
