#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "AsyncQueue/IAsyncQueue.h"
#include "RootLogger/ILogger.h"
#include "RootLogger/LogComponents.h"
#include "RootLogger/OverflowPolicy.h"
#include "RootLogger/RootLoggerExport.h"
#include "RootLogger/RootLoggerLevel.h"

class AsyncQueue;

namespace asyncqueue_detail {
class ForkRegistration;
}  // namespace asyncqueue_detail

namespace tavrin {

namespace rootlogger_detail {
class BlockList;
class RecordTask;
class TaskGate;
}  // namespace rootlogger_detail

// The logging hub: takes statements from any thread and delivers them, masked and formatted, to
// every registered sink on the single worker thread of its task queue. The process-wide instance
// comes from sharedInstance() and is usually reached through RootLoggerWrapper.
//
// Threads: every member may be called from any thread. The caller's thread only tests the level,
// builds the record and posts a task; sinks, the blocklist and the statistics are touched by tasks
// on the worker thread alone. Only flush (at most 5 seconds) and the copying filterStrings wait.
// configThreading, setDefaultDir and initLogger are start-up configuration and must not run
// concurrently with other use of the same logger.
//
// After fork() the child can log: a logger that made its own queue takes the locks that its
// threads share around the fork and starts a worker of its own in the child with the child's first
// task; records that the parent had queued are not delivered again by the child. A queue supplied
// by the host is the host's to make safe across fork().
//
// A logger constructed by a host may be destroyed, but not from inside one of its own tasks (a
// sink's log, or a query callback); tasks of it that are still queued then do nothing.
class ROOTLOGGER_API RootLogger {
public:
    using Level = RootLoggerLevel::Level;
    // The statistics answer (see getLoggingInfo); RootLoggerWrapper takes the same type.
    using LoggingInfoCallback =
        std::function<void(std::vector<std::pair<std::string, int>>, std::vector<std::pair<std::string, int>>,
                           unsigned long, unsigned long)>;

    // Uses `queue`, or makes its own queue named "RootLogger" when `queue` is empty.
    explicit RootLogger(std::shared_ptr<IAsyncQueue> queue);
    // Releases sinks and queue without calling the sinks; does not stop a queue shared with others.
    ~RootLogger();
    RootLogger(const RootLogger&) = delete;
    RootLogger& operator=(const RootLogger&) = delete;

    // The process-wide instance, created on first call with `queue` (or its own queue); later
    // arguments are ignored. Never destroyed, so it stays usable while other statics are torn down.
    static RootLogger* sharedInstance(std::shared_ptr<IAsyncQueue> queue);

    // Replaces the queue; tasks posted afterwards run on the new one. An empty pointer is ignored.
    void configThreading(std::shared_ptr<IAsyncQueue> queue);

    Level getLogLevel();
    bool getTraceLevel();
    // The level test of every statement: lock-free, allocation-free. Trace needs the trace switch,
    // Private needs setCanLogPii(true); otherwise a level passes at or above the threshold, and any
    // level passes while the trace switch is on.
    bool shouldLog(Level level);
    std::size_t getLoggerCount() const;
    // Time stamps of new records in local time from now on; there is no way back.
    void setLogLocalTime();
    // A directory text that hosts and sinks store and read back; the logger itself never uses it.
    std::string getDefaultDir() const;
    void setDefaultDir(const std::string& dir);

    static std::string toString(Level level);
    static Level toLevel(const std::string& text);

    // --- Statements. None waits for the worker. ---

    // Tests the level, drops the statement while no sink was ever registered, builds the record on
    // this thread and posts it. Only exceptions of record building reach the caller.
    void logMessage(std::string message, Level level, int line, std::string file, std::string function,
                    std::string context);
    // The same statement from texts that need to stay valid only during the call: the record that
    // logMessage above builds from the same texts, without a std::string on the caller. The
    // statement macros of RootLogger/Log.h come here; `message` is their formatted text.
    void logStatement(std::string_view message, Level level, int line, std::string_view file, std::string_view function,
                      std::string_view context);
    // A finished record from outside, judged by its level text and posted unchanged.
    void logMessage(LogComponents components);
    LogComponents prepareLogComponents(std::string message, Level level, int line, std::string file,
                                       std::string function, std::string context);
    // A copy with the time, thread id and hint id filled where empty (from this thread) and the
    // directories cut from the file name.
    LogComponents fillMissingLogComponents(const LogComponents& components);
    // Posts the record unconditionally; drops it silently if posting fails.
    void doLog(LogComponents components, Level level);
    // "AppLifeCycle #" contributes nothing to the line; any other context is written as it is.
    std::string getContextString(std::string context);

    // --- Sinks. Each posts a task and returns at once. ---

    // Adds the sink at the end of the delivery order; empty or already registered sinks are ignored.
    void registerLogger(std::shared_ptr<ILogger> logger);
    // registerLogger, then stores `defaultDir` before returning.
    void initLogger(std::shared_ptr<ILogger> logger, const std::string& defaultDir);
    // Calls the sink's shutdown() and removes it; logs an Error if it is not registered.
    void unregisterLogger(const std::shared_ptr<ILogger>& logger);
    // `callback` gets, on the worker thread, one non-empty description per sink, in order.
    void getLoggerInfo(std::function<void(const std::vector<std::string>&)> callback);

    // --- Statistics. ---

    // `callback` gets, on the worker thread: the busiest source positions ("file: line") and files,
    // each at most `maxEntries` long, then the number of counted records and their bytes.
    void getLoggingInfo(unsigned long maxEntries, LoggingInfoCallback callback);

    // --- Flush, clear, shutdown. ---

    // Every sink's flush(); returns when they have run or after 5 seconds, whichever is first, and
    // as soon as the request ends otherwise (a sink's flush throws, the queue refuses or drops it). On the worker
    // thread (from a sink or callback) the sinks are flushed directly.
    void flush();
    // Every sink's flush() on the calling thread; the worker's half of flush.
    void flushImpl();
    // Empties the blocklist and statistics, then calls every sink's clear(). Returns at once.
    // Strings blocklisted after this call stay blocklisted, even those whose addition runs first.
    void clear();
    // Logs "Exiting. Shutting down logger", and if a sink was ever registered stops the queue (the
    // queued records reach the sinks first), calls every sink's shutdown() on this thread and drops
    // them. Called on the worker (from a sink's log or a callback) it returns at once: the record
    // being delivered still reaches every sink, the queued tasks run, and the worker's last task
    // shuts the sinks down. Either way, statements made afterwards are dropped.
    void prepareExit();
    // Stops the queue if a sink was ever registered.
    void stop();

    // --- Run-time switches. Stored atomically on the calling thread; a change is announced first. ---

    // Unknown is ignored.
    void setLogLevel(Level level);
    void setTraceLevel(bool enabled);
    // Allows Private statements; blocklisted strings stay masked either way.
    void setCanLogPii(bool enabled);

    // --- Privacy blocklist. ---

    // From now on every occurrence of `text` in a message is replaced by "********", also in
    // records already queued. Texts shorter than 3 bytes are refused (with a Debug record that
    // gives the length, never the text).
    void blockListString(std::string text);
    // Masks, in place, every occurrence of each entry of `blockList`, in list order. Pure function
    // of its arguments.
    void filterStrings(std::string& text, const std::vector<std::string>& blockList);
    // `text` masked with the blocklist as it stands once every earlier task has run. Waits for the
    // worker (at most 5 seconds); if the queue refuses or does not run the request in time the
    // whole text comes back masked, never a blocklisted string in the clear.
    std::string filterStrings(const std::string& text);
    // `callback` gets the blocklist itself, longest entries first, on the worker thread.
    void getBlockListItems(std::function<void(const std::vector<std::string>&)> callback);

    // --- Bounded memory. ---

    // Limits the records waiting in the queue (posted and not yet delivered) to `limit`; 0, the
    // default, means no limit. When the limit is reached a statement waits for room (Block) or
    // its record is dropped (Drop); on the worker thread itself it is always dropped, and once
    // prepareExit or stop has begun statements no longer wait but drop. Every drop is counted,
    // and once the queue has room again the worker logs one Warn record saying how many records
    // were dropped. Only records count; registration, blocklist, flush, clear, queries and
    // shutdown are never limited. Records posted while there was no limit are not counted. Any
    // thread; returns at once, and waiting statements look again at once.
    void setRecordLimit(std::size_t limit, OverflowPolicy policy);
    // Records dropped because of the limit so far. Any thread; returns at once.
    std::uint64_t droppedRecordCount() const;

private:
    friend class rootlogger_detail::RecordTask;

    ROOTLOGGER_LOCAL void runRecordTask(const rootlogger_detail::RecordTask& task);
    ROOTLOGGER_LOCAL void postRecord(const std::string_view (&texts)[9], int line, Level level);
    ROOTLOGGER_LOCAL void recordTask(LogComponents& components, Level level);
    ROOTLOGGER_LOCAL void countRecord(const LogComponents& components, std::size_t lineLength);
    ROOTLOGGER_LOCAL void registerTask(std::shared_ptr<ILogger>& logger);
    ROOTLOGGER_LOCAL void unregisterTask(const std::shared_ptr<ILogger>& logger);
    ROOTLOGGER_LOCAL void addToBlockList(std::string& text, std::uint64_t stamp);
    ROOTLOGGER_LOCAL void maskBlockListed(std::string& text);
    ROOTLOGGER_LOCAL void reportDroppedRecords();
    ROOTLOGGER_LOCAL void enableForkSupport(const std::shared_ptr<AsyncQueue>& ownQueue);
    // Posts `body`, run on the worker with this logger, unless the logger is gone by then. False
    // when the queue refused the task.
    template <typename Body>
    ROOTLOGGER_LOCAL bool post(const std::string& name, QueuePosition position, Body&& body);

    // Worker-only state: touched by this logger's tasks alone (and by prepareExit after the worker
    // has stopped), so it needs no lock.
    std::vector<std::shared_ptr<ILogger>> mLoggers;
    std::atomic<std::size_t> mLoggerCount{0};
    // Longest first, no duplicates, each at least 3 bytes; compiled for masking when first used.
    std::unique_ptr<rootlogger_detail::BlockList> mBlockList;
    // Stamps blockListString and clear calls in call order, so that a clear removes only entries
    // blocklisted before it was called, whichever task runs first.
    std::atomic<std::uint64_t> mBlockListClock{0};
    // Start-up configuration, unguarded (see the class comment).
    std::string mDefaultDir;
    std::atomic<bool> mLogLocalTime{false};
    std::shared_ptr<IAsyncQueue> mQueue;
    // Switches, read on callers' threads.
    std::atomic<bool> mInitialized{false};
    std::atomic<bool> mCanLogPii{false};
    std::atomic<bool> mTraceLevel{false};
    std::atomic<Level> mLogLevel{RootLoggerLevel::Trace};
    // Statistics, worker-only.
    std::map<std::string, int> mLineCounts;  // "file: line" -> records
    std::map<std::string, int> mFileCounts;  // file -> records
    std::uint64_t mMessageCount = 0;
    std::uint64_t mByteCount = 0;
    // Sinks shut down by a prepareExit made from inside a sink, kept until the logger goes.
    std::vector<std::shared_ptr<ILogger>> mRetiredLoggers;
    // Worker-only scratch buffers, reused from record to record.
    LogComponents mRecordBuffer;  // the record being delivered, unpacked from its task
    std::string mLineBuffer;
    std::string mKeyBuffer;
    struct LastCount {
        bool valid = false;
        std::string fileName;
        int line = 0;
        std::map<std::string, int>::iterator lineEntry;
        std::map<std::string, int>::iterator fileEntry;
    } mLastCount;  // the counted entries of the last record, for runs from one statement
    // Lets this logger's tasks run only while the logger is alive; shared with every task.
    std::shared_ptr<rootlogger_detail::TaskGate> mGate;
    bool mIsShared = false;  // the never-destroyed shared instance; set once, before publication
    // Fork handlers for a logger that made its own queue; removed first when the logger goes.
    std::unique_ptr<asyncqueue_detail::ForkRegistration> mForkRegistration;
};

}  // namespace tavrin
