#include "RootLogger/RootLogger.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <cstdint>
#include <iterator>
#include <new>
#include <stdexcept>
#include <thread>
#include <utility>

#include "AsyncQueue/AsyncQueue.h"
#include "AsyncQueue/internal/ForkGuard.h"
#include "RootLogger/RootLoggerWrapper.h"
#include "RootLogger/internal/BlockList.h"
#include "RootLogger/internal/CallSiteText.h"
#include "RootLogger/internal/CopyBytes.h"
#include "RootLogger/internal/RecordBlockPool.h"
#include "RootLogger/internal/RecordLimiter.h"
#include "RootLogger/internal/UtilityBindings.h"
#include "utilities/ExternalInputHint.h"
#include "utilities/StringUtils.h"
#include "utilities/ThreadUtilities.h"
#include "utilities/TimeUtils.h"

namespace tavrin {

namespace rootlogger_detail {

// Lets a logger's tasks run only while the logger is alive. Every task holds the gate and runs its
// body through it; the destructor closes it, waiting for a task that is running, so a task that
// runs later (the queue drains after the logger is gone, or is shared with the host) does nothing.
// Holding the gate while a body runs also keeps the bodies of one logger from running at once
// when configThreading leaves a shared queue still working on old tasks.
class TaskGate {
public:
    explicit TaskGate(RootLogger* owner) : mOwner(owner) {}

    template <typename Body>
    void run(Body&& body) {
        if (tHeld == this) {
            // Already inside one of this logger's bodies on this thread (prepareExit from a sink).
            if (mOwner != nullptr) {
                body(*mOwner);
            }
            return;
        }
        // Once the logger's destructor has begun no further body starts, even if this thread wins
        // the mutex again before the waiting destructor does.
        if (mClosing.load()) {
            return;
        }
        std::lock_guard<std::mutex> lock(mMutex);
        if (mOwner == nullptr) {
            return;
        }
        HeldScope held(this);
        body(*mOwner);
    }

    // True inside one of this logger's task bodies on the calling thread.
    bool isHeldByThisThread() const { return tHeld == this; }

    // The logger's record limit. It lives here because an admitted record gives its place back
    // when its task is destroyed, which may be after the logger is gone.
    RecordLimiter& limiter() { return mLimiter; }

    // Fork support: waits (a bounded time) for a body that is running to end and keeps others
    // from starting, so that the child gets the sinks between two calls rather than inside one.
    // Returns whether it took the gate; false also when this thread is inside a body (a sink that
    // forks), which then carries on in the child.
    bool lockForFork() {
        if (tHeld == this) {
            return false;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!mMutex.try_lock()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;  // a sink that takes this long is left to its own devices
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    void unlockAfterFork(bool locked, bool inChild) {
        if (locked) {
            mMutex.unlock();
        } else if (inChild && tHeld != this) {
            // Held at the fork by the parent's worker, which does not exist here.
            new (&mMutex) std::mutex();
        }
    }

    void close() {
        mClosing.store(true);
        if (tHeld == this) {
            mOwner = nullptr;
            return;
        }
        std::lock_guard<std::mutex> lock(mMutex);
        mOwner = nullptr;
    }

private:
    class HeldScope {
    public:
        explicit HeldScope(const TaskGate* gate) : mPrevious(tHeld) { tHeld = gate; }
        ~HeldScope() { tHeld = mPrevious; }
        HeldScope(const HeldScope&) = delete;
        HeldScope& operator=(const HeldScope&) = delete;

    private:
        const TaskGate* mPrevious;
    };

    std::mutex mMutex;
    RootLogger* mOwner;  // guarded by mMutex; null once the logger is being destroyed
    std::atomic<bool> mClosing{false};
    RecordLimiter mLimiter;
    static thread_local const TaskGate* tHeld;
};

thread_local const TaskGate* TaskGate::tHeld = nullptr;

// One queued record: the task object and every text of the record in a single block (recycled
// between the worker and statement threads), so that a record costs one block and, while it waits
// in the queue, little more memory than its texts.
class RecordTask final : public taskfunction_detail::Callable {
public:
    static constexpr std::size_t kTextCount = 9;
    // The record's texts in the order of LogComponents' fields: time, level, thread id, process id,
    // hint id, file name, function, message, context.
    using Texts = std::string_view[kTextCount];

    // `keepAlive` owns `gate` for loggers that can be destroyed while their tasks wait; it is empty
    // for the shared logger, which is never destroyed, sparing every record a reference count
    // that both threads would write.
    // `counted`: admitted under the record limit, so the record gives its place back when destroyed.
    static std::unique_ptr<RecordTask> create(TaskGate& gate, std::shared_ptr<TaskGate> keepAlive, const Texts& texts,
                                              int line, RootLoggerLevel::Level level, bool counted) {
        // Unrolled: this runs on every statement's thread.
        const std::size_t total = totalSize(texts, std::make_index_sequence<kTextCount>());
        return std::unique_ptr<RecordTask>(new (TextBytes{total})
                                               RecordTask(gate, std::move(keepAlive), texts, line, level, counted));
    }

    ~RecordTask() override {
        if (mCounted) {
            mGate.limiter().release();
        }
    }

    void invoke() override {
        mGate.run([this](RootLogger& logger) {
            logger.runRecordTask(*this);
            if (mGate.limiter().hasUnreported()) {
                logger.reportDroppedRecords();
            }
        });
    }

    void unpackInto(LogComponents& record) const {
        std::string* const fields[kTextCount] = {
            &record.mTime,     &record.mLevel,        &record.mThreadId,
            &record.mProcessId, &record.mExternalInputHintId, &record.mFileName,
            &record.mFunctionName, &record.mMessage,  &record.mLogContext};
        unpack(fields, std::make_index_sequence<kTextCount>());
        record.mLine = mLine;
    }

    RootLoggerLevel::Level level() const { return mLevel; }

    // The texts live right behind the object, in the same allocation, which comes from the record
    // block pool. The allocation's size is kept just in front of the object, where the class's
    // operator delete (which is told only the object's own size) finds it.
    struct TextBytes {
        std::size_t count;
    };
    static void* operator new(std::size_t size, TextBytes extra) {
        const std::size_t total = kSizeHeader + size + extra.count;
        auto* memory = static_cast<char*>(RecordBlockPool::allocate(total));
        *reinterpret_cast<std::size_t*>(memory) = total;
        return memory + kSizeHeader;
    }
    static void operator delete(void* object, TextBytes) { release(object); }
    static void operator delete(void* object) { release(object); }

private:
    RecordTask(TaskGate& gate, std::shared_ptr<TaskGate> keepAlive, const Texts& texts, int line,
               RootLoggerLevel::Level level, bool counted)
        : mGate(gate), mKeepAlive(std::move(keepAlive)), mLevel(level), mLine(line), mCounted(counted) {
        pack(texts, std::make_index_sequence<kTextCount>());
    }

    // The sum of the texts' sizes; throws when one is too long for its 32-bit length.
    template <std::size_t... Index>
    static std::size_t totalSize(const Texts& texts, std::index_sequence<Index...>) {
        if (((texts[Index].size() > UINT32_MAX) || ...)) {
            throw std::length_error("log record text too long");
        }
        return (texts[Index].size() + ...);
    }

    // Unrolled: this runs for every record on the worker.
    template <std::size_t... Index>
    void unpack(std::string* const (&fields)[kTextCount], std::index_sequence<Index...>) const {
        const char* text = storage();
        ((unpackField(*fields[Index], text, mLengths[Index]), text += mLengths[Index]), ...);
    }

    static void unpackField(std::string& field, const char* text, std::size_t length) {
        // Most fields keep their length from one record to the next (process, thread, file,
        // function, level, often time and message too): those are overwritten in place, which
        // costs no more than comparing them would; the others are assigned, reusing capacity.
        if (field.size() == length) {
            copyBytes(field.data(), text, length);
        } else {
            field.assign(text, length);
        }
    }

    template <std::size_t... Index>
    void pack(const Texts& texts, std::index_sequence<Index...>) {
        char* out = storage();
        ((mLengths[Index] = static_cast<std::uint32_t>(texts[Index].size()),
          copyBytes(out, texts[Index].data(), texts[Index].size()), out += texts[Index].size()),
         ...);
    }

    static constexpr std::size_t kSizeHeader = alignof(std::max_align_t);

    static void release(void* object) noexcept {
        char* memory = static_cast<char*>(object) - kSizeHeader;
        RecordBlockPool::release(memory, *reinterpret_cast<const std::size_t*>(memory));
    }

    char* storage() { return reinterpret_cast<char*>(this + 1); }
    const char* storage() const { return reinterpret_cast<const char*>(this + 1); }

    TaskGate& mGate;
    std::shared_ptr<TaskGate> mKeepAlive;
    RootLoggerLevel::Level mLevel;
    int mLine;
    bool mCounted;
    std::uint32_t mLengths[kTextCount];
};

}  // namespace rootlogger_detail

namespace {

using rootlogger_detail::callSiteText;
using rootlogger_detail::scrambleCallSiteText;

// The file text of the root logger's own statements.
constexpr auto kRootLoggerFileText = scrambleCallSiteText<15>("RootLogger.cpp");

// Records from this file have their line feeds replaced by blanks.
constexpr std::string_view kLineFeedFreeFile = "KZR";
// This context contributes nothing to the formatted line.
constexpr std::string_view kUnwrittenContext = "AppLifeCycle #";

constexpr char kMask[] = "********";
constexpr std::size_t kMaskLength = sizeof kMask - 1;
constexpr std::size_t kMinimumBlockListLength = 3;
constexpr auto kFlushTimeout = std::chrono::seconds(5);

// Task names, never destroyed: statements may be made while other statics are torn down at exit.
struct TaskNames {
    std::string doLog{"doLog"};
    std::string registerLogger{"registerLogger"};
    std::string unregisterLogger{"unregisterLogger"};
    std::string getLoggerInfo{"getLoggerInfo"};
    std::string getLoggingInfo{"getLoggingInfo"};
    std::string getBlockListItems{"getBlockListItems"};
    std::string blockListString{"blockListString"};
    std::string filterStrings{"filterStrings"};
    std::string flush{"flush"};
    std::string clear{"clear"};
    std::string prepareExit{"prepareExit"};
};

const TaskNames& taskNames() {
    static const TaskNames* const names = new TaskNames;
    return *names;
}

std::string_view levelText(RootLoggerLevel::Level level) {
    static const char* const kTexts[] = {"Unknown", "Trace", "Debug", "Info", "Warn", "Error", "Private", "Test"};
    const int value = static_cast<int>(level);
    return value >= 0 && value < 8 ? kTexts[value] : kTexts[0];
}

// Written again in a forked child (by the only thread there), read-only otherwise.
std::string& processIdStorage() {
    static std::string* const text = new std::string(std::to_string(getpid()));
    return *text;
}

const std::string& processIdText() {
    return processIdStorage();
}

// The formatted line: time, " <", level, "> [", process id, ":", thread id, "][", hint id, "]",
// file, ":", line, " ", function, ":", context, ":", message.
constexpr std::string_view kLineSeparators[] = {" <", "> [", ":", "][", "]", ":", " ", ":", ":"};

constexpr std::size_t separatorsLength() {
    std::size_t total = 0;
    for (const std::string_view separator : kLineSeparators) {
        total += separator.size();
    }
    return total;
}
constexpr std::size_t kLineSeparatorsLength = separatorsLength();

char* put(char* out, std::string_view text) {
    rootlogger_detail::copyBytes(out, text.data(), text.size());
    return out + text.size();
}

// Constant-size copies, which the compiler inlines.
template <std::size_t Index>
char* putSeparator(char* out) {
    constexpr std::string_view separator = kLineSeparators[Index];
    std::memcpy(out, separator.data(), separator.size());
    return out + separator.size();
}

using LinePieces = std::string_view[std::size(kLineSeparators) + 1];

// Each piece followed by its separator, the last piece (the message) by none.
template <std::size_t... Index>
void writeLine(char* out, const LinePieces& pieces, std::index_sequence<Index...>) {
    ((out = putSeparator<Index>(put(out, pieces[Index]))), ...);
    put(out, pieces[sizeof...(Index)]);
}

template <std::size_t... Index>
std::size_t linePiecesSize(const LinePieces& pieces, std::index_sequence<Index...>) {
    return (pieces[Index].size() + ...);
}

void appendInt(std::string& out, int value) {
    char digits[16];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
}

// The counts are 32-bit: they stop at the largest value rather than overflow.
void incrementSaturating(int& count) {
    if (count < INT_MAX) {
        ++count;
    }
}

std::vector<std::pair<std::string, int>> busiestFirst(const std::map<std::string, int>& counts,
                                                      unsigned long maxEntries) {
    std::vector<std::pair<std::string, int>> entries;
    entries.reserve(counts.size());
    entries.assign(counts.begin(), counts.end());
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    if (maxEntries < entries.size()) {
        entries.resize(maxEntries);
    }
    return entries;
}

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
    mQueue->enqueueTask(name, std::move(task), position, 0);
    // A refusing queue leaves the task with us.
    return !task;
}

// --- Message pipeline ---

void RootLogger::logMessage(std::string message, Level level, int line, std::string file, std::string function,
                            std::string context) {
    logStatement(message, level, line, file, function, context);
}

void RootLogger::logStatement(std::string_view message, Level level, int line, std::string_view file,
                              std::string_view function, std::string_view context) {
    if (!shouldLog(level) || !mInitialized.load()) {
        return;
    }
    // The same record that prepareLogComponents builds, packed straight into its task: building
    // the LogComponents strings first would only allocate them to copy them again.
    // What the utility library throws reaches the caller; only posting swallows.
    const rootlogger_detail::StatementUtilityTexts utility(mLogLocalTime.load(), file);
    const rootlogger_detail::RecordTask::Texts texts = {utility.time(),
                                                        levelText(level),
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

void RootLogger::doLog(LogComponents components, Level level) {
    const rootlogger_detail::RecordTask::Texts texts = {
        components.mTime,     components.mLevel,        components.mThreadId,
        components.mProcessId, components.mExternalInputHintId, components.mFileName,
        components.mFunctionName, components.mMessage,  components.mLogContext};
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

    // The line is written in one pass into a buffer that lives as long as the logger, so a record
    // costs no allocation for it once the buffer has grown to the longest line.
    char lineNumber[16];
    const std::size_t lineNumberLength =
        static_cast<std::size_t>(std::to_chars(lineNumber, lineNumber + sizeof lineNumber, components.mLine).ptr -
                                 lineNumber);
    // getContextString, without the copy.
    // (An empty view into the string, not a default one: memcpy must never see a null source.)
    const std::string_view context(components.mLogContext.data(), std::string_view(components.mLogContext) ==
                                                                           kUnwrittenContext
                                                                       ? 0
                                                                       : components.mLogContext.size());
    // In line order; a separator follows every piece but the message.
    const LinePieces pieces = {components.mTime,         components.mLevel,
                               components.mProcessId,    components.mThreadId,
                               components.mExternalInputHintId, components.mFileName,
                               std::string_view(lineNumber, lineNumberLength), components.mFunctionName,
                               context,                  components.mMessage};
    const std::size_t length =
        kLineSeparatorsLength + linePiecesSize(pieces, std::make_index_sequence<std::size(pieces)>());
    std::string& line = mLineBuffer;
    line.resize(length);
    writeLine(line.data(), pieces, std::make_index_sequence<std::size(kLineSeparators)>());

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
        mKeyBuffer.assign(components.mFileName);
        mKeyBuffer += ": ";
        appendInt(mKeyBuffer, components.mLine);
        mLastCount.lineEntry = mLineCounts.try_emplace(mKeyBuffer, 0).first;
        mLastCount.fileEntry = mFileCounts.try_emplace(components.mFileName, 0).first;
        mLastCount.fileName = components.mFileName;
        mLastCount.line = components.mLine;
        mLastCount.valid = true;
    }
    incrementSaturating(mLastCount.lineEntry->second);
    incrementSaturating(mLastCount.fileEntry->second);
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
    const auto found = std::find_if(mLoggers.begin(), mLoggers.end(),
                                    [&logger](const auto& sink) { return sink.get() == logger.get(); });
    if (found != mLoggers.end()) {
        return;
    }
    ++mLoggerCount;
    mLoggers.push_back(std::move(logger));
}

void RootLogger::initLogger(std::shared_ptr<ILogger> logger, const std::string& defaultDir) {
    registerLogger(logger);
    if (&defaultDir != &mDefaultDir) {
        mDefaultDir = defaultDir;
    }
}

void RootLogger::unregisterLogger(const std::shared_ptr<ILogger>& logger) {
    post(taskNames().unregisterLogger, QueuePosition::Back,
         [logger](RootLogger& self) { self.unregisterTask(logger); });
}

void RootLogger::unregisterTask(const std::shared_ptr<ILogger>& logger) {
    const auto found = std::find_if(mLoggers.begin(), mLoggers.end(),
                                    [&logger](const auto& sink) { return sink.get() == logger.get(); });
    if (found == mLoggers.end()) {
        logMessage("Logger not found in unregisterLogger ", RootLoggerLevel::Error, 0, "RootLogger", std::string(),
                   std::string());
        return;
    }
    (*found)->shutdown();
    --mLoggerCount;
    mLoggers.erase(found);
}

void RootLogger::getLoggerInfo(std::function<void(const std::vector<std::string>&)> callback) {
    post(taskNames().getLoggerInfo, QueuePosition::Back, [callback = std::move(callback)](RootLogger& self) {
        std::vector<std::string> infos;
        for (std::size_t i = 0; i < self.mLoggers.size(); ++i) {
            std::string info;
            self.mLoggers[i]->getInfo(info);
            if (!info.empty()) {
                infos.push_back(std::move(info));
            }
        }
        callback(infos);
    });
}

// --- Statistics ---

void RootLogger::getLoggingInfo(unsigned long maxEntries, LoggingInfoCallback callback) {
    post(taskNames().getLoggingInfo, QueuePosition::Back,
         [maxEntries, callback = std::move(callback)](RootLogger& self) {
             auto positions = busiestFirst(self.mLineCounts, maxEntries);
             auto files = busiestFirst(self.mFileCounts, maxEntries);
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
    auto context = std::make_shared<FlushContext>();
    // Releases the caller however the task ends: done, ended by a sink's exception (which the
    // queue still reports), or dropped unrun. Declared before the lock, so that a task that stays
    // with us is destroyed only after the lock is released.
    struct Completion {
        explicit Completion(std::shared_ptr<FlushContext> flushContext) : context(std::move(flushContext)) {}
        Completion(const Completion&) = delete;
        Completion& operator=(const Completion&) = delete;
        ~Completion() {
            {
                std::lock_guard<std::mutex> doneLock(context->mMutex);
                context->mDone = true;
            }
            context->mCondition.notify_all();
        }
        std::shared_ptr<FlushContext> context;
    };
    TaskFunction task;
    task = [gate = mGate, completion = std::make_shared<Completion>(context)]() mutable {
        const std::shared_ptr<Completion> done = std::move(completion);
        gate->run([](RootLogger& self) { self.flushImpl(); });
    };
    std::unique_lock<std::mutex> lock(context->mMutex);  // held before posting: completion cannot be missed
    mQueue->enqueueTask(taskNames().flush, std::move(task), QueuePosition::Back, 0);
    if (task) {
        return;  // refused by a stopping or stopped queue: nothing will run it
    }
    const auto deadline = std::chrono::steady_clock::now() + kFlushTimeout;
    context->mCondition.wait_until(lock, deadline, [&context] { return context->mDone; });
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
        logMessage("Exiting. Shutting down logger", RootLoggerLevel::Info, 0, "RootLogger", std::string(),
                   std::string());
    }
    if (!mInitialized.load()) {
        return;
    }
    // Called from inside a sink (a task of ours on this thread), the sink that called is still
    // running: its reference is kept until the logger goes rather than released under it.
    const auto shutDownSinks = [](RootLogger& self, bool insideOwnTask) {
        std::vector<std::shared_ptr<ILogger>> sinks;
        sinks.swap(self.mLoggers);
        for (auto& sink : sinks) {
            // One failing sink must not keep the others from shutting down, and the caller
            // (usually on its way out of the process) has no use for the exception.
            try {
                sink->shutdown();
            } catch (...) {
            }
        }
        if (insideOwnTask) {
            self.mRetiredLoggers.insert(self.mRetiredLoggers.end(), std::make_move_iterator(sinks.begin()),
                                        std::make_move_iterator(sinks.end()));
            return;
        }
        for (auto& sink : sinks) {
            sink.reset();
        }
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
        RootLoggerWrapper::logMessage("Setting Log level to " + toString(level), RootLoggerLevel::Info, 146,
                                      callSiteText(kRootLoggerFileText), "setLogLevel", std::string());
    }
    mLogLevel.exchange(level);
}

void RootLogger::setTraceLevel(bool enabled) {
    if (enabled && RootLoggerWrapper::shouldLog(RootLoggerLevel::Debug)) {
        RootLoggerWrapper::logMessage("Trace level log enabled", RootLoggerLevel::Debug, 160,
                                      callSiteText(kRootLoggerFileText), "setTraceLevel", std::string());
    }
    mTraceLevel.exchange(enabled);
}

void RootLogger::setCanLogPii(bool enabled) {
    if (enabled && RootLoggerWrapper::shouldLog(RootLoggerLevel::Debug)) {
        RootLoggerWrapper::logMessage("PRIVATE LOGGING ENABLED. This build may record private info in the log file",
                                      RootLoggerLevel::Debug, 136, callSiteText(kRootLoggerFileText), "setCanLogPii",
                                      std::string());
    }
    mCanLogPii.exchange(enabled);
}

// --- Privacy blocklist ---

void RootLogger::blockListString(std::string text) {
    if (text.size() < kMinimumBlockListLength) {
        // The length only: the text itself is what must never reach a log.
        logMessage("Attempting to add a string below minimum length to blocklist! Length: " +
                       std::to_string(text.size()),
                   RootLoggerLevel::Debug, 431, callSiteText(kRootLoggerFileText), std::string(), std::string());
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
    logMessage("Adding blocklisted string of length: " + std::to_string(length), RootLoggerLevel::Debug, 441,
               callSiteText(kRootLoggerFileText), std::string(), std::string());
}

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
    // Shared with the task, so that a caller that gives up waiting leaves nothing behind that the
    // task could still write to.
    struct Latch {
        std::mutex mutex;
        std::condition_variable condition;
        int count = 1;       // guarded by mutex
        std::string result;  // guarded by mutex
    };
    auto latch = std::make_shared<Latch>();
    const bool taken = post(taskNames().filterStrings, QueuePosition::Back,
                            [latch, text](RootLogger& self) {
                                std::string filtered = text;
                                self.maskBlockListed(filtered);
                                std::lock_guard<std::mutex> lock(latch->mutex);
                                latch->result = std::move(filtered);
                                if (--latch->count < 1) {
                                    latch->condition.notify_one();
                                }
                            });
    if (taken) {
        std::unique_lock<std::mutex> lock(latch->mutex);
        if (latch->condition.wait_for(lock, kFlushTimeout, [&latch] { return latch->count <= 0; })) {
            return std::move(latch->result);
        }
    }
    // The queue refused the request or did not run it in time (stopping, suspended, held), so the
    // blocklist cannot be consulted: hide the whole text rather than risk handing a blocked string
    // back in the clear.
    return text.empty() ? std::string() : std::string(kMask, kMaskLength);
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
               RootLoggerLevel::Warn, 0, callSiteText(kRootLoggerFileText), "setRecordLimit", std::string());
}

// --- Fork ---

void RootLogger::enableForkSupport(const std::shared_ptr<AsyncQueue>& ownQueue) {
    // What the forking thread holds between the prepare handler and the parent or child handler.
    struct ForkState {
        std::shared_ptr<AsyncQueue> queue;  // our own queue, when it is still the one in use
        bool gateLocked = false;
    };
    auto state = std::make_shared<ForkState>();
    std::weak_ptr<AsyncQueue> weakQueue = ownQueue;
    asyncqueue_detail::ForkHandlers handlers;
    // Lock order as in normal operation: a task body (gate) may post (queue lock); the limiter's
    // lock is taken alone.
    handlers.prepare = [this, state, weakQueue] {
        state->queue = weakQueue.lock();
        if (state->queue && state->queue.get() != mQueue.get()) {
            state->queue.reset();  // replaced by configThreading: the host's queue is the host's
        }
        state->gateLocked = mGate->lockForFork();
        mGate->limiter().lockForFork();
        if (state->queue) {
            state->queue->lockForFork();
        }
    };
    handlers.parent = [this, state] {
        if (state->queue) {
            state->queue->unlockAfterForkInParent();
        }
        mGate->limiter().unlockAfterFork(false);
        mGate->unlockAfterFork(state->gateLocked, false);
        state->queue.reset();
    };
    handlers.child = [this, state] {
        // The child is a new process: its records carry its own id.
        processIdStorage() = std::to_string(getpid());
        mGate->unlockAfterFork(state->gateLocked, true);
        mGate->limiter().unlockAfterFork(true);
        if (state->queue) {
            // The parent's records are the parent's: a sink shared by both (a file) would
            // otherwise hold them twice. Requests that change the logger's own state are kept, so
            // that the child starts as configured before the fork; answers to queries, flushes
            // and filterStrings were wanted by the parent's threads and go with them.
            const TaskNames& names = taskNames();
            state->queue->afterForkInChild([&names](const std::string& name) {
                return name == names.registerLogger || name == names.unregisterLogger ||
                       name == names.blockListString || name == names.clear;
            });
        }
        mGate->limiter().resetCountsInChild();
        state->queue.reset();
    };
    mForkRegistration = std::make_unique<asyncqueue_detail::ForkRegistration>(std::move(handlers));
}

}  // namespace tavrin
