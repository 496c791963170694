// ConsoleSink: colour only on the level word, the automatic choice, and the plain layout.

#include <gtest/gtest.h>

#include <cstdlib>

#include "RootLogger/sinks/ConsoleSink.h"
#include "RootLogger/sinks/LoggingSession.h"
#include "SinkFiles.h"

using tavrin::sinks::ConsoleSink;

namespace {

// The message embeds the level in angle brackets, so the test can show that only the first
// "<level>" gets coloured.
tavrin::LogComponents record(const std::string& level) {
    tavrin::LogComponents components;
    components.mTime = "2026-12-13T10:00:00.000Z";
    components.mLevel = level;
    components.mMessage = "msg <" + level + ">";
    return components;
}

// The root logger's layout for the record above, as far as the colouring cares.
std::string lineOf(const tavrin::LogComponents& components) {
    // The time and the level in angle brackets must appear first, because the colouring looks for
    // the level word right after the time.
    return components.mTime + " <" + components.mLevel + "> [1:2][]f.cpp:3 fn:ctx:" + components.mMessage;
}

// One level word, paired with the escape code expected before it.
struct ColourCase {
    const char* level;
    const char* colour;  // null: stays plain
};

// With Color::Always, the sink puts the case's code right after "<" and a reset right before ">".
// The time and the message's own "<Warn>" stay plain. Levels with a null code come out unchanged,
// with a newline added.
TEST(ConsoleSink, ColoursOnlyTheLevelWordWithItsCode) {
    const ColourCase cases[] = {{"Error", "\x1b[31m"}, {"Warn", "\x1b[33m"}, {"Debug", "\x1b[2m"},
                                {"Trace", "\x1b[2m"},  {"Info", nullptr},    {"Test", nullptr},
                                {"Private", nullptr},  {"Unknown", nullptr}};
    ConsoleSink sink(ConsoleSink::Stream::StdOut, ConsoleSink::Color::Always);
    EXPECT_TRUE(sink.colored());
    for (const ColourCase& c : cases) {
        SCOPED_TRACE(c.level);
        const tavrin::LogComponents components = record(c.level);
        const std::string line = lineOf(components);
        ::testing::internal::CaptureStdout();
        sink.log(line, components);
        const std::string out = ::testing::internal::GetCapturedStdout();
        if (c.colour == nullptr) {
            EXPECT_EQ(out, line + "\n");
        } else {
            EXPECT_EQ(out, components.mTime + " <" + c.colour + c.level + "\x1b[0m> [1:2][]f.cpp:3 fn:ctx:msg <" +
                               c.level + ">\n");
        }
    }
}

// Automatic colours only on a terminal without NO_COLOR. Never gives no colour. Always overrides
// NO_COLOR, as the last check shows.
TEST(ConsoleSink, AutomaticColourOnlyOnATerminalWithoutNoColor) {
    // Under the test runner standard output is a pipe or a file, never a terminal.
    ::unsetenv("NO_COLOR");
    EXPECT_FALSE(ConsoleSink(ConsoleSink::Stream::StdOut, ConsoleSink::Color::Automatic).colored());
    EXPECT_FALSE(ConsoleSink(ConsoleSink::Stream::StdOut, ConsoleSink::Color::Never).colored());
    ::setenv("NO_COLOR", "1", 1);
    EXPECT_FALSE(ConsoleSink(ConsoleSink::Stream::StdErr, ConsoleSink::Color::Automatic).colored());
    EXPECT_TRUE(ConsoleSink(ConsoleSink::Stream::StdErr, ConsoleSink::Color::Always).colored());
}

TEST(ConsoleSink, StandardErrorGetsThePlainLinesThroughTheRootLogger) {
    auto sink = std::make_shared<ConsoleSink>(ConsoleSink::Stream::StdErr, ConsoleSink::Color::Never);
    ::testing::internal::CaptureStderr();
    {
        tavrin::sinks::LoggingSession session({sink});
        testsupport::logLine("to stderr", tavrin::RootLoggerLevel::Error);
    }
    const std::string out = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("<Error> "), std::string::npos) << out;
    EXPECT_NE(out.find(":to stderr\n"), std::string::npos) << out;
    // Color::Never means no escape byte anywhere in the output.
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
    std::string info;
    sink->getInfo(info);
    // The info string reports the stream, the colour setting and an error count, which stays zero
    // after a successful write.
    EXPECT_EQ(info, "ConsoleSink stderr color=off errors=0");
}

}  // namespace
