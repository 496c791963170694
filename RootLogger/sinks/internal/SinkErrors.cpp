/*
 * Reports the I/O errors of sinks on standard error: record counts each error and writes a report
 * only for the first, and writeToStandardError writes with write(2) directly.
 */
#include "RootLogger/sinks/internal/SinkErrors.h"

#include <unistd.h>

#include <cstring>

namespace tavrin::sinks::internal {

void writeToStandardError(const char* text) noexcept {
    std::size_t left = std::strlen(text);
    // write(2) may take only part of the text, so the loop advances past what was written and
    // retries the rest.
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, text, left);
        if (written <= 0) {
            return;  // nowhere left to report to
        }
        text += written;
        left -= static_cast<std::size_t>(written);
    }
}

void SinkErrors::record(const std::string& sink, const char* action, const std::string& target, int error) noexcept {
    mCount.fetch_add(1, std::memory_order_relaxed);
    // exchange returns the previous flag, so among racing threads exactly one sees false and
    // writes the report.
    if (mReported.exchange(true)) {
        return;
    }
    // Building the report allocates; if that throws, a fixed text is written instead, so record
    // still never throws.
    try {
        char reason[256];
        // The GNU strerror_r returns the text, which may or may not be in `reason`.
        const char* text = strerror_r(error, reason, sizeof reason);
        const std::string report = "RootLoggerSinks: " + sink + ": cannot " + action + " \"" + target + "\": " + text +
                                   " (later errors of this sink are only counted)\n";
        writeToStandardError(report.c_str());
    } catch (...) {
        writeToStandardError("RootLoggerSinks: a sink failed to write (out of memory while reporting it)\n");
    }
}

}  // namespace tavrin::sinks::internal
