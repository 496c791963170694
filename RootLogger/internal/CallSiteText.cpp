#include "RootLogger/internal/CallSiteText.h"

namespace tavrin::rootlogger_detail {

std::string callSiteText(const unsigned char* data, std::size_t begin, std::size_t end) {
    if (end <= begin) {
        return std::string();
    }
    std::string text(end - begin, '\0');
    std::size_t length = 0;
    // The key index is the byte's position in the stored data, not in the result.
    for (std::size_t j = begin; j < end; ++j) {
        const char plain = static_cast<char>(data[j] ^ kCallSiteKey[j % kCallSiteKeyLength]);
        if (plain == '\0') {
            break;
        }
        text[length++] = plain;
    }
    text.resize(length);
    return text;
}

}  // namespace tavrin::rootlogger_detail
