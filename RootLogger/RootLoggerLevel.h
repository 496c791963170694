#pragma once

#include <cstdint>
#include <string>

#include "RootLogger/RootLoggerExport.h"

namespace tavrin {

// The level of a log statement and its text form. Levels compare by value: a statement passes a
// threshold when its level is greater than or equal to it. Private and Test sit above Error, so
// the threshold alone lets them through; the root logger gates Private and Trace with switches.
class ROOTLOGGER_API RootLoggerLevel {
public:
    enum Level : std::int32_t {
        Unknown = 0,
        Trace = 1,
        Debug = 2,
        Info = 3,
        Warn = 4,
        Error = 5,
        Private = 6,
        Test = 7,
    };

    // The enumerator's word ("Info"); "Unknown" for any value outside 0 to 7. Never throws except
    // for allocation failure. Any thread.
    static std::string toString(Level level);

    // The level whose word equals `text` ignoring case ("info", "INFO"); Unknown for anything else,
    // including "Unknown" itself, surrounding blanks, prefixes and numerals. Any thread.
    static Level toLevel(const std::string& text);
};

}  // namespace tavrin
