// Level texts and numbers: toLevel never fails and gives a level whose text maps back to it;
// toString of any number gives one of the eight texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "RootLogger/RootLogger.h"
#include "RootLogger/RootLoggerLevel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using tavrin::RootLoggerLevel;
    static const std::set<std::string> kTexts = {"Unknown", "Trace", "Debug",   "Info",
                                                 "Warn",    "Error", "Private", "Test"};
    const std::string text(reinterpret_cast<const char*>(data), size);
    const RootLoggerLevel::Level level = tavrin::RootLogger::toLevel(text);
    const std::string levelText = tavrin::RootLogger::toString(level);
    if (kTexts.count(levelText) == 0 || tavrin::RootLogger::toLevel(levelText) != level) {
        std::abort();
    }
    if (size >= sizeof(int)) {
        int number = 0;
        std::memcpy(&number, data, sizeof number);
        if (kTexts.count(RootLoggerLevel::toString(static_cast<RootLoggerLevel::Level>(number))) == 0) {
            std::abort();
        }
    }
    return 0;
}
