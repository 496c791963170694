#pragma once

#include <memory>
#include <vector>

#include "RootLogger/ILogger.h"
#include "RootLogger/sinks/SinksExport.h"

namespace tavrin::sinks {

// The logging of one program run, from main(): registers the sinks with the shared root logger and
// shuts it down in order at the end of the scope, so that nothing logged in between is lost.
//
//     int main() {
//         tavrin::sinks::LoggingSession session({std::make_shared<tavrin::sinks::ConsoleSink>()});
//         ...  // every statement from here on arrives
//     }        // everything queued reaches the sinks, then they shut down
//
// One session per process: the destructor stops the root logger's queue for good.
class ROOTLOGGER_SINKS_API LoggingSession {
public:
    // Registers the sinks, in order, with the shared root logger and returns once the registration
    // has run on the worker (waiting at most 5 s), so that no statement made after the constructor
    // is dropped. Throws std::invalid_argument, registering nothing, when a sink is null.
    // Any thread but the root logger's worker.
    explicit LoggingSession(std::vector<std::shared_ptr<tavrin::ILogger>> sinks);

    // RootLoggerWrapper::prepareExit: waits until everything queued has reached the sinks (however
    // long the queue is), then calls every sink's shutdown() (file sinks write and close).
    ~LoggingSession();

    LoggingSession(const LoggingSession&) = delete;
    LoggingSession& operator=(const LoggingSession&) = delete;
};

// Opt-in, for programs that want them; each is safe to call more than once (later calls do nothing)
// and from any thread.

// Makes a normal exit (return from main, std::exit) first deliver what is queued and flush every
// sink, waiting at most 5 s, from an atexit handler. Objects destroyed after that handler (statics
// constructed before this call) may still log; those records are not waited for. After
// prepareExit (a LoggingSession's end) the handler finds the queue stopped and returns at once.
ROOTLOGGER_SINKS_API void deliverQueuedRecordsAtExit();

// On SIGSEGV, SIGBUS, SIGILL, SIGFPE or SIGABRT: logs one Error record naming the signal, delivers
// what is queued and flushes every sink (waiting at most 2 s), then re-raises the signal under the
// disposition that was in force before this call, so an earlier handler still runs and the process
// still dies of the signal. The signal handler itself only writes to a pipe, polls and calls
// sigaction and raise (all async-signal-safe); a thread started here does the logging. The calling
// thread gets an alternate signal stack, so a stack overflow on it is handled too. When the crash
// happens on the root logger's worker (inside a sink), the records cannot be delivered and the
// handler gives up after the 2 s.
ROOTLOGGER_SINKS_API void installCrashHandler();

}  // namespace tavrin::sinks
