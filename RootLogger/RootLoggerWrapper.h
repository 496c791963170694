#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "AsyncQueue/IAsyncQueue.h"
#include "RootLogger/ILogger.h"
#include "RootLogger/OverflowPolicy.h"
#include "RootLogger/RootLogger.h"
#include "RootLogger/RootLoggerExport.h"
#include "RootLogger/RootLoggerLevel.h"

namespace tavrin {

// The static entry points of the process-wide root logger. Each function creates the shared
// logger on first use (with its own queue "RootLogger", unless sharedInstance(queue) came first)
// and forwards to the member of the same name; see RootLogger.h for what each one does, on which
// thread and whether it waits. Any thread may call them, a sink on the worker thread included.
//
// A log statement, best written with the macros of RootLogger/Log.h:
//     RLOG_INFO("net", "connected to {} in {} ms", host, ms);
// or, for a message that is already built:
//     if (tavrin::RootLoggerWrapper::shouldLog(tavrin::RootLoggerLevel::Info)) {
//         tavrin::RootLoggerWrapper::logMessage("connected", tavrin::RootLoggerLevel::Info,
//                                               __LINE__, __FILE__, __func__, "net");
//     }
class ROOTLOGGER_API RootLoggerWrapper {
public:
    using Level = RootLoggerLevel::Level;

    RootLoggerWrapper() = delete;

    static bool shouldLog(Level level);
    static void logMessage(std::string message, Level level, int line, std::string file, std::string function,
                           std::string context);
    // logMessage from texts that need to stay valid only during the call (RootLogger::logStatement);
    // what the statement macros of RootLogger/Log.h call. Any thread; never waits for the worker.
    static void logStatement(std::string_view message, Level level, int line, std::string_view file,
                             std::string_view function, std::string_view context);

    static Level getLogLevel();
    static void setLogLevel(Level level);
    static bool getTraceLevel();
    static void setTraceLevel(bool enabled);
    static void setCanLogPii(bool enabled);

    static void registerLogger(std::shared_ptr<ILogger> logger);
    static void initLogger(std::shared_ptr<ILogger> logger, const std::string& defaultDir);
    static void unregisterLogger(const std::shared_ptr<ILogger>& logger);
    static void getLoggerInfo(std::function<void(const std::vector<std::string>&)> callback);
    static void getLoggingInfo(unsigned long maxEntries, RootLogger::LoggingInfoCallback callback);

    static void flush();
    static void clear();
    static void prepareExit();

    static void blockListString(std::string text);
    static void filterStrings(std::string& text, const std::vector<std::string>& blockList);
    static std::string filterStrings(const std::string& text);
    static void getBlockListItems(std::function<void(const std::vector<std::string>&)> callback);

    // Opt-in bound on the records waiting in the queue; 0 (the default) means none. See
    // RootLogger::setRecordLimit. Any thread; returns at once.
    static void setRecordLimit(std::size_t limit, OverflowPolicy policy);
    // Records dropped because of the limit so far. Any thread; returns at once.
    static std::uint64_t droppedRecordCount();

    static std::string getDefaultDir();
    static void setDefaultDir(const std::string& dir);
    static void configThreading(std::shared_ptr<IAsyncQueue> queue);

    // The shared root logger as a sink, for registering with another logging hub: records given
    // to it are completed (time, thread id, hint id, file name) and logged by the shared logger;
    // its flush and clear forward to the shared logger. Never register it with the shared logger
    // itself: every record would come back to it without end. The first facade call decides the
    // shared logger's queue: `queue` here if this is that call, its own "RootLogger" otherwise.
    static std::shared_ptr<ILogger> sharedInstance(std::shared_ptr<IAsyncQueue> queue);
};

}  // namespace tavrin
