#pragma once

// Log statements with {fmt} formatting:
//
//     #include "RootLogger/Log.h"
//     RLOG_INFO("net", "connected to {} in {} ms", host, ms);
//
// Each statement is (context, format, arguments...). The format must be a string literal; it is
// checked against the arguments at compile time (a missing argument or a specifier that does not
// fit its argument does not compile) and compiled into the statement, so it is never parsed at run
// time. The level is tested first: a statement whose level does not pass evaluates neither its
// context nor its arguments and formats nothing. File and function are taken at compile time (the
// file name without directories), and the record that reaches the sinks is the one that
// RootLoggerWrapper::logMessage would make from the same texts: same time, thread, hint id, line
// format, masking and statistics. Arguments are formatted on the calling thread before the
// statement returns, so temporaries and views may be passed freely.
//
// Statements: RLOG_TRACE, RLOG_DEBUG, RLOG_INFO, RLOG_WARN, RLOG_ERROR, RLOG_PRIVATE, RLOG_TEST.
//
// Rate-limited statements, each counted per statement (per place in the source) and safe from any
// thread; only runs that pass the level test count:
//     RLOG_INFO_EVERY_N(n, context, format, ...)    the 1st, (n+1)th, (2n+1)th... run; n <= 1: every run
//     RLOG_INFO_FIRST_N(n, context, format, ...)    the first n runs only; n <= 0: none
//     RLOG_INFO_EVERY_MS(ms, context, format, ...)  at most one run per ms milliseconds, the first run
//                                                   always; ms <= 0: every run
// and the same for every other level (RLOG_DEBUG_FIRST_N, RLOG_ERROR_EVERY_MS, ...).
//
// Compile-time elimination: define RLOG_ACTIVE_LEVEL before the first include, for example
//     #define RLOG_ACTIVE_LEVEL RLOG_LEVEL_INFO
// and every statement of a lower level (RLOG_TRACE..., RLOG_DEBUG...) compiles to nothing. Levels
// follow RootLoggerLevel's order: TRACE, DEBUG, INFO, WARN, ERROR, PRIVATE, TEST, then OFF.
//
// Threads: any thread may make a statement, a sink on the worker thread included. A statement
// never waits for the worker or a sink; on the calling thread it formats the message and posts the
// record. Exceptions: those of the argument expressions and of formatting (std::bad_alloc, or a
// user type's formatter) reach the caller, as building the message for logMessage would.
//
// This header needs {fmt} 9 (CMake target RootLogger::Log, pkg-config RootLoggerLog); the
// libraries themselves do not.

#include <fmt/compile.h>
#include <fmt/core.h>
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string_view>

#include "RootLogger/RootLoggerLevel.h"
#include "RootLogger/RootLoggerWrapper.h"

#define RLOG_LEVEL_TRACE 1
#define RLOG_LEVEL_DEBUG 2
#define RLOG_LEVEL_INFO 3
#define RLOG_LEVEL_WARN 4
#define RLOG_LEVEL_ERROR 5
#define RLOG_LEVEL_PRIVATE 6
#define RLOG_LEVEL_TEST 7
#define RLOG_LEVEL_OFF 8

#ifndef RLOG_ACTIVE_LEVEL
#define RLOG_ACTIVE_LEVEL RLOG_LEVEL_TRACE
#endif

namespace tavrin::log_detail {

// The last component of a path, as StringUtils::filenameViewFromPath gives it; at compile time.
constexpr std::string_view fileName(std::string_view path) {
    const std::size_t separator = path.find_last_of("/\\");
    return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

// Messages up to this size are formatted on the stack; longer ones spill to the heap.
constexpr std::size_t kInlineMessageSize = 256;

// Formats with the compiled format and hands the statement on. `checked` is the same literal as
// fmt's compile-time string: making fmt's checked format string from it is what rejects, at
// compile time, a format that does not fit the arguments. `literal` is the plain text again,
// unused (it keeps the statement macros free of an empty variadic argument list).
template <typename Compiled, typename Checked, typename... Args>
void logFormatted(RootLoggerLevel::Level level, int line, std::string_view file, std::string_view function,
                  std::string_view context, const Compiled& compiled, const Checked& checked,
                  std::string_view /*literal*/, const Args&... args) {
    (void)fmt::format_string<const Args&...>(checked);
    fmt::basic_memory_buffer<char, kInlineMessageSize> message;
    fmt::format_to(fmt::appender(message), compiled, args...);
    RootLoggerWrapper::logStatement(std::string_view(message.data(), message.size()), level, line, file, function,
                                    context);
}

// Per-statement state of the rate-limited forms. Constant-initialised, so a statement's state costs
// no initialisation guard.
class EveryN {
public:
    constexpr EveryN() = default;
    bool pass(long long n) {
        const std::uint64_t run = mRuns.fetch_add(1, std::memory_order_relaxed);
        return n <= 1 || run % static_cast<std::uint64_t>(n) == 0;
    }

private:
    std::atomic<std::uint64_t> mRuns{0};
};

class FirstN {
public:
    constexpr FirstN() = default;
    bool pass(long long n) {
        if (n <= 0) {
            return false;
        }
        // Read first, so that a statement that has done its n runs stops writing the shared counter.
        if (mRuns.load(std::memory_order_relaxed) >= static_cast<std::uint64_t>(n)) {
            return false;
        }
        return mRuns.fetch_add(1, std::memory_order_relaxed) < static_cast<std::uint64_t>(n);
    }

private:
    std::atomic<std::uint64_t> mRuns{0};
};

class EveryMs {
public:
    constexpr EveryMs() = default;
    bool pass(long long milliseconds) {
        if (milliseconds <= 0) {
            return true;
        }
        constexpr long long kLongest = 1000LL * 1000 * 1000 * 1000;  // some 31 years: no overflow below
        if (milliseconds > kLongest) {
            milliseconds = kLongest;
        }
        const std::int64_t now =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count();
        std::int64_t next = mNext.load(std::memory_order_relaxed);
        if (now < next) {
            return false;
        }
        // Of the threads that find the interval over, exactly one moves it on and logs.
        return mNext.compare_exchange_strong(next, now + milliseconds * 1000000, std::memory_order_relaxed);
    }

private:
    std::atomic<std::int64_t> mNext{INT64_MIN};  // steady-clock nanoseconds of the next allowed run
};

}  // namespace tavrin::log_detail

// --- Building blocks. Not for direct use: their names and arguments may change. ---

#define RLOG_FIRST_(first, ...) first

// `...` is the format followed by its arguments. Expects rlogFile_ (RLOG_FILE_).
#define RLOG_FORMAT_CALL_(level, context, ...)                                                                         \
    ::tavrin::log_detail::logFormatted(level, __LINE__, rlogFile_, ::std::string_view(__func__, sizeof(__func__) - 1), \
                                       context, FMT_COMPILE(RLOG_FIRST_(__VA_ARGS__, unused)),                         \
                                       FMT_STRING(RLOG_FIRST_(__VA_ARGS__, unused)), __VA_ARGS__)

// The file name, cut from its directories while compiling.
#define RLOG_FILE_ constexpr ::std::string_view rlogFile_ = ::tavrin::log_detail::fileName(__FILE__)

// do/while: one statement that ends with the caller's semicolon, safe under an unbraced if/else.
#define RLOG_STATEMENT_(level, context, ...)                 \
    do {                                                     \
        if (::tavrin::RootLoggerWrapper::shouldLog(level)) { \
            RLOG_FILE_;                                      \
            RLOG_FORMAT_CALL_(level, context, __VA_ARGS__);  \
        }                                                    \
    } while (false)

#define RLOG_LIMITED_(State, limit, level, context, ...)               \
    do {                                                               \
        if (::tavrin::RootLoggerWrapper::shouldLog(level)) {           \
            static ::tavrin::log_detail::State rlogLimitState_;        \
            if (rlogLimitState_.pass(static_cast<long long>(limit))) { \
                RLOG_FILE_;                                            \
                RLOG_FORMAT_CALL_(level, context, __VA_ARGS__);        \
            }                                                          \
        }                                                              \
    } while (false)

#define RLOG_DISABLED_ \
    do {               \
    } while (false)

// --- The statements, level by level ---

#if RLOG_ACTIVE_LEVEL <= RLOG_LEVEL_TRACE
#define RLOG_TRACE(context, ...) RLOG_STATEMENT_(::tavrin::RootLoggerLevel::Trace, context, __VA_ARGS__)
#define RLOG_TRACE_EVERY_N(n, context, ...) \
    RLOG_LIMITED_(EveryN, n, ::tavrin::RootLoggerLevel::Trace, context, __VA_ARGS__)
#define RLOG_TRACE_FIRST_N(n, context, ...) \
    RLOG_LIMITED_(FirstN, n, ::tavrin::RootLoggerLevel::Trace, context, __VA_ARGS__)
#define RLOG_TRACE_EVERY_MS(ms, context, ...) \
    RLOG_LIMITED_(EveryMs, ms, ::tavrin::RootLoggerLevel::Trace, context, __VA_ARGS__)
#else
#define RLOG_TRACE(...) RLOG_DISABLED_
#define RLOG_TRACE_EVERY_N(...) RLOG_DISABLED_
#define RLOG_TRACE_FIRST_N(...) RLOG_DISABLED_
#define RLOG_TRACE_EVERY_MS(...) RLOG_DISABLED_
#endif

#if RLOG_ACTIVE_LEVEL <= RLOG_LEVEL_DEBUG
#define RLOG_DEBUG(context, ...) RLOG_STATEMENT_(::tavrin::RootLoggerLevel::Debug, context, __VA_ARGS__)
#define RLOG_DEBUG_EVERY_N(n, context, ...) \
    RLOG_LIMITED_(EveryN, n, ::tavrin::RootLoggerLevel::Debug, context, __VA_ARGS__)
#define RLOG_DEBUG_FIRST_N(n, context, ...) \
    RLOG_LIMITED_(FirstN, n, ::tavrin::RootLoggerLevel::Debug, context, __VA_ARGS__)
#define RLOG_DEBUG_EVERY_MS(ms, context, ...) \
    RLOG_LIMITED_(EveryMs, ms, ::tavrin::RootLoggerLevel::Debug, context, __VA_ARGS__)
#else
#define RLOG_DEBUG(...) RLOG_DISABLED_
#define RLOG_DEBUG_EVERY_N(...) RLOG_DISABLED_
#define RLOG_DEBUG_FIRST_N(...) RLOG_DISABLED_
#define RLOG_DEBUG_EVERY_MS(...) RLOG_DISABLED_
#endif

#if RLOG_ACTIVE_LEVEL <= RLOG_LEVEL_INFO
#define RLOG_INFO(context, ...) RLOG_STATEMENT_(::tavrin::RootLoggerLevel::Info, context, __VA_ARGS__)
#define RLOG_INFO_EVERY_N(n, context, ...) \
    RLOG_LIMITED_(EveryN, n, ::tavrin::RootLoggerLevel::Info, context, __VA_ARGS__)
#define RLOG_INFO_FIRST_N(n, context, ...) \
    RLOG_LIMITED_(FirstN, n, ::tavrin::RootLoggerLevel::Info, context, __VA_ARGS__)
#define RLOG_INFO_EVERY_MS(ms, context, ...) \
    RLOG_LIMITED_(EveryMs, ms, ::tavrin::RootLoggerLevel::Info, context, __VA_ARGS__)
#else
#define RLOG_INFO(...) RLOG_DISABLED_
#define RLOG_INFO_EVERY_N(...) RLOG_DISABLED_
#define RLOG_INFO_FIRST_N(...) RLOG_DISABLED_
#define RLOG_INFO_EVERY_MS(...) RLOG_DISABLED_
#endif

#if RLOG_ACTIVE_LEVEL <= RLOG_LEVEL_WARN
#define RLOG_WARN(context, ...) RLOG_STATEMENT_(::tavrin::RootLoggerLevel::Warn, context, __VA_ARGS__)
#define RLOG_WARN_EVERY_N(n, context, ...) \
    RLOG_LIMITED_(EveryN, n, ::tavrin::RootLoggerLevel::Warn, context, __VA_ARGS__)
#define RLOG_WARN_FIRST_N(n, context, ...) \
    RLOG_LIMITED_(FirstN, n, ::tavrin::RootLoggerLevel::Warn, context, __VA_ARGS__)
#define RLOG_WARN_EVERY_MS(ms, context, ...) \
    RLOG_LIMITED_(EveryMs, ms, ::tavrin::RootLoggerLevel::Warn, context, __VA_ARGS__)
#else
#define RLOG_WARN(...) RLOG_DISABLED_
#define RLOG_WARN_EVERY_N(...) RLOG_DISABLED_
#define RLOG_WARN_FIRST_N(...) RLOG_DISABLED_
#define RLOG_WARN_EVERY_MS(...) RLOG_DISABLED_
#endif

#if RLOG_ACTIVE_LEVEL <= RLOG_LEVEL_ERROR
#define RLOG_ERROR(context, ...) RLOG_STATEMENT_(::tavrin::RootLoggerLevel::Error, context, __VA_ARGS__)
#define RLOG_ERROR_EVERY_N(n, context, ...) \
    RLOG_LIMITED_(EveryN, n, ::tavrin::RootLoggerLevel::Error, context, __VA_ARGS__)
#define RLOG_ERROR_FIRST_N(n, context, ...) \
    RLOG_LIMITED_(FirstN, n, ::tavrin::RootLoggerLevel::Error, context, __VA_ARGS__)
#define RLOG_ERROR_EVERY_MS(ms, context, ...) \
    RLOG_LIMITED_(EveryMs, ms, ::tavrin::RootLoggerLevel::Error, context, __VA_ARGS__)
#else
#define RLOG_ERROR(...) RLOG_DISABLED_
#define RLOG_ERROR_EVERY_N(...) RLOG_DISABLED_
#define RLOG_ERROR_FIRST_N(...) RLOG_DISABLED_
#define RLOG_ERROR_EVERY_MS(...) RLOG_DISABLED_
#endif

#if RLOG_ACTIVE_LEVEL <= RLOG_LEVEL_PRIVATE
#define RLOG_PRIVATE(context, ...) RLOG_STATEMENT_(::tavrin::RootLoggerLevel::Private, context, __VA_ARGS__)
#define RLOG_PRIVATE_EVERY_N(n, context, ...) \
    RLOG_LIMITED_(EveryN, n, ::tavrin::RootLoggerLevel::Private, context, __VA_ARGS__)
#define RLOG_PRIVATE_FIRST_N(n, context, ...) \
    RLOG_LIMITED_(FirstN, n, ::tavrin::RootLoggerLevel::Private, context, __VA_ARGS__)
#define RLOG_PRIVATE_EVERY_MS(ms, context, ...) \
    RLOG_LIMITED_(EveryMs, ms, ::tavrin::RootLoggerLevel::Private, context, __VA_ARGS__)
#else
#define RLOG_PRIVATE(...) RLOG_DISABLED_
#define RLOG_PRIVATE_EVERY_N(...) RLOG_DISABLED_
#define RLOG_PRIVATE_FIRST_N(...) RLOG_DISABLED_
#define RLOG_PRIVATE_EVERY_MS(...) RLOG_DISABLED_
#endif

#if RLOG_ACTIVE_LEVEL <= RLOG_LEVEL_TEST
#define RLOG_TEST(context, ...) RLOG_STATEMENT_(::tavrin::RootLoggerLevel::Test, context, __VA_ARGS__)
#define RLOG_TEST_EVERY_N(n, context, ...) \
    RLOG_LIMITED_(EveryN, n, ::tavrin::RootLoggerLevel::Test, context, __VA_ARGS__)
#define RLOG_TEST_FIRST_N(n, context, ...) \
    RLOG_LIMITED_(FirstN, n, ::tavrin::RootLoggerLevel::Test, context, __VA_ARGS__)
#define RLOG_TEST_EVERY_MS(ms, context, ...) \
    RLOG_LIMITED_(EveryMs, ms, ::tavrin::RootLoggerLevel::Test, context, __VA_ARGS__)
#else
#define RLOG_TEST(...) RLOG_DISABLED_
#define RLOG_TEST_EVERY_N(...) RLOG_DISABLED_
#define RLOG_TEST_FIRST_N(...) RLOG_DISABLED_
#define RLOG_TEST_EVERY_MS(...) RLOG_DISABLED_
#endif
