// Level texts and the conversions both ways, through RootLoggerLevel and through the root logger's
// own static members, plus the threshold order that the level test relies on.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "RootLogger/RootLogger.h"
#include "RootLogger/RootLoggerLevel.h"
#include "RootLogger/RootLoggerWrapper.h"

namespace {

using tavrin::RootLogger;
using tavrin::RootLoggerLevel;
using tavrin::RootLoggerWrapper;
using Level = RootLoggerLevel::Level;

struct LevelText {
    Level level;
    int value;
    const char* text;
};

// Every level with its fixed number and word: the words appear in every formatted line and are
// read back from records handed in from outside, so neither may drift.
const std::vector<LevelText> kLevels = {
    {RootLoggerLevel::Unknown, 0, "Unknown"}, {RootLoggerLevel::Trace, 1, "Trace"},
    {RootLoggerLevel::Debug, 2, "Debug"},     {RootLoggerLevel::Info, 3, "Info"},
    {RootLoggerLevel::Warn, 4, "Warn"},       {RootLoggerLevel::Error, 5, "Error"},
    {RootLoggerLevel::Private, 6, "Private"}, {RootLoggerLevel::Test, 7, "Test"},
};

struct TextCase {
    std::string text;
    Level expected;
};

// Texts that toLevel must map; the word is compared ignoring case, but must otherwise be exact.
const std::vector<TextCase> kTextCases = {
    // Case folding.
    {"trace", RootLoggerLevel::Trace},
    {"DEBUG", RootLoggerLevel::Debug},
    {"iNfO", RootLoggerLevel::Info},
    {"wARN", RootLoggerLevel::Warn},
    {"ERROR", RootLoggerLevel::Error},
    {"PRIVATE", RootLoggerLevel::Private},
    {"test", RootLoggerLevel::Test},
    // "Unknown" names no level a record can carry, so it is just unrecognised text.
    {"Unknown", RootLoggerLevel::Unknown},
    {"unknown", RootLoggerLevel::Unknown},
    // Not the word itself.
    {"", RootLoggerLevel::Unknown},
    {" Info", RootLoggerLevel::Unknown},
    {"Info ", RootLoggerLevel::Unknown},
    {"Info\n", RootLoggerLevel::Unknown},
    {"PRIVAT", RootLoggerLevel::Unknown},
    {"Privates", RootLoggerLevel::Unknown},
    {"Tests", RootLoggerLevel::Unknown},
    {"Tes", RootLoggerLevel::Unknown},
    {"I", RootLoggerLevel::Unknown},
    {"Warning", RootLoggerLevel::Unknown},
    {"Err", RootLoggerLevel::Unknown},
    {"3", RootLoggerLevel::Unknown},
    {"0", RootLoggerLevel::Unknown},
    {"Level3", RootLoggerLevel::Unknown},
    {std::string("Info\0", 5), RootLoggerLevel::Unknown},
    {std::string("Te\0st", 5), RootLoggerLevel::Unknown},
};

TEST(LevelsTest, LevelTypeIsSigned32BitWithFixedValues) {
    static_assert(std::is_same_v<std::underlying_type_t<Level>, std::int32_t>, "levels travel as int32");
    for (const auto& entry : kLevels) {
        EXPECT_EQ(static_cast<int>(entry.level), entry.value) << entry.text;
    }
}

TEST(LevelsTest, ToStringGivesTheWordOfEveryLevel) {
    for (const auto& entry : kLevels) {
        EXPECT_EQ(RootLoggerLevel::toString(entry.level), entry.text) << entry.value;
        EXPECT_EQ(RootLogger::toString(entry.level), entry.text) << entry.value;
    }
}

TEST(LevelsTest, ToStringGivesUnknownForValuesOutsideTheTable) {
    for (const int value : {8, -1, 100, INT32_MAX, INT32_MIN}) {
        const auto level = static_cast<Level>(value);
        EXPECT_EQ(RootLoggerLevel::toString(level), "Unknown") << value;
        EXPECT_EQ(RootLogger::toString(level), "Unknown") << value;
    }
}

TEST(LevelsTest, ToLevelFoldsCaseAndRejectsAnythingButTheExactWord) {
    for (const auto& testCase : kTextCases) {
        EXPECT_EQ(RootLoggerLevel::toLevel(testCase.text), testCase.expected) << '"' << testCase.text << '"';
        EXPECT_EQ(RootLogger::toLevel(testCase.text), testCase.expected) << '"' << testCase.text << '"';
    }
}

TEST(LevelsTest, EveryLevelSurvivesTheRoundTripThroughItsText) {
    for (const auto& entry : kLevels) {
        EXPECT_EQ(RootLoggerLevel::toLevel(RootLoggerLevel::toString(entry.level)), entry.level) << entry.text;
        EXPECT_EQ(RootLogger::toLevel(RootLogger::toString(entry.level)), entry.level) << entry.text;
    }
}

// A statement passes when its level is at or above the threshold, by number: Private and Test sit
// above Error, and Unknown is below every threshold. Trace is gated by a switch of its own (off
// here), so it is left out; Private needs its switch on to be judged by the threshold alone.
TEST(LevelsTest, ThresholdPassesLevelsAtOrAboveItByValue) {
    RootLoggerWrapper::setTraceLevel(false);
    RootLoggerWrapper::setCanLogPii(true);
    for (const auto& threshold : kLevels) {
        if (threshold.level == RootLoggerLevel::Unknown) {
            continue;  // not a threshold: setLogLevel ignores it
        }
        RootLoggerWrapper::setLogLevel(threshold.level);
        ASSERT_EQ(RootLoggerWrapper::getLogLevel(), threshold.level);
        for (const auto& level : kLevels) {
            if (level.level == RootLoggerLevel::Trace) {
                continue;
            }
            EXPECT_EQ(RootLoggerWrapper::shouldLog(level.level), level.value >= threshold.value)
                << level.text << " against threshold " << threshold.text;
        }
    }
}

}  // namespace
