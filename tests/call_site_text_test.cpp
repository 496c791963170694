// callSiteText, the routine that rebuilds the scrambled file and function texts of the library's own
// log statements. It is internal to the library (not exported), so this program compiles its source
// in directly.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "RootLogger/internal/CallSiteText.h"

namespace {

using tavrin::rootlogger_detail::callSiteText;
using tavrin::rootlogger_detail::kCallSiteKey;
using tavrin::rootlogger_detail::kCallSiteKeyLength;
using tavrin::rootlogger_detail::scrambleCallSiteText;

// Scrambles `plain` byte by byte with the key byte of each byte's position in the stored data.
std::vector<unsigned char> scramble(const std::string& plain) {
    std::vector<unsigned char> data(plain.size());
    for (std::size_t j = 0; j < plain.size(); ++j) {
        data[j] =
            static_cast<unsigned char>(static_cast<unsigned char>(plain[j]) ^ kCallSiteKey[j % kCallSiteKeyLength]);
    }
    return data;
}

TEST(CallSiteTextTest, ScrambledTextDecodesBackAndIsNotStoredInPlain) {
    constexpr auto stored = scrambleCallSiteText<15>("RootLogger.cpp");
    EXPECT_EQ(callSiteText(stored), "RootLogger.cpp");
    EXPECT_EQ(callSiteText(stored.bytes, 0, 15), "RootLogger.cpp");
    EXPECT_NE(std::memcmp(stored.bytes, "RootLogger.cpp", 14), 0);
}

TEST(CallSiteTextTest, StopsAtTheFirstDecodedZeroByte) {
    const std::string plain = "ABCDEFGHIJKLMNO";
    for (const std::size_t k : {std::size_t{0}, std::size_t{1}, std::size_t{6}, std::size_t{14}}) {
        std::string withZero = plain;
        withZero[k] = '\0';
        const auto data = scramble(withZero);
        EXPECT_EQ(callSiteText(data.data(), 0, data.size()), plain.substr(0, k)) << "zero byte at " << k;
    }
    // A text shorter than its stretch (padded with zeros) decodes to the text alone.
    constexpr auto padded = scrambleCallSiteText<20>("abc");
    EXPECT_EQ(callSiteText(padded), "abc");
}

TEST(CallSiteTextTest, EmptyStretchGivesEmptyText) {
    const auto data = scramble("RootLogger.cpp");
    EXPECT_EQ(callSiteText(data.data(), 0, 0), "");
    EXPECT_EQ(callSiteText(data.data(), 7, 7), "");
}

TEST(CallSiteTextTest, KeyIndexIsThePositionInTheStoredData) {
    const std::string plain = "AsyncQueue/AsyncQueue.cpp";
    const auto data = scramble(plain);
    EXPECT_EQ(callSiteText(data.data(), 6, 16), plain.substr(6, 10));
    EXPECT_EQ(callSiteText(data.data(), 11, plain.size()), "AsyncQueue.cpp");
}

TEST(CallSiteTextTest, KeyRepeatsAfterFiftyBytes) {
    std::string plain;
    for (int i = 0; i < 130; ++i) {
        plain += static_cast<char>('a' + i % 26);
    }
    const auto data = scramble(plain);
    EXPECT_EQ(callSiteText(data.data(), 0, data.size()), plain);
    EXPECT_EQ(callSiteText(data.data(), 45, 105), plain.substr(45, 60));

    constexpr auto stored = scrambleCallSiteText<64>("a text that is longer than the fifty bytes of the key");
    EXPECT_EQ(callSiteText(stored), "a text that is longer than the fifty bytes of the key");
}

TEST(CallSiteTextTest, BytesAboveAsciiRoundTrip) {
    const std::string plain = "caf\xc3\xa9/\xff\x80.src";
    const auto data = scramble(plain);
    EXPECT_EQ(callSiteText(data.data(), 0, data.size()), plain);
}

}  // namespace
