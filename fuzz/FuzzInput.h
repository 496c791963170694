#pragma once

// Splits a fuzzer's bytes into the pieces a target needs: length-prefixed texts and small
// numbers, with whatever is left over as the last text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzsupport {

class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : mData(data), mSize(size) {}

    bool empty() const { return mSize == 0; }

    std::uint8_t byte() {
        if (mSize == 0) {
            return 0;
        }
        --mSize;
        return *mData++;
    }

    // A text of at most `limit` bytes, its length taken from the next byte.
    std::string text(std::size_t limit) {
        const std::size_t length = std::min<std::size_t>({byte(), limit, mSize});
        std::string result(reinterpret_cast<const char*>(mData), length);
        mData += length;
        mSize -= length;
        return result;
    }

    std::string rest() {
        std::string result(reinterpret_cast<const char*>(mData), mSize);
        mData += mSize;
        mSize = 0;
        return result;
    }

private:
    const std::uint8_t* mData;
    std::size_t mSize;
};

}  // namespace fuzzsupport
