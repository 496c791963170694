#pragma once

#include <chrono>
#include <cstddef>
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

// One file per local calendar day: for "logs/app.log" the day's file is "logs/app_2026-12-13.log"
// (without an extension, "logs/app" gives "logs/app_2026-12-13"). The first record after local
// midnight opens the next day's file. maxFiles > 0 keeps only that many day files of this base
// path, deleting the oldest whenever a day's file opens (at construction too); 0 keeps them all.
//
// Buffering, error handling and threading as FileSink: the ILogger operations come from the root
// logger's worker thread; nothing throws for I/O errors (counted, reported once, retried).
class ROOTLOGGER_SINKS_API DailyFileSink : public tavrin::ILogger {
public:
    // Throws std::invalid_argument for an empty base path or one that ends in '/'.
    explicit DailyFileSink(const std::string& basePath, std::size_t maxFiles = 0, Layout layout = Layout::Text);
    ~DailyFileSink() override;

    // The day file's path for the local day of `time`. Any thread.
    std::string dayFilePath(std::chrono::system_clock::time_point time) const;
    // Open, write and delete errors so far. Any thread.
    std::uint64_t errorCount() const;

    void log(const std::string& formattedLine, const tavrin::LogComponents& components) override;
    void clear() override;     // leaves the files alone
    void shutdown() override;  // writes what is buffered and closes the file
    void flush() override;     // writes what is buffered to the kernel
    // "DailyFileSink \"<day file>\" layout=Text maxFiles=<n> errors=<n>".
    void getInfo(std::string& info) override;

private:
    ROOTLOGGER_SINKS_LOCAL void openDay(std::chrono::system_clock::time_point now);
    ROOTLOGGER_SINKS_LOCAL void deleteOldDays();

    std::string mDirectory;  // "" for the working directory
    std::string mStem;       // file name before the date
    std::string mExtension;  // ".log", or "" when the base has none
    const std::size_t mMaxFiles;
    const Layout mLayout;
    std::chrono::system_clock::time_point mNextDay;  // worker thread: when the current file ends
    std::unique_ptr<internal::BufferedFileWriter> mWriter;
};

}  // namespace tavrin::sinks
