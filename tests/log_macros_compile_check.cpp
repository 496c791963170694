// Compiled by the LogMacrosCompileCheck tests with -DRLOG_COMPILE_CASE=N: case 0 must compile;
// every other case is a statement whose format does not fit its arguments and must not.
#include <string>

#include "RootLogger/Log.h"

namespace {
struct NotFormattable {};
}  // namespace

void statement() {
#if RLOG_COMPILE_CASE == 0
    RLOG_INFO("check", "{} and {:>4} and {:x}", 1, std::string("text"), 255u);
    RLOG_WARN("check", "no arguments");
#elif RLOG_COMPILE_CASE == 1
    RLOG_INFO("check", "{} and {}", 1);  // an argument missing
#elif RLOG_COMPILE_CASE == 2
    RLOG_INFO("check", "{:d}", std::string("text"));  // an integer specifier for a string
#elif RLOG_COMPILE_CASE == 3
    RLOG_INFO("check", "{}", NotFormattable{});  // a type without a formatter
#elif RLOG_COMPILE_CASE == 4
    RLOG_INFO("check", "{", 1);  // a broken format
#endif
}
