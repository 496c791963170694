#pragma once

#include <string>

#include "RootLogger/LogComponents.h"
#include "RootLogger/RootLoggerExport.h"

namespace tavrin {

// A sink: where the root logger delivers records. Users implement the five operations below and
// register the sink, held by std::shared_ptr, with RootLoggerWrapper::registerLogger. Sinks are
// told apart by object identity.
//
// Threading: log, clear, getInfo, flush and the unregister-time shutdown are called on the root
// logger's single worker thread, one at a time; prepareExit calls shutdown on its own thread after
// the worker has stopped (or, when a sink calls prepareExit, on the worker as its last task). A sink that other code
// also uses must guard itself. Every sink shares the one worker, so none should block for long.
//
// Exceptions: whatever a sink throws ends the task that called it (the sinks after it miss that
// record) and is reported as an Error record by the queue; the next record is delivered as usual.
class ROOTLOGGER_API ILogger {
public:
    virtual ~ILogger();

    // One record. `formattedLine` is the root logger's one-line text of `components`; both
    // references are valid only during the call. May call back into the root logger (post
    // statements, flush), but not wait for tasks of its own queue other than through flush.
    virtual void log(const std::string& formattedLine, const LogComponents& components) = 0;

    // The root logger's clear: forget whatever the sink has collected.
    virtual void clear() = 0;

    // The sink is leaving the root logger (unregistered, or the logger shuts down); nothing more
    // is called on it afterwards, unless it throws: a sink whose shutdown() throws when it is
    // unregistered stays registered and keeps getting records and every other call. (prepareExit
    // drops every sink whatever its shutdown() does.)
    virtual void shutdown() = 0;

    // Push buffered output to storage; the flush request counts the sink as done on return.
    virtual void flush() = 0;

    // Describe the sink in `info` (passed in empty); leave it empty to stay out of the listing.
    virtual void getInfo(std::string& info) = 0;

    // Kept last so that the operations above keep their places; the root logger never calls it.
    virtual void reserved();
};

}  // namespace tavrin
