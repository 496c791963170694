#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "RootLogger/ILogger.h"
#include "RootLogger/sinks/SinksExport.h"

namespace tavrin::sinks {

namespace internal {
class SinkErrors;
}

// Writes each record's formatted line to standard output or standard error through the C stream
// (so it keeps its order with the program's own printf output) and flushes the stream after each
// line. With colour, only the level word inside the angle brackets is coloured: Error red
// (ESC[31m), Warn yellow (ESC[33m), Debug and Trace dim (ESC[2m), each followed by ESC[0m; other
// levels stay plain. A failed write is counted (getInfo) and reported once on standard error.
//
// Threading: the ILogger operations come from the root logger's worker thread; errorCount() from
// any thread. Never throws.
class ROOTLOGGER_SINKS_API ConsoleSink : public tavrin::ILogger {
public:
    enum class Stream { StdOut, StdErr };
    // Automatic: colour only when the stream is a terminal and NO_COLOR is unset or empty (decided
    // at construction).
    enum class Color { Automatic, Always, Never };

    explicit ConsoleSink(Stream stream = Stream::StdOut, Color color = Color::Automatic);
    ~ConsoleSink() override;

    // Whether this sink colours its lines. Any thread.
    bool colored() const { return mColored; }
    // Failed writes so far. Any thread.
    std::uint64_t errorCount() const;

    void log(const std::string& formattedLine, const tavrin::LogComponents& components) override;
    void clear() override;     // nothing to forget
    void shutdown() override;  // flushes the stream; it stays open
    void flush() override;     // flushes the stream
    // "ConsoleSink stdout color=on errors=<n>".
    void getInfo(std::string& info) override;

private:
    const Stream mStream;
    const bool mColored;
    std::unique_ptr<internal::SinkErrors> mErrors;
};

}  // namespace tavrin::sinks
