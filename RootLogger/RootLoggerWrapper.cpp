/*
 * Forwards each static facade call to one process-wide RootLogger, reached through shared(), and
 * adapts that logger as an ILogger sink for other logging hubs. The forwarding functions move
 * their by-value strings and callbacks on, so a caller's temporaries are not copied again here.
 * sharedInstance keeps a single adapter in a function-local static. Its queue argument is used
 * only on the first call; later calls return the same adapter whatever queue they pass.
 */
#include "RootLogger/RootLoggerWrapper.h"

#include <utility>

#include "RootLogger/RootLogger.h"

namespace tavrin {

namespace {

// Every facade call but sharedInstance(queue) reaches the shared logger this way, so whichever
// comes first creates it with its own "RootLogger" queue. The pointer never changes, so it is
// kept here: a statement then costs one initialisation check instead of a call.
RootLogger* shared() {
    // The static is initialised once, even when several threads make their first call at the same
    // moment. The logger is requested with an empty queue pointer.
    static RootLogger* const logger = RootLogger::sharedInstance(std::shared_ptr<IAsyncQueue>());
    return logger;
}

}  // namespace

// The cheap gate to check before building a message, so that a filtered statement costs no
// formatting.
bool RootLoggerWrapper::shouldLog(Level level) {
    return shared()->shouldLog(level);
}

void RootLoggerWrapper::logMessage(std::string message, Level level, int line, std::string file, std::string function,
                                   std::string context) {
    // The strings were taken by value, so moving them hands the caller's temporaries on without
    // another copy.
    shared()->logMessage(std::move(message), level, line, std::move(file), std::move(function), std::move(context));
}

void RootLoggerWrapper::logStatement(std::string_view message, Level level, int line, std::string_view file,
                                     std::string_view function, std::string_view context) {
    // The views are passed on unchanged. Their texts need to stay valid only until this call
    // returns.
    shared()->logStatement(message, level, line, file, function, context);
}

RootLoggerWrapper::Level RootLoggerWrapper::getLogLevel() {
    return shared()->getLogLevel();
}

void RootLoggerWrapper::setLogLevel(Level level) {
    shared()->setLogLevel(level);
}

bool RootLoggerWrapper::getTraceLevel() {
    return shared()->getTraceLevel();
}

void RootLoggerWrapper::setTraceLevel(bool enabled) {
    shared()->setTraceLevel(enabled);
}

void RootLoggerWrapper::setCanLogPii(bool enabled) {
    shared()->setCanLogPii(enabled);
}

void RootLoggerWrapper::registerLogger(std::shared_ptr<ILogger> logger) {
    shared()->registerLogger(std::move(logger));
}

void RootLoggerWrapper::initLogger(std::shared_ptr<ILogger> logger, const std::string& defaultDir) {
    shared()->initLogger(std::move(logger), defaultDir);
}

void RootLoggerWrapper::unregisterLogger(const std::shared_ptr<ILogger>& logger) {
    shared()->unregisterLogger(logger);
}

void RootLoggerWrapper::getLoggerInfo(std::function<void(const std::vector<std::string>&)> callback) {
    shared()->getLoggerInfo(std::move(callback));
}

void RootLoggerWrapper::getLoggingInfo(unsigned long maxEntries, RootLogger::LoggingInfoCallback callback) {
    shared()->getLoggingInfo(maxEntries, std::move(callback));
}

void RootLoggerWrapper::flush() {
    shared()->flush();
}

void RootLoggerWrapper::clear() {
    shared()->clear();
}

void RootLoggerWrapper::prepareExit() {
    shared()->prepareExit();
}

void RootLoggerWrapper::blockListString(std::string text) {
    shared()->blockListString(std::move(text));
}

// This overload masks the text in place against a list the caller supplies. The next overload
// leaves its argument untouched and returns the result.
void RootLoggerWrapper::filterStrings(std::string& text, const std::vector<std::string>& blockList) {
    shared()->filterStrings(text, blockList);
}

std::string RootLoggerWrapper::filterStrings(const std::string& text) {
    return shared()->filterStrings(text);
}

void RootLoggerWrapper::getBlockListItems(std::function<void(const std::vector<std::string>&)> callback) {
    shared()->getBlockListItems(std::move(callback));
}

void RootLoggerWrapper::setRecordLimit(std::size_t limit, OverflowPolicy policy) {
    shared()->setRecordLimit(limit, policy);
}

std::uint64_t RootLoggerWrapper::droppedRecordCount() {
    return shared()->droppedRecordCount();
}

std::string RootLoggerWrapper::getDefaultDir() {
    return shared()->getDefaultDir();
}

void RootLoggerWrapper::setDefaultDir(const std::string& dir) {
    shared()->setDefaultDir(dir);
}

void RootLoggerWrapper::configThreading(std::shared_ptr<IAsyncQueue> queue) {
    shared()->configThreading(std::move(queue));
}

std::shared_ptr<ILogger> RootLoggerWrapper::sharedInstance(std::shared_ptr<IAsyncQueue> queue) {
    // The shared root logger seen as a sink, for feeding its records from another logging hub.
    class Wrapper final : public ILogger {
    public:
        explicit Wrapper(RootLogger* rootLogger) : mRootLogger(rootLogger) {}
        ~Wrapper() override = default;  // the root logger is not owned

        void log(const std::string& /*formattedLine*/, const LogComponents& components) override {
            // The shared logger formats its own line from the completed record.
            mRootLogger->logMessage(mRootLogger->fillMissingLogComponents(components));
        }
        void clear() override { mRootLogger->clear(); }
        // A no-op, so a hub that shuts its sinks down leaves the shared logger running.
        void shutdown() override {}
        void flush() override { mRootLogger->flush(); }
        void getInfo(std::string& /*info*/) override {}  // stays out of logger listings
        void reserved() override {}

    private:
        // A non-owning pointer to the shared logger. The adapter never deletes it.
        RootLogger* mRootLogger;
    };

    // Created on the first call only. On later calls the initialiser is skipped, and the queue
    // passed in is released when the call returns.
    static const std::shared_ptr<ILogger> adapter =
        std::make_shared<Wrapper>(RootLogger::sharedInstance(std::move(queue)));
    // Returns a copy of the shared pointer. The static keeps the adapter alive for the life of the
    // process, whatever callers do with their copies.
    return adapter;
}

}  // namespace tavrin
