#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "RootLogger/LogComponents.h"
#include "RootLogger/sinks/Layout.h"
#include "RootLogger/sinks/internal/SinkErrors.h"

namespace tavrin::sinks::internal {

// The file work every file sink shares: one file opened for appending (missing directories are
// created), a buffer of its own that is pushed to the kernel when it fills, on push(), on close()
// and by a process-wide timer once it has held data for half a second, and error handling that
// never throws: a failed open or write is counted and reported once (SinkErrors), the data stays
// buffered (up to a bound, past which it is dropped and counted) and the next push retries, opening
// the path again if needed.
//
// The timer is one thread per process; a child made by fork() without exec has none, so there
// buffers go out on push(), Error records and full buffers only.
//
// Threading: prepare() and the sink's own state are the worker thread's; every other member locks
// the writer's mutex, because the timer thread pushes too.
class BufferedFileWriter {
public:
    // `sinkKind` names the sink in error reports ("FileSink").
    explicit BufferedFileWriter(std::string sinkKind);
    ~BufferedFileWriter();  // pushes and closes
    BufferedFileWriter(const BufferedFileWriter&) = delete;
    BufferedFileWriter& operator=(const BufferedFileWriter&) = delete;

    // Opens `path` (closing the current file first). `truncate` starts the file empty. On failure
    // the error is counted and the writer keeps trying on later pushes. Returns whether it is open.
    bool open(const std::string& path, bool truncate = false);
    // Pushes what is buffered and closes the file; later records stay buffered until open().
    void close();
    // Opens the current path anew before the next write (the file was moved away). Any thread.
    void reopenBeforeNextWrite();

    // Lays the record out in the writer's line scratch (worker thread) and returns its length.
    std::size_t prepare(Layout layout, const std::string& formattedLine, const LogComponents& components);
    // Appends the prepared line; pushes at once when `pushNow` or when the buffer is full.
    void commit(bool pushNow);

    // Writes the buffer to the kernel (and retries a failed open).
    void push();
    // push() if the oldest buffered byte is older than `age`.
    void pushIfOlderThan(std::chrono::steady_clock::duration age);

    // Bytes of the current file, including what is still buffered.
    std::uint64_t size() const;
    std::uint64_t errorCount() const { return mErrors.count(); }
    // Counts (and, if it is the sink's first, reports) an error of the sink's own file handling.
    void recordError(const char* action, const std::string& target, int error);
    std::uint64_t droppedRecords() const;
    std::string path() const;

    // The sink's getInfo text: kind "path" layout=<layout>[ <details>] errors=<n>[ dropped=<n>].
    std::string describe(Layout layout, const std::string& details = {}) const;

private:
    std::string describeSink() const;  // kind "path", for error reports
    std::string describeSinkLocked() const;
    void pushLocked();
    bool openLocked(bool truncate);
    void closeLocked();

    const std::string mSinkKind;
    std::string mLine;  // worker thread only: the prepared line

    mutable std::mutex mMutex;  // guards the members below
    std::string mPath;
    int mFd = -1;
    bool mReopen = false;                              // open mPath before the next write
    std::string mBuffer;                               // lines not yet written to the kernel
    std::uint64_t mFileSize = 0;                       // bytes already in the file
    std::uint64_t mDropped = 0;                        // records given up after the buffer bound was reached
    std::chrono::steady_clock::time_point mOldest;     // when mBuffer got its first byte
    bool mFailing = false;                             // the last push failed
    std::chrono::steady_clock::time_point mNextRetry;  // while failing: the next push on a full buffer
    SinkErrors mErrors;
};

// Creates every missing directory of `directory` (like mkdir -p). Returns 0 or the errno.
int createDirectories(const std::string& directory);
// The directory part of `path` ("" when there is none).
std::string parentDirectory(const std::string& path);

}  // namespace tavrin::sinks::internal
