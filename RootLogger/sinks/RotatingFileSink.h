#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "RootLogger/ILogger.h"
#include "RootLogger/sinks/Layout.h"
#include "RootLogger/sinks/SinksExport.h"

namespace tavrin::sinks {

namespace internal {
class BufferedFileWriter;
}

// A file that rotates by size. When the next line would take the file past maxBytes, path becomes
// path.1, path.1 becomes path.2, ..., and at most maxFiles rotated files are kept (the oldest is
// overwritten). A line is never split across files; a line longer than maxBytes gets a file of its
// own. A restarted program continues the existing file from its size. maxFiles 0 keeps no rotated
// file: the file starts again empty.
//
// Buffering, error handling and threading as FileSink: the ILogger operations come from the root
// logger's worker thread; nothing throws for I/O errors (counted, reported once, retried).
class ROOTLOGGER_SINKS_API RotatingFileSink : public tavrin::ILogger {
public:
    // Throws std::invalid_argument for an empty path or maxBytes 0.
    RotatingFileSink(const std::string& path, std::uint64_t maxBytes, std::size_t maxFiles,
                     Layout layout = Layout::Text);
    ~RotatingFileSink() override;

    // Open, write and rename errors so far. Any thread.
    std::uint64_t errorCount() const;

    void log(const std::string& formattedLine, const tavrin::LogComponents& components) override;
    void clear() override;     // leaves the files alone
    void shutdown() override;  // writes what is buffered and closes the file
    void flush() override;     // writes what is buffered to the kernel
    // "RotatingFileSink \"<path>\" layout=Text maxBytes=<n> maxFiles=<n> errors=<n>".
    void getInfo(std::string& info) override;

private:
    ROOTLOGGER_SINKS_LOCAL void rotate();

    const std::string mPath;
    const std::uint64_t mMaxBytes;
    const std::size_t mMaxFiles;
    const Layout mLayout;
    std::unique_ptr<internal::BufferedFileWriter> mWriter;
};

}  // namespace tavrin::sinks
