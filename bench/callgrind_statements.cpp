// One producer makes N identical statements of one kind, then waits until a counting sink has seen
// them all. Run under callgrind with --separate-threads=yes by `bench/run.sh --callgrind`, once with
// N and once with 0 statements: the difference, divided by N, is the instruction count of one
// statement on the calling thread (thread 1) and on the logger's worker (every other thread).
//
//   rootlogger_callgrind KIND N
//
// KIND: string          ours: shouldLog, then logMessage with a message built by fmt::format
//       macro           ours: RLOG_INFO
//       spdlog          spdlog 1.10's asynchronous logger, one worker, block policy, its default
//                       line pattern (time, logger name, level, message)
//       spdlog-fields   the same with a pattern of our line's fields (time, level, process,
//                       thread, file, line, function, message)
//       string-filtered ours: the string statement at a level that does not pass
//       macro-filtered  ours: RLOG_DEBUG below the threshold
//       spdlog-filtered spdlog: a statement below the logger's level
//
// Every statement carries the same 59-byte message with one integer formatted in (as in
// rootlogger_bench), plus file, line and function, and both sinks receive the formatted line.
// spdlog's queue has room for all N records, so its producer never waits for a free slot.
//
// Exit status 1 when the sink did not see exactly the statements made.

#include <fmt/format.h>
#include <spdlog/async_logger.h>
#include <spdlog/details/null_mutex.h>
#include <spdlog/details/thread_pool.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "RootLogger/ILogger.h"
#include "RootLogger/Log.h"
#include "RootLogger/RootLoggerWrapper.h"

namespace {

using tavrin::RootLoggerLevel;
using tavrin::RootLoggerWrapper;

#define CALLGRIND_MESSAGE_FORMAT "Processed request batch {:07} for client session; all OK."
constexpr char kContext[] = "bench";

// Records seen by the sink; the producer sleeps on the condition until the last one arrives, so
// that waiting costs it the same few instructions however long the worker takes.
std::atomic<std::uint64_t> gSeen{0};
std::atomic<std::uint64_t> gTarget{UINT64_MAX};
std::mutex gMutex;
std::condition_variable gCondition;

void seeOne() {
    if (gSeen.fetch_add(1, std::memory_order_acq_rel) + 1 == gTarget.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(gMutex);
        gCondition.notify_all();
    }
}

class CountingSink final : public tavrin::ILogger {
public:
    void log(const std::string& formattedLine, const tavrin::LogComponents& components) override {
        // As a view: comparing a std::string with a C string would measure strlen.
        if (std::string_view(components.mLogContext) != std::string_view(kContext, sizeof kContext - 1)) {
            return;  // the library's own records
        }
        mBytes += formattedLine.size();
        seeOne();
    }
    void clear() override {}
    void shutdown() override {}
    void flush() override {}
    void getInfo(std::string& info) override { info = "callgrind counting sink"; }

private:
    std::uint64_t mBytes = 0;
};

class SpdlogCountingSink final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        mBuffer.clear();
        formatter_->format(msg, mBuffer);
        mBytes += mBuffer.size();
        seeOne();
    }
    void flush_() override {}

private:
    spdlog::memory_buf_t mBuffer;
    std::uint64_t mBytes = 0;
};

std::uint64_t messageNumber(std::uint64_t i) {
    return i % 10000000;
}

void stringStatement(std::uint64_t i) {
    if (RootLoggerWrapper::shouldLog(RootLoggerLevel::Info)) {
        RootLoggerWrapper::logMessage(fmt::format(CALLGRIND_MESSAGE_FORMAT, messageNumber(i)), RootLoggerLevel::Info,
                                      __LINE__, __FILE__, __func__, kContext);
    }
}

void stringStatementFiltered(std::uint64_t i) {
    if (RootLoggerWrapper::shouldLog(RootLoggerLevel::Debug)) {
        RootLoggerWrapper::logMessage(fmt::format(CALLGRIND_MESSAGE_FORMAT, messageNumber(i)), RootLoggerLevel::Debug,
                                      __LINE__, __FILE__, __func__, kContext);
    }
}

void macroStatement(std::uint64_t i) {
    RLOG_INFO(kContext, CALLGRIND_MESSAGE_FORMAT, messageNumber(i));
}

void macroStatementFiltered(std::uint64_t i) {
    RLOG_DEBUG(kContext, CALLGRIND_MESSAGE_FORMAT, messageNumber(i));
}

bool waitForSeen(std::uint64_t expected) {
    // Generous: under callgrind the worker runs some fifty times slower.
    std::unique_lock<std::mutex> lock(gMutex);
    gTarget.store(expected, std::memory_order_release);
    gCondition.wait_for(lock, std::chrono::minutes(10),
                        [expected] { return gSeen.load(std::memory_order_acquire) >= expected; });
    return gSeen.load() == expected;
}

int runOurs(std::string_view kind, std::uint64_t statements) {
    RootLoggerWrapper::registerLogger(std::make_shared<CountingSink>());
    RootLoggerWrapper::setLogLevel(RootLoggerLevel::Info);
    RootLoggerWrapper::flush();  // statements are dropped until the registration has run
    const bool filtered = kind.find("filtered") != std::string_view::npos;
    if (kind == "string") {
        for (std::uint64_t i = 0; i < statements; ++i) {
            stringStatement(i);
        }
    } else if (kind == "macro") {
        for (std::uint64_t i = 0; i < statements; ++i) {
            macroStatement(i);
        }
    } else if (kind == "string-filtered") {
        for (std::uint64_t i = 0; i < statements; ++i) {
            stringStatementFiltered(i);
        }
    } else {
        for (std::uint64_t i = 0; i < statements; ++i) {
            macroStatementFiltered(i);
        }
    }
    const bool complete = waitForSeen(filtered ? 0 : statements);
    RootLoggerWrapper::prepareExit();
    return complete ? 0 : 1;
}

int runSpdlog(std::string_view kind, std::uint64_t statements) {
    auto pool = std::make_shared<spdlog::details::thread_pool>(statements + 1024, 1);
    auto sink = std::make_shared<SpdlogCountingSink>();
    if (kind == "spdlog-fields") {
        // The fields of our line: time, level, process, thread, file, line, function, message.
        sink->set_formatter(std::make_unique<spdlog::pattern_formatter>(
            "%Y-%m-%dT%H:%M:%S.%eZ <%l> [%P:%t][] %s:%# %!::%v", spdlog::pattern_time_type::utc));
    }
    auto logger = std::make_shared<spdlog::async_logger>("callgrind", sink, pool, spdlog::async_overflow_policy::block);
    logger->set_level(spdlog::level::info);
    const bool filtered = kind == "spdlog-filtered";
    const auto level = filtered ? spdlog::level::debug : spdlog::level::info;
    for (std::uint64_t i = 0; i < statements; ++i) {
        logger->log(spdlog::source_loc{__FILE__, __LINE__, static_cast<const char*>(__func__)}, level,
                    CALLGRIND_MESSAGE_FORMAT, messageNumber(i));
    }
    const bool complete = waitForSeen(filtered ? 0 : statements);
    logger.reset();
    pool.reset();  // joins the worker
    return complete ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr,
                     "usage: %s string|macro|spdlog|spdlog-fields|string-filtered|macro-filtered|spdlog-filtered N\n",
                     argv[0]);
        return 2;
    }
    const std::string_view kind = argv[1];
    const std::uint64_t statements = std::strtoull(argv[2], nullptr, 10);
    int status = 2;
    if (kind.rfind("spdlog", 0) == 0) {
        status = runSpdlog(kind, statements);
    } else if (kind == "string" || kind == "macro" || kind == "string-filtered" || kind == "macro-filtered") {
        status = runOurs(kind, statements);
    } else {
        std::fprintf(stderr, "unknown kind '%s'\n", argv[1]);
    }
    if (status == 1) {
        std::fprintf(stderr, "FAILED: the sink saw %llu records\n", static_cast<unsigned long long>(gSeen.load()));
    }
    return status;
}
