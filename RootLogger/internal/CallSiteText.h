#pragma once

#include <cstddef>
#include <string>

// The library's own log statements carry file and function texts that are kept scrambled in the
// binary and rebuilt only when a statement is made. Internal; not installed, not exported.
namespace tavrin::rootlogger_detail {

constexpr std::size_t kCallSiteKeyLength = 50;

// One key table for the whole library.
constexpr unsigned char kCallSiteKey[kCallSiteKeyLength] = {0x5a, 0x13, 0xc7, 0x82, 0x3e, 0x9d, 0x41, 0xf0, 0x27, 0x6b,
                                                            0xb4, 0x08, 0xe9, 0x75, 0x1c, 0xa3, 0x50, 0xdf, 0x34, 0x8e,
                                                            0x62, 0xcb, 0x17, 0xfa, 0x49, 0x86, 0x2d, 0xb1, 0x7e, 0x03,
                                                            0xd5, 0x68, 0x9a, 0x3f, 0xe2, 0x14, 0xac, 0x57, 0xc0, 0x2b,
                                                            0x91, 0x6e, 0xf7, 0x0d, 0xb8, 0x45, 0xd3, 0x7a, 0x26, 0x8c};

// A scrambled text of `Stretch` bytes: the plain text, padded with zero bytes, each byte XORed with
// the key byte of its position.
template <std::size_t Stretch>
struct ScrambledText {
    unsigned char bytes[Stretch];
    static constexpr std::size_t kStretch = Stretch;
};

// Scrambles at compile time, so only the scrambled bytes reach the binary.
template <std::size_t Stretch, std::size_t N>
constexpr ScrambledText<Stretch> scrambleCallSiteText(const char (&text)[N]) {
    static_assert(N <= Stretch, "the stretch must hold the text and its terminating zero");
    ScrambledText<Stretch> result{};
    for (std::size_t j = 0; j < Stretch; ++j) {
        const unsigned char plain = j + 1 < N ? static_cast<unsigned char>(text[j]) : 0;
        result.bytes[j] = static_cast<unsigned char>(plain ^ kCallSiteKey[j % kCallSiteKeyLength]);
    }
    return result;
}

// The text decoded from data[begin] up to, not including, data[end]; it ends early at the first
// decoded zero byte. Any thread.
std::string callSiteText(const unsigned char* data, std::size_t begin, std::size_t end);

template <std::size_t Stretch>
std::string callSiteText(const ScrambledText<Stretch>& text) {
    return callSiteText(text.bytes, 0, Stretch);
}

}  // namespace tavrin::rootlogger_detail
