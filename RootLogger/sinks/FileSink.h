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

// Appends every record to one file, creating missing directories.
//
// Output goes through a buffer of the sink's own, written to the kernel when it fills, on flush(),
// on shutdown(), when an Error record arrives, and by a timer once it has held data for half a
// second. No operation throws for I/O errors, the constructor included: a failed open or write is
// counted (getInfo), reported once on standard error, and retried on later records.
//
// Threading: the root logger calls the ILogger operations on its worker thread; reopen() and
// errorCount() may be called from any thread.
class ROOTLOGGER_SINKS_API FileSink : public tavrin::ILogger {
public:
    // Opens `path` for appending. Throws std::invalid_argument only for an empty path.
    explicit FileSink(const std::string& path, Layout layout = Layout::Text);
    ~FileSink() override;

    // Opens the path anew before the next record, for example after logrotate moved the file away.
    // Any thread; does not block on I/O.
    void reopen();

    // Open and write errors so far. Any thread.
    std::uint64_t errorCount() const;

    void log(const std::string& formattedLine, const tavrin::LogComponents& components) override;
    void clear() override;     // leaves the file alone
    void shutdown() override;  // writes what is buffered and closes the file
    void flush() override;     // writes what is buffered to the kernel
    // "FileSink \"<path>\" layout=Text errors=<n>" (plus " dropped=<n>" once records were given up).
    void getInfo(std::string& info) override;

private:
    const Layout mLayout;
    std::unique_ptr<internal::BufferedFileWriter> mWriter;
};

}  // namespace tavrin::sinks
