// The syslog message layouts: severities, MSGID, structured-data escaping, UTF-8 cuts and the two
// headers, checked on fixed records and a fixed time. The formatter is internal to the sinks
// library (hidden symbols), so this program compiles its source in.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "RootLogger/sinks/internal/SyslogFormatter.h"

namespace {

using tavrin::LogComponents;
using tavrin::sinks::internal::SyslogFormatter;

LogComponents record() {
    LogComponents r;
    r.mLevel = "Warn";
    r.mProcessId = "4321";
    r.mThreadId = "7f00aa";
    r.mFileName = "net.cpp";
    r.mFunctionName = "connect";
    r.mMessage = "link up";
    r.mLogContext = "net";
    r.mLine = 42;
    return r;
}

// 2026-12-13 05:04:55.123 UTC
const auto kAt = std::chrono::system_clock::time_point(std::chrono::milliseconds(1797138295123LL));

TEST(SyslogFormatterTest, SeverityOfEveryLevelWord) {
    const std::pair<const char*, int> cases[] = {
        {"Error", 3}, {"Warn", 4}, {"Info", 6},    {"Private", 6}, {"Debug", 7},
        {"Trace", 7}, {"Test", 7}, {"Unknown", 5}, {"", 5},        {"bogus", 5},
    };
    for (const auto& [level, severity] : cases) {
        EXPECT_EQ(SyslogFormatter::severity(level), severity) << level;
    }
}

TEST(SyslogFormatterTest, MessageIdKeepsPrintableAsciiUpTo32AndReplacesTheRest) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "-"},
        {"net", "net"},
        {"!~", "!~"},
        {"two words", "two_words"},
        {"tab\there", "tab_here"},
        {"caf\xc3\xa9", "caf__"},                      // each byte of a UTF-8 character
        {std::string(40, 'c'), std::string(32, 'c')},  // cut at 32
        {std::string(31, 'c') + "\xc3\xa9", std::string(31, 'c') + "_"},
    };
    for (const auto& [context, id] : cases) {
        EXPECT_EQ(SyslogFormatter::messageId(context), id) << context;
    }
}

TEST(SyslogFormatterTest, ParamValuesEscapeQuoteBackslashAndBracketAndAreCutAtACharacter) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"a\"b", "a\\\"b"},
        {"a\\b", "a\\\\b"},
        {"a]b", "a\\]b"},
        {"[x]", "[x\\]"},  // '[' needs no escape
        {std::string(SyslogFormatter::kMaxParamBytes + 10, 'v'), std::string(SyslogFormatter::kMaxParamBytes, 'v')},
        {"x" + std::string(SyslogFormatter::kMaxParamBytes, '\xc3'),  // not UTF-8: cut where the limit is
         "x" + std::string(SyslogFormatter::kMaxParamBytes - 1, '\xc3')},
    };
    for (const auto& [value, expected] : cases) {
        std::string out;
        SyslogFormatter::appendParamValue(out, value);
        EXPECT_EQ(out, expected) << value.substr(0, 20);
    }
}

TEST(SyslogFormatterTest, Utf8CutPointNeverSplitsACharacter) {
    const std::string text = "a\xc3\xa9\xe2\x82\xac";  // a, é (2 bytes), € (3 bytes)
    const std::pair<std::size_t, std::size_t> cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 3},
                                                         {4, 3}, {5, 3}, {6, 6}, {100, 6}};
    for (const auto& [limit, cut] : cases) {
        EXPECT_EQ(SyslogFormatter::utf8CutPoint(text, limit), cut) << limit;
    }
}

TEST(SyslogFormatterTest, Rfc5424LayoutHasEveryField) {
    SyslogFormatter formatter(SyslogFormatter::Layout::Rfc5424, 16, "host1", "app", "99");
    std::string out;
    formatter.format(record(), kAt, out);
    EXPECT_EQ(out,
              "<132>1 2026-12-13T05:04:55.123Z host1 app 4321 net "
              "[origin@32473 file=\"net.cpp\" line=\"42\" function=\"connect\" tid=\"7f00aa\"] link up");

    // A record without a usable process id or context takes the sink's process id and "-".
    LogComponents other = record();
    other.mProcessId = "not a pid";
    other.mLogContext.clear();
    other.mLevel = "Error";
    formatter.format(other, kAt + std::chrono::milliseconds(5), out);
    EXPECT_EQ(out.substr(0, 52), "<131>1 2026-12-13T05:04:55.128Z host1 app 99 - [orig");
}

TEST(SyslogFormatterTest, LocalLayoutIsWhatSyslog3WritesWithTheOriginLeadingTheMessage) {
    ::setenv("TZ", "UTC", 1);
    SyslogFormatter formatter(SyslogFormatter::Layout::Local, 1, "host1", "app", "99");
    std::string out;
    LogComponents r = record();
    r.mLogContext = "say \"hi\"";
    formatter.format(r, kAt, out);
    EXPECT_EQ(out,
              "<12>Dec 13 05:04:55 app[4321]: [origin@32473 context=\"say \\\"hi\\\"\" file=\"net.cpp\" line=\"42\" "
              "function=\"connect\" tid=\"7f00aa\"] link up");
    // The day is padded with a space, as syslog(3) does.
    formatter.format(r, kAt - std::chrono::hours(24 * 10), out);
    EXPECT_EQ(out.substr(0, 20), "<12>Dec  3 05:04:55 ");
}

}  // namespace
