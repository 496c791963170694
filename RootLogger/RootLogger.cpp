#include "RootLogger/RootLogger.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <thread>
#include <utility>

#include "AsyncQueue/AsyncQueue.h"
#include "AsyncQueue/internal/ForkGuard.h"
#include "RootLogger/RootLoggerWrapper.h"
#include "RootLogger/internal/BlockList.h"
#include "RootLogger/internal/CompletionLatch.h"
#include "RootLogger/internal/ForkSupport.h"
#include "RootLogger/internal/LevelWords.h"
#include "RootLogger/internal/LineWriter.h"
#include "RootLogger/internal/LoggingStatistics.h"
#include "RootLogger/internal/PostTask.h"
#include "RootLogger/internal/ProcessIdText.h"
#include "RootLogger/internal/RecordLimiter.h"
#include "RootLogger/internal/RecordTask.h"
#include "RootLogger/internal/SelfLogSites.h"
#include "RootLogger/internal/SinkRegistry.h"
#include "RootLogger/internal/TaskGate.h"
#include "RootLogger/internal/TaskNames.h"
#include "RootLogger/internal/UtilityBindings.h"
#include "utilities/ExternalInputHint.h"
#include "utilities/StringUtils.h"
#include "utilities/ThreadUtilities.h"
#include "utilities/TimeUtils.h"

namespace tavrin {

namespace {

using rootlogger_detail::callSiteText;
using rootlogger_detail::kMaskText;
using rootlogger_detail::kUnwrittenContext;
using rootlogger_detail::processIdText;
using rootlogger_detail::taskNames;
namespace self_log = rootlogger_detail::self_log;

// Records from this file have their line feeds replaced by blanks.
constexpr std::string_view kLineFeedFreeFile = "KZR";

constexpr std::size_t kMinimumBlockListLength = 3;
constexpr auto kFlushTimeout = std::chrono::seconds(5);

bool isCallerOnWorker(IAsyncQueue& queue) {
    return queue.getThreadId() == std::this_thread::get_id();
}

}  // namespace

// --- Object, singleton, accessors ---

RootLogger::RootLogger(std::shared_ptr<IAsyncQueue> queue)
    : mBlockList(std::make_unique<rootlogger_detail::BlockList>()),
      mQueue(std::move(queue)),
      mGate(std::make_shared<rootlogger_detail::TaskGate>(this)) {
    if (!mQueue) {
        auto ownQueue = std::make_shared<AsyncQueue>("RootLogger", false);
        mQueue = ownQueue;
        enableForkSupport(ownQueue);
    }
}

RootLogger::~RootLogger() {
    mForkRegistration.reset();
    // First make every task of this logger a no-op (waiting for one that is running), then let the
    // fields go; releasing the queue may drain it, and the drained tasks must not touch them.
    mGate->close();
}

RootLogger* RootLogger::sharedInstance(std::shared_ptr<IAsyncQueue> queue) {
    // Never deleted and no exit-time destructor: usable until the process ends, also from the
    // destructors of other statics.
    static RootLogger* const instance = [&queue] {
        auto* logger = new RootLogger(std::move(queue));
        logger->mIsShared = true;  // before any other thread can see it
        return logger;
    }();
    return instance;
}

void RootLogger::configThreading(std::shared_ptr<IAsyncQueue> queue) {
    if (!queue) {
        return;  // a logger without a queue could do nothing; keep the one we have
    }
    mQueue = std::move(queue);
}

RootLogger::Level RootLogger::getLogLevel() {
    return mLogLevel.load();
}

bool RootLogger::getTraceLevel() {
    return mTraceLevel.load();
}

bool RootLogger::shouldLog(Level level) {
    if (level == RootLoggerLevel::Trace) {
        if (!mTraceLevel.load()) {
            return false;
        }
    } else if (level == RootLoggerLevel::Private) {
        if (!mCanLogPii.load()) {
            return false;
        }
    }
    if (level >= mLogLevel.load()) {
        return true;
    }
    return mTraceLevel.load();
}

std::size_t RootLogger::getLoggerCount() const {
    return mLoggerCount.load();
}

void RootLogger::setLogLocalTime() {
    mLogLocalTime.exchange(true);
}

std::string RootLogger::getDefaultDir() const {
    return mDefaultDir;
}

void RootLogger::setDefaultDir(const std::string& dir) {
    mDefaultDir = dir;
}

std::string RootLogger::toString(Level level) {
    return RootLoggerLevel::toString(level);
}

RootLogger::Level RootLogger::toLevel(const std::string& text) {
    return RootLoggerLevel::toLevel(text);
}

// --- Posting ---

template <typename Body>
bool RootLogger::post(const std::string& name, QueuePosition position, Body&& body) {
    TaskFunction task;
    task = [gate = mGate, body = std::forward<Body>(body)]() mutable { gate->run(body); };
    return rootlogger_detail::enqueueTaken(*mQueue, name, task, position);
}

// --- Message pipeline ---

// NOLINTBEGIN(performance-unnecessary-value-param): the by-value parameters are the published
// interface, and a caller that moves its strings in pays no copy.
void RootLogger::logMessage(std::string message, Level level, int line, std::string file, std::string function,
                            std::string context) {
    logStatement(message, level, line, file, function, context);
}
// NOLINTEND(performance-unnecessary-value-param)

void RootLogger::logStatement(std::string_view message, Level level, int line, std::string_view file,
                              std::string_view function, std::string_view context) {
    if (!shouldLog(level) || !mInitialized.load()) {
        return;
    }
    // The same record that prepareLogComponents builds, packed straight into its task: building
    // the LogComponents strings first would only allocate them to copy them again.
    // What the utility library throws reaches the caller; only posting swallows.
    const rootlogger_detail::StatementUtilityTexts utility(mLogLocalTime.load(), file);
    // In the order of rootlogger_detail::kRecordTextFields.
    const rootlogger_detail::RecordTask::Texts texts = {utility.time(),
                                                        rootlogger_detail::levelWord(level),
                                                        utility.threadId(),
                                                        processIdText(),
                                                        utility.hintId(),
                                                        utility.fileName(),
                                                        function,
                                                        message,
                                                        context};
    postRecord(texts, line, level);
}

void RootLogger::logMessage(LogComponents components) {
    const Level level = toLevel(components.mLevel);
    if (!shouldLog(level) || !mInitialized.load()) {
        return;
    }
    doLog(std::move(components), level);
}

// NOLINTNEXTLINE(performance-unnecessary-value-param): `file` by value is the published interface.
LogComponents RootLogger::prepareLogComponents(std::string message, Level level, int line, std::string file,
                                               std::string function, std::string context) {
    LogComponents components;
    components.mTime = mLogLocalTime.load() ? TimeUtils::getCurrentLocalTime() : TimeUtils::getCurrentTime();
    components.mLevel = toString(level);
    components.mThreadId = ThreadUtilities::getThreadIdHexString();
    components.mProcessId = processIdText();
    components.mExternalInputHintId = external_input::hint::getExternalInputHintId();
    components.mFileName = StringUtils::filenameFromPath(file);
    components.mFunctionName = std::move(function);
    components.mMessage = std::move(message);
    components.mLogContext = std::move(context);
    components.mLine = line;
    return components;
}

LogComponents RootLogger::fillMissingLogComponents(const LogComponents& components) {
    LogComponents completed = components;
    if (completed.mTime.empty()) {
        completed.mTime = mLogLocalTime.load() ? TimeUtils::getCurrentLocalTime() : TimeUtils::getCurrentTime();
    }
    if (completed.mThreadId.empty()) {
        completed.mThreadId = ThreadUtilities::getThreadIdHexString();
    }
    if (completed.mExternalInputHintId.empty()) {
        completed.mExternalInputHintId = external_input::hint::getExternalInputHintId();
    }
    if (!completed.mFileName.empty()) {
        const std::size_t separator = completed.mFileName.find_last_of("/\\");
        if (separator != std::string::npos) {
            completed.mFileName.erase(0, separator + 1);
        }
    }
    return completed;
}

// NOLINTNEXTLINE(performance-unnecessary-value-param): by value is the published interface.
void RootLogger::doLog(LogComponents components, Level level) {
    rootlogger_detail::RecordTask::Texts texts;
    rootlogger_detail::RecordTask::textsOf(components, texts);
    postRecord(texts, components.mLine, level);
}

void RootLogger::postRecord(const rootlogger_detail::RecordTask::Texts& texts, int line, Level level) {
    using Admission = rootlogger_detail::RecordLimiter::Admission;
    rootlogger_detail::RecordLimiter& limiter = mGate->limiter();
    const Admission admission = limiter.admit(*mQueue);
    if (admission == Admission::Dropped) {
        return;
    }
    const bool counted = admission == Admission::Admitted;
    std::unique_ptr<rootlogger_detail::RecordTask> record;
    try {
        record = rootlogger_detail::RecordTask::create(
            *mGate, mIsShared ? std::shared_ptr<rootlogger_detail::TaskGate>() : mGate, texts, line, level, counted);
    } catch (...) {
        // A statement never fails its caller: the record is lost.
        if (counted) {
            limiter.release();
        }
        return;
    }
    try {
        TaskFunction task(std::move(record));
        mQueue->enqueueTask(taskNames().doLog, std::move(task), QueuePosition::Back, 0);
    } catch (...) {
        // As above; the record's task gave its place back when it was destroyed.
    }
}

void RootLogger::runRecordTask(const rootlogger_detail::RecordTask& task) {
    task.unpackInto(mRecordBuffer);
    recordTask(mRecordBuffer, task.level());
}

// NOLINTNEXTLINE(readability-convert-member-functions-to-static): a member of the published interface.
std::string RootLogger::getContextString(std::string context) {
    if (context == kUnwrittenContext) {
        return std::string();
    }
    return context;
}

void RootLogger::maskBlockListed(std::string& text) {
    mBlockList->mask(text);
}

void RootLogger::recordTask(LogComponents& components, Level level) {
    maskBlockListed(components.mMessage);
    if (std::string_view(components.mFileName) == kLineFeedFreeFile &&
        components.mMessage.find('\n') != std::string::npos) {
        std::replace(components.mMessage.begin(), components.mMessage.end(), '\n', ' ');
        // The blanks can join pieces into a blocklisted string ("john\nsmith"); the entries that
        // hold a line feed themselves were masked above.
        maskBlockListed(components.mMessage);
    }

    // Into a buffer that lives as long as the logger.
    std::string& line = mLineBuffer;
    rootlogger_detail::writeLine(line, components);

    // By index: a sink may end the logger (prepareExit) from inside log, which empties the list.
    for (std::size_t i = 0; i < mLoggers.size(); ++i) {
        mLoggers[i]->log(line, components);
    }

    if (level == RootLoggerLevel::Trace || level == RootLoggerLevel::Private) {
        return;
    }
    countRecord(components, line.size());
}

void RootLogger::countRecord(const LogComponents& components, std::size_t lineLength) {
    // Records tend to come in runs from one statement; the last one's entries are remembered so
    // that a run costs no key building and no map search.
    if (!mLastCount.valid || mLastCount.line != components.mLine || mLastCount.fileName != components.mFileName) {
        rootlogger_detail::writePositionKey(mKeyBuffer, components.mFileName, components.mLine);
        mLastCount.lineEntry = mLineCounts.try_emplace(mKeyBuffer, 0).first;
        mLastCount.fileEntry = mFileCounts.try_emplace(components.mFileName, 0).first;
        mLastCount.fileName = components.mFileName;
        mLastCount.line = components.mLine;
        mLastCount.valid = true;
    }
    rootlogger_detail::incrementSaturating(mLastCount.lineEntry->second);
    rootlogger_detail::incrementSaturating(mLastCount.fileEntry->second);
    ++mMessageCount;
    mByteCount += lineLength;
}

// --- Registry ---

void RootLogger::registerLogger(std::shared_ptr<ILogger> logger) {
    if (!logger) {
        return;
    }
    post(taskNames().registerLogger, QueuePosition::Back,
         [logger = std::move(logger)](RootLogger& self) mutable { self.registerTask(logger); });
}

void RootLogger::registerTask(std::shared_ptr<ILogger>& logger) {
    mInitialized.exchange(true);
    if (rootlogger_detail::addSink(mLoggers, logger)) {
        ++mLoggerCount;
    }
}

void RootLogger::initLogger(std::shared_ptr<ILogger> logger, const std::string& defaultDir) {
    registerLogger(std::move(logger));
    if (&defaultDir != &mDefaultDir) {
        mDefaultDir = defaultDir;
    }
}

void RootLogger::unregisterLogger(const std::shared_ptr<ILogger>& logger) {
    post(taskNames().unregisterLogger, QueuePosition::Back,
         [logger](RootLogger& self) { self.unregisterTask(logger); });
}

void RootLogger::unregisterTask(const std::shared_ptr<ILogger>& logger) {
    if (rootlogger_detail::removeSink(mLoggers, logger)) {
        --mLoggerCount;
        return;
    }
    logMessage("Logger not found in unregisterLogger ", RootLoggerLevel::Error, self_log::kUnregisterNotFoundLine,
               self_log::kRootLoggerPlainFile, std::string(), std::string());
}

void RootLogger::getLoggerInfo(std::function<void(const std::vector<std::string>&)> callback) {
    post(taskNames().getLoggerInfo, QueuePosition::Back,
         [callback = std::move(callback)](RootLogger& self) { callback(rootlogger_detail::sinkInfos(self.mLoggers)); });
}

// --- Statistics ---

void RootLogger::getLoggingInfo(unsigned long maxEntries, LoggingInfoCallback callback) {
    post(taskNames().getLoggingInfo, QueuePosition::Back,
         [maxEntries, callback = std::move(callback)](RootLogger& self) {
             auto positions = rootlogger_detail::busiestFirst(self.mLineCounts, maxEntries);
             auto files = rootlogger_detail::busiestFirst(self.mFileCounts, maxEntries);
             callback(std::move(positions), std::move(files), static_cast<unsigned long>(self.mMessageCount),
                      static_cast<unsigned long>(self.mByteCount));
         });
}

// --- Flush, clear, shutdown ---

void RootLogger::flush() {
    if (isCallerOnWorker(*mQueue)) {
        // Posting and waiting here would wait for a task that can only run after the current one.
        flushImpl();
        return;
    }
    struct Nothing {};
    auto latch = std::make_shared<rootlogger_detail::CompletionLatch<Nothing>>();
    // Releases the caller however the task ends: done, ended by a sink's exception (which the
    // queue still reports), or dropped unrun. Declared before the lock, so that a task that stays
    // with us is destroyed only after the lock is released.
    struct Release {
        explicit Release(std::shared_ptr<rootlogger_detail::CompletionLatch<Nothing>> flushLatch)
            : latch(std::move(flushLatch)) {}
        Release(const Release&) = delete;
        Release& operator=(const Release&) = delete;
        ~Release() { latch->release(); }
        std::shared_ptr<rootlogger_detail::CompletionLatch<Nothing>> latch;
    };
    TaskFunction task;
    task = [gate = mGate, release = std::make_shared<Release>(latch)]() mutable {
        const std::shared_ptr<Release> done = std::move(release);
        gate->run([](RootLogger& self) { self.flushImpl(); });
    };
    auto lock = latch->lock();  // held before posting: the release cannot be missed
    if (!rootlogger_detail::enqueueTaken(*mQueue, taskNames().flush, task, QueuePosition::Back)) {
        return;  // refused by a stopping or stopped queue: nothing will run it
    }
    latch->waitFor(lock, kFlushTimeout);
}

void RootLogger::flushImpl() {
    for (std::size_t i = 0; i < mLoggers.size(); ++i) {
        mLoggers[i]->flush();
    }
}

void RootLogger::clear() {
    // Entries blocklisted by later calls stay, even when their tasks (posted at the front) run
    // before this one.
    const std::uint64_t stamp = ++mBlockListClock;
    post(taskNames().clear, QueuePosition::Back, [stamp](RootLogger& self) {
        self.mBlockList->clearBefore(stamp);
        self.mLastCount.valid = false;  // its map entries are about to go
        self.mLineCounts.clear();
        self.mFileCounts.clear();
        self.mMessageCount = 0;
        self.mByteCount = 0;
        for (std::size_t i = 0; i < self.mLoggers.size(); ++i) {
            self.mLoggers[i]->clear();
        }
    });
}

void RootLogger::prepareExit() {
    if (mInitialized.load()) {
        // Statements waiting for room under the record limit stop waiting (their records are
        // dropped and counted) rather than hold their threads, or this one, through the shutdown.
        mGate->limiter().close();
    }
    {
        // Past the limit if need be: the last word is not dropped, and waiting for room here
        // would make the shutdown wait for the sinks twice.
        rootlogger_detail::RecordLimiter::ExemptScope exempt;
        logMessage("Exiting. Shutting down logger", RootLoggerLevel::Info, self_log::kExitingLine,
                   self_log::kRootLoggerPlainFile, std::string(), std::string());
    }
    if (!mInitialized.load()) {
        return;
    }
    // Called from inside a sink (a task of ours on this thread), the sink that called is still
    // running: its reference is kept until the logger goes rather than released under it.
    const auto shutDownSinks = [](RootLogger& self, bool insideOwnTask) {
        rootlogger_detail::shutDownSinks(self.mLoggers, insideOwnTask ? &self.mRetiredLoggers : nullptr);
    };
    if (isCallerOnWorker(*mQueue)) {
        // From a sink or a callback on the worker, which cannot wait for itself: the sinks are
        // shut down by the worker's last task instead, so that the record being delivered still
        // reaches every sink and the tasks already queued run first. The stopped queue refuses
        // whatever is posted after this.
        const bool posted = post(taskNames().prepareExit, QueuePosition::Back,
                                 [shutDownSinks](RootLogger& self) { shutDownSinks(self, false); });
        mQueue->stop();
        if (posted) {
            return;
        }
    } else {
        // Joins the worker after it has run every queued task, so the records above reach the
        // sinks before their shutdown().
        mQueue->stop();
    }
    // Through the gate: if the queue was already stopping (a host's queue), its worker may still
    // be draining our tasks, and the sinks belong to whichever runs.
    const bool insideOwnTask = mGate->isHeldByThisThread();
    mGate->run([&shutDownSinks, insideOwnTask](RootLogger& self) { shutDownSinks(self, insideOwnTask); });
}

void RootLogger::stop() {
    if (mInitialized.load()) {
        mGate->limiter().close();
        mQueue->stop();
    }
}

// --- Run-time switches ---

void RootLogger::setLogLevel(Level level) {
    if (level == RootLoggerLevel::Unknown) {
        return;
    }
    // Judged by the settings before the change.
    if (RootLoggerWrapper::shouldLog(RootLoggerLevel::Info)) {
        RootLoggerWrapper::logMessage("Setting Log level to " + toString(level), RootLoggerLevel::Info,
                                      self_log::kSetLogLevelLine, callSiteText(self_log::kRootLoggerFile),
                                      "setLogLevel", std::string());
    }
    mLogLevel.exchange(level);
}

void RootLogger::setTraceLevel(bool enabled) {
    if (enabled && RootLoggerWrapper::shouldLog(RootLoggerLevel::Debug)) {
        RootLoggerWrapper::logMessage("Trace level log enabled", RootLoggerLevel::Debug, self_log::kSetTraceLevelLine,
                                      callSiteText(self_log::kRootLoggerFile), "setTraceLevel", std::string());
    }
    mTraceLevel.exchange(enabled);
}

void RootLogger::setCanLogPii(bool enabled) {
    if (enabled && RootLoggerWrapper::shouldLog(RootLoggerLevel::Debug)) {
        RootLoggerWrapper::logMessage("PRIVATE LOGGING ENABLED. This build may record private info in the log file",
                                      RootLoggerLevel::Debug, self_log::kSetCanLogPiiLine,
                                      callSiteText(self_log::kRootLoggerFile), "setCanLogPii", std::string());
    }
    mCanLogPii.exchange(enabled);
}

// --- Privacy blocklist ---

void RootLogger::blockListString(std::string text) {
    if (text.size() < kMinimumBlockListLength) {
        // The length only: the text itself is what must never reach a log.
        logMessage("Attempting to add a string below minimum length to blocklist! Length: " +
                       std::to_string(text.size()),
                   RootLoggerLevel::Debug, self_log::kBlockListTooShortLine, callSiteText(self_log::kRootLoggerFile),
                   std::string(), std::string());
        return;
    }
    // At the front, so that records already queued are masked with it too.
    const std::uint64_t stamp = ++mBlockListClock;
    post(taskNames().blockListString, QueuePosition::Front,
         [text = std::move(text), stamp](RootLogger& self) mutable { self.addToBlockList(text, stamp); });
}

void RootLogger::addToBlockList(std::string& text, std::uint64_t stamp) {
    const std::size_t length = text.size();
    if (!mBlockList->add(std::move(text), stamp)) {
        return;
    }
    logMessage("Adding blocklisted string of length: " + std::to_string(length), RootLoggerLevel::Debug,
               self_log::kBlockListAddedLine, callSiteText(self_log::kRootLoggerFile), std::string(), std::string());
}

// NOLINTNEXTLINE(readability-convert-member-functions-to-static): a member of the published interface.
void RootLogger::filterStrings(std::string& text, const std::vector<std::string>& blockList) {
    // Every occurrence of each entry, in list order, is replaced by the mask; the search for an
    // entry goes on after each mask.
    rootlogger_detail::BlockListMatcher::applyOnce(text, blockList);
}

std::string RootLogger::filterStrings(const std::string& text) {
    if (isCallerOnWorker(*mQueue)) {
        std::string result = text;
        maskBlockListed(result);
        return result;
    }
    auto latch = std::make_shared<rootlogger_detail::CompletionLatch<std::string>>();
    const bool taken = post(taskNames().filterStrings, QueuePosition::Back, [latch, text](RootLogger& self) {
        std::string filtered = text;
        self.maskBlockListed(filtered);
        latch->complete(std::move(filtered));
    });
    if (taken) {
        auto lock = latch->lock();
        if (latch->waitFor(lock, kFlushTimeout)) {
            return std::move(latch->result());
        }
    }
    // The queue refused the request or did not run it in time (stopping, suspended, held), so the
    // blocklist cannot be consulted: hide the whole text rather than risk handing a blocked string
    // back in the clear.
    return text.empty() ? std::string() : std::string(kMaskText);
}

void RootLogger::getBlockListItems(std::function<void(const std::vector<std::string>&)> callback) {
    post(taskNames().getBlockListItems, QueuePosition::Back,
         [callback = std::move(callback)](RootLogger& self) { callback(self.mBlockList->entries()); });
}

// --- Bounded memory ---

void RootLogger::setRecordLimit(std::size_t limit, OverflowPolicy policy) {
    mGate->limiter().setLimit(limit, policy);
}

std::uint64_t RootLogger::droppedRecordCount() const {
    return mGate->limiter().droppedCount();
}

void RootLogger::reportDroppedRecords() {
    const std::uint64_t dropped = mGate->limiter().takeUnreported();
    if (dropped == 0) {
        return;
    }
    // Past the limit if need be: one record more is better than a drop that goes unreported.
    rootlogger_detail::RecordLimiter::ExemptScope exempt;
    logMessage("Dropped " + std::to_string(dropped) + " log records: the record limit was reached",
               RootLoggerLevel::Warn, self_log::kDroppedRecordsLine, callSiteText(self_log::kRootLoggerFile),
               "setRecordLimit", std::string());
}

// --- Fork ---

void RootLogger::enableForkSupport(const std::shared_ptr<AsyncQueue>& ownQueue) {
    mForkRegistration = rootlogger_detail::registerForkSupport(*mGate, ownQueue, mQueue);
}

}  // namespace tavrin
