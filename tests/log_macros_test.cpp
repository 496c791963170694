// The statement macros of RootLogger/Log.h: the record a macro makes is the string statement's,
// field by field; the level test comes before anything is evaluated; statements below
// RLOG_ACTIVE_LEVEL vanish at compile time (log_macros_eliminated.cpp); the rate-limited forms
// count per statement across threads; arguments that die right after the statement arrive intact.
// Each case runs in a process of its own under ctest, against the shared root logger.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "RootLogger/Log.h"
#include "RootLogger/RootLogger.h"
#include "RootLogger/RootLoggerWrapper.h"
#include "RootLoggerQueries.h"
#include "TestSinks.h"
#include "utilities/ExternalInputHint.h"

// Defined in log_macros_eliminated.cpp, compiled with RLOG_ACTIVE_LEVEL at Info.
int eliminatedStatements(std::atomic<int>& evaluations);
// Holds the line of the one Info statement in log_macros_eliminated.cpp. It is set only while
// eliminatedStatements runs, so it is read after that call.
int keptStatementLine();

namespace {

using tavrin::LogComponents;
using tavrin::RootLogger;
using tavrin::RootLoggerLevel;
using tavrin::RootLoggerWrapper;
using testsupport::RecordingSink;
using Level = RootLoggerLevel::Level;

RootLogger& shared() {
    // The pointer is dereferenced without a check. Every drain and loggingInfo call in this file
    // runs against this same shared logger.
    return *RootLogger::sharedInstance(nullptr);
}

// Registers a sink and opens every level, Trace and Private included.
std::shared_ptr<RecordingSink> openSharedLogger() {
    auto sink = std::make_shared<RecordingSink>();
    RootLoggerWrapper::registerLogger(sink);
    RootLoggerWrapper::setLogLevel(RootLoggerLevel::Trace);
    RootLoggerWrapper::setTraceLevel(true);
    RootLoggerWrapper::setCanLogPii(true);
    // Draining before returning delivers anything already queued, so the caller's later look at
    // the sink starts from a settled state.
    EXPECT_TRUE(testsupport::drain(shared()));
    return sink;
}

// The shared sink may hold records from other statements, so matching is by exact context. The
// order that entries() gives is kept, which lets callers index the pair from one attempt.
std::vector<RecordingSink::Entry> entriesWithContext(const RecordingSink& sink, std::string_view context) {
    std::vector<RecordingSink::Entry> found;
    for (const auto& entry : sink.entries()) {
        if (entry.record.mLogContext == context) {
            found.push_back(entry);
        }
    }
    return found;
}

// One macro statement per level, each on the line that `line` reports.
void macroStatement(Level level, const char* context, int value, int& line) {
    // clang-format off
    switch (level) {
        // `line` is set on the same source line as the macro, so it equals the __LINE__ the macro
        // records. The string statement reuses it to match that line.
        case RootLoggerLevel::Trace: line = __LINE__; RLOG_TRACE(context, "value {} for alice, {:>5}", value, "ok"); break;
        case RootLoggerLevel::Debug: line = __LINE__; RLOG_DEBUG(context, "value {} for alice, {:>5}", value, "ok"); break;
        case RootLoggerLevel::Info: line = __LINE__; RLOG_INFO(context, "value {} for alice, {:>5}", value, "ok"); break;
        case RootLoggerLevel::Warn: line = __LINE__; RLOG_WARN(context, "value {} for alice, {:>5}", value, "ok"); break;
        case RootLoggerLevel::Error: line = __LINE__; RLOG_ERROR(context, "value {} for alice, {:>5}", value, "ok"); break;
        case RootLoggerLevel::Private: line = __LINE__; RLOG_PRIVATE(context, "value {} for alice, {:>5}", value, "ok"); break;
        case RootLoggerLevel::Test: line = __LINE__; RLOG_TEST(context, "value {} for alice, {:>5}", value, "ok"); break;
        // Unknown and values outside the table have no macro. FAIL returns from this void function
        // and leaves `line` unchanged.
        default: FAIL() << "no macro for level " << static_cast<int>(level);
    }
    // clang-format on
}

// Fields are compared one at a time so a failure names the field that differs. mTime is among
// them, which is why the caller retries until both records fall in one millisecond.
void expectSameRecord(const LogComponents& fromMacro, const LogComponents& fromString) {
    EXPECT_EQ(fromMacro.mTime, fromString.mTime);
    EXPECT_EQ(fromMacro.mLevel, fromString.mLevel);
    EXPECT_EQ(fromMacro.mThreadId, fromString.mThreadId);
    EXPECT_EQ(fromMacro.mProcessId, fromString.mProcessId);
    EXPECT_EQ(fromMacro.mExternalInputHintId, fromString.mExternalInputHintId);
    EXPECT_EQ(fromMacro.mFileName, fromString.mFileName);
    EXPECT_EQ(fromMacro.mFunctionName, fromString.mFunctionName);
    EXPECT_EQ(fromMacro.mMessage, fromString.mMessage);
    EXPECT_EQ(fromMacro.mLogContext, fromString.mLogContext);
    EXPECT_EQ(fromMacro.mLine, fromString.mLine);
}

TEST(LogMacrosTest, MacroRecordEqualsTheStringStatementsRecordAtEveryLevel) {
    auto sink = openSharedLogger();
    // Blocking "alice" checks that both paths mask alike. The expected message below shows the
    // name as eight asterisks.
    RootLoggerWrapper::blockListString("alice");
    // With a hint set, mExternalInputHintId is checked to be filled in by both paths. It is reset
    // to empty at the end of the test.
    tavrin::external_input::hint::setExternalInputHintId("hint-42");

    struct Case {
        Level level;
        const char* context;
        bool counted;  // Trace and Private records stay out of the statistics
    };
    // All contexts but the Info one get "#attempt" appended. Info keeps one fixed context that
    // ends in "#", and Error covers an empty context.
    const Case cases[] = {
        {RootLoggerLevel::Trace, "ctx-trace", false},
        {RootLoggerLevel::Debug, "ctx-debug", true},
        {RootLoggerLevel::Info, "AppLifeCycle #", true},
        {RootLoggerLevel::Warn, "ctx-warn", true},
        {RootLoggerLevel::Error, "", true},
        {RootLoggerLevel::Private, "ctx-private", false},
        {RootLoggerLevel::Test, "ctx-test", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(RootLoggerLevel::toString(c.level));
        // Times have millisecond resolution: the pair is made again until both fall into the same
        // millisecond, so that the time can be compared like every other field.
        bool compared = false;
        // The attempt number serves as both value and suffix. For example, attempt 3 at Debug logs
        // "value 3 for alice,    ok" under "ctx-debug#3", so each pair is told apart from earlier
        // attempts.
        for (int attempt = 0; attempt < 50 && !compared; ++attempt) {
            const std::string context = std::string(c.context) + "#" + std::to_string(attempt);
            // Both branches of the conditional yield a std::string temporary. The const reference
            // keeps it alive for the whole attempt, so `used.c_str()` stays valid.
            const std::string& used = std::string_view(c.context) == "AppLifeCycle #" ? c.context : context;
            int line = 0;
            macroStatement(c.level, used.c_str(), attempt, line);
            // The string statement gets the text fmt::format makes, the macro's line, __FILE__ and
            // "macroStatement". The record is then expected to hold only the base name, so both
            // paths must strip the directory alike.
            RootLoggerWrapper::logMessage(fmt::format("value {} for alice, {:>5}", attempt, "ok"), c.level, line,
                                          __FILE__, "macroStatement", used);
            ASSERT_TRUE(testsupport::drain(shared()));
            auto entries = entriesWithContext(*sink, used);
            // The fixed context collects a pair on every attempt, so only the last two entries are
            // kept. The min keeps erase in range when fewer than two arrived, leaving ASSERT_EQ to
            // report it.
            if (std::string_view(c.context) == "AppLifeCycle #") {
                // The same context every attempt: only this attempt's pair is wanted.
                entries.erase(entries.begin(),
                              entries.end() - std::min<std::ptrdiff_t>(2, static_cast<std::ptrdiff_t>(entries.size())));
            }
            ASSERT_EQ(entries.size(), 2u);
            // The two records fell in different milliseconds, so this attempt is skipped rather
            // than failed.
            if (entries[0].record.mTime != entries[1].record.mTime) {
                continue;
            }
            compared = true;
            expectSameRecord(entries[0].record, entries[1].record);
            EXPECT_EQ(entries[0].line, entries[1].line);
            EXPECT_EQ(entries[0].record.mMessage, fmt::format("value {} for ********,    ok", attempt));
            EXPECT_EQ(entries[0].record.mFileName, "log_macros_test.cpp");
            EXPECT_EQ(entries[0].record.mExternalInputHintId, "hint-42");
            EXPECT_EQ(entries[0].threadName, entries[1].threadName);

            const auto info = testsupport::loggingInfo(shared(), 1000);
            ASSERT_TRUE(info.has_value());
            // Statistics are keyed by base file name and line, for example "log_macros_test.cpp:
            // 265" for the Info statement. The macro and the string statement share that line, so
            // they share one key.
            const std::string key = "log_macros_test.cpp: " + std::to_string(line);
            const auto position = std::find_if(info->positions.begin(), info->positions.end(),
                                               [&key](const auto& entry) { return entry.first == key; });
            if (c.counted) {
                ASSERT_NE(position, info->positions.end()) << key;
                // Each attempt adds one count from each path, so the total stays even. A count
                // from only one path would make it odd, for example 1 after the first attempt.
                EXPECT_EQ(position->second % 2, 0) << "the macro and the string statement count alike";
            } else {
                // Trace and Private statements must leave no key at all.
                EXPECT_EQ(position, info->positions.end()) << key;
            }
        }
        EXPECT_TRUE(compared) << "no pair fell into one millisecond";
    }
    tavrin::external_input::hint::setExternalInputHintId("");
}

int sideEffect(std::atomic<int>& evaluations) {
    ++evaluations;
    return 7;
}

const char* contextWithSideEffect(std::atomic<int>& evaluations) {
    ++evaluations;
    return "filtered";
}

TEST(LogMacrosTest, FilteredStatementEvaluatesNothingAndPostsNothing) {
    auto sink = openSharedLogger();
    // With the Trace switch off, PII off and the threshold at Error, every statement below is
    // refused, Private included.
    RootLoggerWrapper::setTraceLevel(false);
    RootLoggerWrapper::setCanLogPii(false);
    RootLoggerWrapper::setLogLevel(RootLoggerLevel::Error);
    ASSERT_TRUE(testsupport::drain(shared()));
    const std::size_t before = sink->size();

    std::atomic<int> evaluations{0};
    RLOG_TRACE(contextWithSideEffect(evaluations), "{}", sideEffect(evaluations));
    RLOG_DEBUG(contextWithSideEffect(evaluations), "{}", sideEffect(evaluations));
    RLOG_INFO(contextWithSideEffect(evaluations), "{}", sideEffect(evaluations));
    RLOG_WARN(contextWithSideEffect(evaluations), "{}", sideEffect(evaluations));
    RLOG_PRIVATE(contextWithSideEffect(evaluations), "{}", sideEffect(evaluations));
    // The limit argument is counted too, so a refused statement must not compute its rate limit
    // either.
    RLOG_INFO_EVERY_N(sideEffect(evaluations), contextWithSideEffect(evaluations), "{}", sideEffect(evaluations));
    RLOG_INFO_FIRST_N(sideEffect(evaluations), contextWithSideEffect(evaluations), "{}", sideEffect(evaluations));
    RLOG_INFO_EVERY_MS(sideEffect(evaluations), contextWithSideEffect(evaluations), "{}", sideEffect(evaluations));
    EXPECT_EQ(evaluations.load(), 0);

    // The control: a statement that passes evaluates its context and each argument once.
    RLOG_ERROR(contextWithSideEffect(evaluations), "{}", sideEffect(evaluations));
    // Exactly two evaluations means the context and the argument ran once each, not twice.
    EXPECT_EQ(evaluations.load(), 2);
    ASSERT_TRUE(testsupport::drain(shared()));
    const auto entries = sink->entries();
    ASSERT_EQ(entries.size(), before + 1);
    EXPECT_EQ(entries.back().record.mLevel, "Error");
    EXPECT_EQ(entries.back().record.mMessage, "7");
}

TEST(LogMacrosTest, StatementsBelowTheActiveLevelAreCompiledOut) {
    auto sink = openSharedLogger();  // every level passes at run time
    std::atomic<int> evaluations{0};
    // The function returns 5, the number of statements at Info or above. Its Trace and Debug
    // statements would add evaluations if compiled in, since every level passes at run time here.
    const int kept = eliminatedStatements(evaluations);
    EXPECT_EQ(evaluations.load(), kept) << "only the statements at or above Info evaluate their arguments";
    ASSERT_TRUE(testsupport::drain(shared()));
    const auto entries = entriesWithContext(*sink, "eliminated");
    ASSERT_EQ(entries.size(), static_cast<std::size_t>(kept));
    for (const auto& entry : entries) {
        EXPECT_NE(entry.record.mLevel, "Trace");
        EXPECT_NE(entry.record.mLevel, "Debug");
    }
    // The first record comes from the Info statement whose line gKeptLine holds. The file name is
    // expected as a base name and the function name unqualified.
    EXPECT_EQ(entries[0].record.mFileName, "log_macros_eliminated.cpp");
    EXPECT_EQ(entries[0].record.mLine, keptStatementLine());
    EXPECT_EQ(entries[0].record.mFunctionName, "eliminatedStatements");
}

// Runs `statement` `runs` times on each of `threads` threads at once.
template <typename Statement>
void runOnThreads(int threads, int runs, Statement statement) {
    // Workers spin on `go` until all of them exist, so their statements start together and contend
    // on each statement's shared counters.
    std::atomic<bool> go{false};
    std::vector<std::thread> workers;
    workers.reserve(threads);
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            while (!go.load()) {
                std::this_thread::yield();
            }
            for (int i = 0; i < runs; ++i) {
                statement(t, i);
            }
        });
    }
    go.store(true);
    for (auto& worker : workers) {
        worker.join();
    }
}

void everyTenth(int thread, int run) {
    // Every thread runs this one source statement, so the every-10 count belongs to the statement,
    // not to a thread.
    RLOG_INFO_EVERY_N(10, "every-n", "thread {} run {}", thread, run);
}

void firstFive(int thread, int run) {
    RLOG_WARN_FIRST_N(5, "first-n", "thread {} run {}", thread, run);
}

void oncePerMinute(int thread, int run) {
    RLOG_ERROR_EVERY_MS(60000, "every-ms-long", "thread {} run {}", thread, run);
}

void oncePer50Ms(int thread, int run) {
    RLOG_DEBUG_EVERY_MS(50, "every-ms", "thread {} run {}", thread, run);
}

TEST(LogMacrosTest, RateLimitedFormsCountEachStatementAcrossThreads) {
    auto sink = openSharedLogger();
    constexpr int kThreads = 4;
    constexpr int kRuns = 500;
    runOnThreads(kThreads, kRuns, everyTenth);
    runOnThreads(kThreads, kRuns, firstFive);
    runOnThreads(kThreads, kRuns, oncePerMinute);
    // A later run of the same statements continues their counts.
    runOnThreads(1, 10, everyTenth);
    runOnThreads(1, 10, firstFive);
    runOnThreads(1, 10, oncePerMinute);
    ASSERT_TRUE(testsupport::drain(shared()));
    // The statement runs 4 × 500 + 10 = 2010 times over both calls. That gives 2010 / 10 = 201
    // records only if the second call continues the first call's count.
    EXPECT_EQ(entriesWithContext(*sink, "every-n").size(), static_cast<std::size_t>((kThreads * kRuns + 10) / 10));
    EXPECT_EQ(entriesWithContext(*sink, "first-n").size(), 5u);
    // At least 2010 runs, all finished well inside 60 s, must give exactly one record.
    EXPECT_EQ(entriesWithContext(*sink, "every-ms-long").size(), 1u);

    // Once per 50 ms while the threads run for at least 150 ms: at least 3 records, and never more
    // than the intervals begun while they ran.
    const auto start = std::chrono::steady_clock::now();
    std::atomic<bool> stop{false};
    std::thread timer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(160));
        stop.store(true);
    });
    // Each thread loops until `stop` is set, so the 50 ms statement fires for about 160 ms from
    // many threads at once.
    runOnThreads(kThreads, 1, [&](int thread, int) {
        for (int i = 0; !stop.load(); ++i) {
            oncePer50Ms(thread, i);
        }
    });
    timer.join();
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(testsupport::drain(shared()));
    const std::size_t timed = entriesWithContext(*sink, "every-ms").size();
    EXPECT_GE(timed, 3u);
    // The upper bound counts the intervals begun while the threads ran. For example, an elapsed
    // time of 170 ms allows 170 / 50 + 1 = 4 records.
    EXPECT_LE(timed, static_cast<std::size_t>(elapsed / 50 + 1));
}

TEST(LogMacrosTest, RateLimitedFormsHandleLimitsWithoutUse) {
    auto sink = openSharedLogger();
    for (int i = 0; i < 3; ++i) {
        // A limit of 0 or a negative limit for EVERY_N must log every time, as must EVERY_MS 0.
        // FIRST_N 0 must log nothing; each statement runs three times.
        RLOG_INFO_EVERY_N(0, "every-0", "{}", i);
        RLOG_INFO_EVERY_N(-5, "every-negative", "{}", i);
        RLOG_INFO_FIRST_N(0, "first-0", "{}", i);
        RLOG_INFO_EVERY_MS(0, "ms-0", "{}", i);
    }
    ASSERT_TRUE(testsupport::drain(shared()));
    EXPECT_EQ(entriesWithContext(*sink, "every-0").size(), 3u);
    EXPECT_EQ(entriesWithContext(*sink, "every-negative").size(), 3u);
    EXPECT_EQ(entriesWithContext(*sink, "first-0").size(), 0u);
    EXPECT_EQ(entriesWithContext(*sink, "ms-0").size(), 3u);
}

std::string temporaryText() {
    // The text is longer than the inline buffer that common std::string implementations use, so it
    // sits on the heap and is freed with the temporary.
    return std::string("temporary text long enough to live on the heap, not in the string itself");
}

TEST(LogMacrosTest, TemporariesAndViewsArriveIntactAfterTheStatement) {
    auto sink = std::make_shared<testsupport::BlockingSink>();
    RootLoggerWrapper::registerLogger(sink);
    ASSERT_TRUE(testsupport::drain(shared()));
    // Hold the worker inside the sink so that the statements below wait in the queue while their
    // arguments are destroyed or overwritten.
    RootLoggerWrapper::logMessage("hold", RootLoggerLevel::Info, 1, "f", "f", "hold");
    ASSERT_TRUE(sink->waitUntilBlocked());

    char buffer[64];
    std::strcpy(buffer, "view into a buffer");
    RLOG_INFO(std::string("ctx-") + "temporary", "{} / {}", temporaryText(),
              std::string_view(buffer, std::strlen(buffer)));
    // The buffer is overwritten after the first statement, whose record must still read "view into
    // a buffer". The second statement views only its first 4 bytes, "XXXX".
    std::memset(buffer, 'X', sizeof buffer - 1);
    buffer[sizeof buffer - 1] = '\0';
    std::string context = "ctx-overwritten";
    RLOG_INFO(std::string_view(context), "{}", std::string_view(buffer, 4));
    // The context is overwritten after the statement. The record must still hold
    // "ctx-overwritten", so the string_view context has to be copied before the statement returns.
    context.assign(context.size(), '?');

    sink->release();
    // Three records are expected: the hold record and the two statements.
    ASSERT_TRUE(sink->waitForCount(3));
    ASSERT_TRUE(testsupport::drain(shared()));
    const auto entries = sink->entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1].record.mLogContext, "ctx-temporary");
    EXPECT_EQ(entries[1].record.mMessage, temporaryText() + " / view into a buffer");
    EXPECT_EQ(entries[2].record.mLogContext, "ctx-overwritten");
    EXPECT_EQ(entries[2].record.mMessage, "XXXX");
}

TEST(LogMacrosTest, LongMessagesAndUnbracedIfElseWork) {
    auto sink = openSharedLogger();
    const std::string longText(5000, 'y');
    bool flag = true;
    // Unbraced on purpose: the statement must work as the single statement of an if and an else.
    // NOLINTBEGIN(readability-braces-around-statements)
    if (flag)
        RLOG_INFO("long", "{}{}", longText, 1);
    else
        RLOG_INFO("never", "{}", 0);
    // NOLINTEND(readability-braces-around-statements)
    ASSERT_TRUE(testsupport::drain(shared()));
    const auto entries = entriesWithContext(*sink, "long");
    ASSERT_EQ(entries.size(), 1u);
    // The 5000-character argument must arrive whole, followed by the formatted 1.
    EXPECT_EQ(entries[0].record.mMessage, longText + "1");
    // If the macro left an open inner if, the else would bind to it. The "never" statement would
    // then run, so its absence shows the macro forms one complete statement.
    EXPECT_TRUE(entriesWithContext(*sink, "never").empty());
}

}  // namespace
