/*
 * Writes each formatted line to stdout or stderr and flushes after it. Whether to colour is fixed
 * once, at construction, by decideColour. When colouring, only the level word gets a colour code
 * and a reset around it. Flush failures go to a SinkErrors object, whose count errorCount and
 * getInfo report.
 */
#include "RootLogger/sinks/ConsoleSink.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "RootLogger/sinks/internal/SinkErrors.h"

namespace tavrin::sinks {

namespace {

const char* levelColour(const std::string& level) {
    if (level == "Error") {
        return "\x1b[31m";
    }
    if (level == "Warn") {
        return "\x1b[33m";
    }
    if (level == "Debug" || level == "Trace") {
        return "\x1b[2m";
    }
    return nullptr;
}

constexpr char kReset[] = "\x1b[0m";

// Always and Never settle it outright. Automatic falls through: a non-empty NO_COLOR turns colour
// off, otherwise colour is used only when the chosen descriptor is a terminal.
bool decideColour(ConsoleSink::Stream stream, ConsoleSink::Color color) {
    switch (color) {
        case ConsoleSink::Color::Always: return true;
        case ConsoleSink::Color::Never: return false;
        case ConsoleSink::Color::Automatic: break;
    }
    const char* noColor = std::getenv("NO_COLOR");
    if (noColor != nullptr && noColor[0] != '\0') {
        return false;
    }
    return ::isatty(stream == ConsoleSink::Stream::StdOut ? STDOUT_FILENO : STDERR_FILENO) == 1;
}

}  // namespace

ConsoleSink::ConsoleSink(Stream stream, Color color)
    : mStream(stream), mColored(decideColour(stream, color)), mErrors(std::make_unique<internal::SinkErrors>()) {}

ConsoleSink::~ConsoleSink() = default;

std::uint64_t ConsoleSink::errorCount() const {
    return mErrors->count();
}

void ConsoleSink::log(const std::string& formattedLine, const tavrin::LogComponents& components) {
    std::FILE* out = mStream == Stream::StdOut ? stdout : stderr;
    const char* colour = mColored ? levelColour(components.mLevel) : nullptr;
    // The line begins with the time, then " <" and the level word: colour exactly that word.
    const std::size_t levelAt = components.mTime.size() + 2;
    // Both compares confirm the expected layout before splitting the line; any other shape, or a
    // level without a colour, is written plain. Example: time "12:00:00" gives levelAt 10, so for
    // "12:00:00 <Warn> x" bytes 0–9 are written, then the colour, then "Warn" (10–13), then the
    // reset, then the rest from 14.
    if (colour != nullptr && formattedLine.compare(components.mTime.size(), 2, " <") == 0 &&
        formattedLine.compare(levelAt, components.mLevel.size(), components.mLevel) == 0) {
        const std::size_t levelEnd = levelAt + components.mLevel.size();
        // Holding the stream lock across all the pieces keeps another thread's stdio output from
        // landing inside the line; the _unlocked calls then skip relocking per piece.
        flockfile(out);
        fwrite_unlocked(formattedLine.data(), 1, levelAt, out);
        fputs_unlocked(colour, out);
        fwrite_unlocked(formattedLine.data() + levelAt, 1, components.mLevel.size(), out);
        fputs_unlocked(kReset, out);
        fwrite_unlocked(formattedLine.data() + levelEnd, 1, formattedLine.size() - levelEnd, out);
        fputc_unlocked('\n', out);
        funlockfile(out);
    } else {
        flockfile(out);
        fwrite_unlocked(formattedLine.data(), 1, formattedLine.size(), out);
        fputc_unlocked('\n', out);
        funlockfile(out);
    }
    flush();
}

void ConsoleSink::clear() {}

void ConsoleSink::shutdown() {
    flush();
}

void ConsoleSink::flush() {
    std::FILE* out = mStream == Stream::StdOut ? stdout : stderr;
    // errno is read straight after the failure. clearerr resets the stream's error flag, so a
    // later ferror reflects only new failures.
    if (std::fflush(out) != 0 || std::ferror(out) != 0) {
        const int error = errno;
        std::clearerr(out);
        mErrors->record("ConsoleSink", "write to", mStream == Stream::StdOut ? "stdout" : "stderr", error);
    }
}

void ConsoleSink::getInfo(std::string& info) {
    // The text is built in a temporary first, so if allocation throws, info keeps its previous
    // content.
    try {
        info = std::string("ConsoleSink ") + (mStream == Stream::StdOut ? "stdout" : "stderr") +
               " color=" + (mColored ? "on" : "off") + " errors=" + std::to_string(mErrors->count());
    } catch (...) {
    }
}

}  // namespace tavrin::sinks
