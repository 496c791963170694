// Cost and throughput of the root logger next to spdlog's asynchronous logger, in one program so
// that both run on the same machine, with the same compiler flags and the same statements.
//
// Every statement carries the same 59-byte message with one integer formatted into it, plus file,
// line and function. Ours is the statement macro RLOG_INFO (caller/ours_string: shouldLog, then
// logMessage with the message built beforehand); spdlog's through an async_logger with the block policy, an 8192-slot
// queue and one worker thread.
//
// Scenarios (benchmark names):
//   filtered/...                       a statement below the level threshold, time per statement
//   caller/...                         an accepted statement, wall time on the calling thread while
//                                      the worker drains into a counting sink
//   end_to_end/.../producers:N         N producers, 1,000,000 statements until a counting sink has
//                                      seen every one of them; records per second
//   masking/ours/strings:K             end_to_end with K blocklisted strings that never occur
//   fan_out/.../sinks:S                end_to_end with S counting sinks
// and, each in a process of its own because peak RSS is process-wide:
//   --memory=ours|spdlog               peak RSS of a burst of 1,000,000 statements while the only
//                                      sink is blocked, then released; one JSON line on stdout.
//
// Own options, taken out before Google Benchmark sees the command line:
//   --statements=N         statements per end-to-end iteration (default 1000000)
//   --memory=ours|spdlog   run the memory scenario instead of the benchmarks
//   --memory-statements=N  statements of the memory burst (default 1000000)
//
// Every scenario checks that its sinks saw exactly the statements it made; a lost or duplicated
// record marks the benchmark as failed and makes the program exit with status 1.
//
// Both loggers keep process-wide state, so the scenarios are arranged not to disturb each other:
// ours always uses the shared root logger (the facade is what users call), with one counting sink
// registered for the whole run that counts only the benchmark's own statements; scenarios that
// need more sinks or a blocklist add them and take them away again. Every spdlog scenario builds
// its own thread pool and logger and never touches spdlog's registry.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <spdlog/async_logger.h>
#include <spdlog/details/null_mutex.h>
#include <spdlog/details/thread_pool.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "RootLogger/ILogger.h"
#include "RootLogger/Log.h"
#include "RootLogger/RootLoggerWrapper.h"

namespace {

using tavrin::RootLoggerLevel;
using tavrin::RootLoggerWrapper;

// --- Settings and failure bookkeeping ---

struct Settings {
    std::uint64_t statements = 1000000;
    std::uint64_t memoryStatements = 1000000;
    std::string memoryMode;  // empty: run the benchmarks
};

Settings gSettings;
std::atomic<int> gFailures{0};

// How long a scenario waits for its records before it calls them lost. Generous, because the
// worker may share its core with other work; a healthy run never comes near it.
std::chrono::milliseconds waitLimit(std::uint64_t statements) {
    return std::chrono::milliseconds(60000 + statements / 10);
}

void fail(benchmark::State& state, const std::string& message) {
    ++gFailures;
    std::fprintf(stderr, "FAILED: %s\n", message.c_str());
    state.SkipWithError(message.c_str());
}

// --- The statements ---

// The one message of every statement: 59 bytes with the integer zero-padded to seven digits.
#define BENCH_MESSAGE_FORMAT "Processed request batch {:07} for client session; all OK."
constexpr std::size_t kMessageLength = 59;
constexpr char kContext[] = "bench";  // tells the benchmark's records from the library's own

std::uint64_t messageNumber(std::uint64_t i) {
    return i % 10000000;
}

std::string makeMessage(std::uint64_t i) {
    return fmt::format(BENCH_MESSAGE_FORMAT, messageNumber(i));
}

// An Info statement as a user writes it: the statement macro (level test first, then the
// compiled format).
void ourStatement(std::uint64_t i) {
    RLOG_INFO(kContext, BENCH_MESSAGE_FORMAT, messageNumber(i));
}

// The same statement with a message built beforehand: shouldLog, then logMessage.
void ourStringStatement(std::uint64_t i) {
    if (RootLoggerWrapper::shouldLog(RootLoggerLevel::Info)) {
        RootLoggerWrapper::logMessage(makeMessage(i), RootLoggerLevel::Info, __LINE__, __FILE__, __func__, kContext);
    }
}

void spdlogStatement(spdlog::logger& logger, std::uint64_t i) {
    logger.log(spdlog::source_loc{__FILE__, __LINE__, static_cast<const char*>(__func__)}, spdlog::level::info,
               BENCH_MESSAGE_FORMAT, messageNumber(i));
}

// --- Counting ---

// Counts records seen on one worker thread and lets another thread wait, bounded, for a total.
class Counter {
public:
    void add() {
        const std::uint64_t seen = mSeen.load(std::memory_order_relaxed) + 1;
        mSeen.store(seen, std::memory_order_release);
        if (seen == mTarget.load(std::memory_order_acquire)) {
            // Taking the mutex orders this store before the waiter's test of the predicate.
            { std::lock_guard<std::mutex> lock(mMutex); }
            mCondition.notify_all();
        }
    }

    std::uint64_t seen() const { return mSeen.load(std::memory_order_acquire); }

    // True once at least `total` records were seen; false after `limit`.
    bool waitFor(std::uint64_t total, std::chrono::milliseconds limit) {
        mTarget.store(total, std::memory_order_release);
        std::unique_lock<std::mutex> lock(mMutex);
        return mCondition.wait_for(lock, limit, [&] { return seen() >= total; });
    }

private:
    std::atomic<std::uint64_t> mSeen{0};
    std::atomic<std::uint64_t> mTarget{UINT64_MAX};
    std::mutex mMutex;
    std::condition_variable mCondition;
};

// Lets the first record through to a sink only after release(): holds the worker so that a burst
// piles up in the queue. Bounded, so a forgotten release cannot hang the program.
class Gate {
public:
    void passOrWait() {
        std::unique_lock<std::mutex> lock(mMutex);
        if (mReleased) {
            return;
        }
        mBlocked = true;
        mCondition.notify_all();
        mCondition.wait_for(lock, std::chrono::seconds(300), [this] { return mReleased; });
    }
    bool waitUntilBlocked() {
        std::unique_lock<std::mutex> lock(mMutex);
        return mCondition.wait_for(lock, std::chrono::seconds(30), [this] { return mBlocked; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(mMutex);
        mReleased = true;
        mCondition.notify_all();
    }

private:
    std::mutex mMutex;
    std::condition_variable mCondition;
    bool mBlocked = false;
    bool mReleased = false;
};

// Our sink: counts the benchmark's records. The root logger has already formatted the line.
class CountingSink final : public tavrin::ILogger {
public:
    explicit CountingSink(Gate* gate = nullptr) : mGate(gate) {}

    void log(const std::string& formattedLine, const tavrin::LogComponents& components) override {
        if (components.mLogContext != kContext) {
            return;  // the library's own records (level changes, blocklist additions)
        }
        if (mGate != nullptr) {
            mGate->passOrWait();
        }
        mBytes += formattedLine.size();
        mCounter.add();
    }
    void clear() override {}
    void shutdown() override {}
    void flush() override {}
    void getInfo(std::string& info) override { info = "benchmark counting sink"; }

    Counter& counter() { return mCounter; }

private:
    Gate* mGate;
    Counter mCounter;
    std::uint64_t mBytes = 0;  // worker-only
};

// spdlog's sink: formats the record with the sink's (default) pattern when asked to, as our worker
// always formats the line, and counts it.
class SpdlogCountingSink final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
public:
    explicit SpdlogCountingSink(bool format, Gate* gate = nullptr) : mFormat(format), mGate(gate) {}

    Counter& counter() { return mCounter; }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        if (mGate != nullptr) {
            mGate->passOrWait();
        }
        if (mFormat) {
            mBuffer.clear();
            formatter_->format(msg, mBuffer);
            mBytes += mBuffer.size();
        }
        mCounter.add();
    }
    void flush_() override {}

private:
    bool mFormat;
    Gate* mGate;
    spdlog::memory_buf_t mBuffer;
    std::uint64_t mBytes = 0;
    Counter mCounter;
};

// --- Our side: the shared root logger with one counting sink for the whole run ---

CountingSink& ourMainSink() {
    static CountingSink* const sink = [] {
        auto owned = std::make_shared<CountingSink>();
        CountingSink* raw = owned.get();
        RootLoggerWrapper::registerLogger(std::move(owned));
        RootLoggerWrapper::flush();  // statements are dropped until the registration has run
        return raw;
    }();
    return *sink;
}

// Every sink of `sinks` saw exactly `expected` more records than at `before`, after the worker has
// run everything posted so far.
bool checkOurCounts(benchmark::State& state, const std::vector<Counter*>& sinks,
                    const std::vector<std::uint64_t>& before, std::uint64_t expected) {
    RootLoggerWrapper::flush();
    for (std::size_t i = 0; i < sinks.size(); ++i) {
        const std::uint64_t got = sinks[i]->seen() - before[i];
        if (got != expected) {
            fail(state, "sink " + std::to_string(i) + " saw " + std::to_string(got) + " records, expected " +
                            std::to_string(expected));
            return false;
        }
    }
    return true;
}

std::vector<std::uint64_t> snapshot(const std::vector<Counter*>& counters) {
    std::vector<std::uint64_t> values;
    values.reserve(counters.size());
    for (Counter* counter : counters) {
        values.push_back(counter->seen());
    }
    return values;
}

// Makes `statements` statements from `producers` threads (the calling thread is one of them) and
// returns when all have been made.
template <typename Statement>
void produce(int producers, std::uint64_t statements, const Statement& statement) {
    auto share = [&](int index, std::uint64_t& begin, std::uint64_t& end) {
        const std::uint64_t each = statements / static_cast<std::uint64_t>(producers);
        begin = each * static_cast<std::uint64_t>(index);
        end = index + 1 == producers ? statements : begin + each;
    };
    std::vector<std::thread> threads;
    for (int index = 1; index < producers; ++index) {
        threads.emplace_back([&, index] {
            std::uint64_t begin = 0;
            std::uint64_t end = 0;
            share(index, begin, end);
            for (std::uint64_t i = begin; i < end; ++i) {
                statement(i);
            }
        });
    }
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    share(0, begin, end);
    for (std::uint64_t i = begin; i < end; ++i) {
        statement(i);
    }
    for (auto& thread : threads) {
        thread.join();
    }
}

// One timed iteration = `statements` statements made and seen by the last sink (sinks are called in
// order, so the last one seeing a record means all did).
template <typename Statement>
void runEndToEnd(benchmark::State& state, const std::vector<Counter*>& sinks, int producers, const Statement& statement,
                 bool ours) {
    const std::uint64_t statements = gSettings.statements;
    const auto before = snapshot(sinks);
    std::uint64_t done = 0;
    for (auto _ : state) {
        produce(producers, statements, statement);
        if (!sinks.back()->waitFor(before.back() + done + statements, waitLimit(statements))) {
            fail(state, "records lost: the sink saw " + std::to_string(sinks.back()->seen() - before.back() - done) +
                            " of " + std::to_string(statements));
            return;
        }
        done += statements;
    }
    if (ours) {
        if (!checkOurCounts(state, sinks, before, done)) {
            return;
        }
    } else {
        for (std::size_t i = 0; i < sinks.size(); ++i) {
            if (sinks[i]->seen() - before[i] != done) {
                fail(state, "spdlog sink " + std::to_string(i) + " saw " +
                                std::to_string(sinks[i]->seen() - before[i]) + " records, expected " +
                                std::to_string(done));
                return;
            }
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(done));
    state.counters["statements"] = static_cast<double>(statements);
}

// --- spdlog side: a thread pool and logger of its own for every scenario ---

struct SpdlogSetup {
    std::shared_ptr<spdlog::details::thread_pool> pool;
    std::vector<std::shared_ptr<SpdlogCountingSink>> sinks;
    std::shared_ptr<spdlog::async_logger> logger;

    SpdlogSetup(std::size_t queueSlots, int sinkCount, bool format, Gate* gate = nullptr) {
        pool = std::make_shared<spdlog::details::thread_pool>(queueSlots, 1);
        std::vector<spdlog::sink_ptr> erased;
        for (int i = 0; i < sinkCount; ++i) {
            sinks.push_back(std::make_shared<SpdlogCountingSink>(format, gate));
            erased.push_back(sinks.back());
        }
        logger = std::make_shared<spdlog::async_logger>("bench", erased.begin(), erased.end(), pool,
                                                        spdlog::async_overflow_policy::block);
        logger->set_level(spdlog::level::trace);
    }
    ~SpdlogSetup() {
        logger.reset();
        pool.reset();  // drains the queue and joins the worker
    }
    SpdlogSetup(const SpdlogSetup&) = delete;
    SpdlogSetup& operator=(const SpdlogSetup&) = delete;

    std::vector<Counter*> counters() {
        std::vector<Counter*> result;
        for (auto& sink : sinks) {
            result.push_back(&sink->counter());
        }
        return result;
    }
};

constexpr std::size_t kSpdlogQueueSlots = 8192;

// --- Scenarios ---

void filteredOurs(benchmark::State& state) {
    Counter& counter = ourMainSink().counter();
    const RootLoggerLevel::Level previous = RootLoggerWrapper::getLogLevel();
    RootLoggerWrapper::setLogLevel(RootLoggerLevel::Error);
    const std::vector<Counter*> sinks{&counter};
    const auto before = snapshot(sinks);
    std::uint64_t i = 0;
    for (auto _ : state) {
        ourStatement(i++);
    }
    RootLoggerWrapper::setLogLevel(previous);
    checkOurCounts(state, sinks, before, 0);
}

void filteredSpdlog(benchmark::State& state) {
    SpdlogSetup setup(kSpdlogQueueSlots, 1, false);
    setup.logger->set_level(spdlog::level::err);
    std::uint64_t i = 0;
    for (auto _ : state) {
        spdlogStatement(*setup.logger, i++);
    }
    if (setup.sinks[0]->counter().seen() != 0) {
        fail(state, "spdlog delivered a filtered statement");
    }
}

template <void (*Statement)(std::uint64_t)>
void callerOurs(benchmark::State& state) {
    Counter& counter = ourMainSink().counter();
    const std::uint64_t before = counter.seen();
    std::uint64_t i = 0;
    for (auto _ : state) {
        Statement(i++);
    }
    // Untimed: the backlog drains, and every statement must arrive.
    const std::uint64_t made = static_cast<std::uint64_t>(state.iterations());
    if (!counter.waitFor(before + made, waitLimit(made)) || !checkOurCounts(state, {&counter}, {before}, made)) {
        if (!state.error_occurred()) {
            fail(state, "records lost in caller/ours");
        }
        return;
    }
    state.SetItemsProcessed(state.iterations());
}

void callerSpdlog(benchmark::State& state) {
    SpdlogSetup setup(kSpdlogQueueSlots, 1, false);
    Counter& counter = setup.sinks[0]->counter();
    std::uint64_t i = 0;
    for (auto _ : state) {
        spdlogStatement(*setup.logger, i++);
    }
    const std::uint64_t made = static_cast<std::uint64_t>(state.iterations());
    if (!counter.waitFor(made, waitLimit(made)) || counter.seen() != made) {
        fail(state, "spdlog sink saw " + std::to_string(counter.seen()) + " of " + std::to_string(made));
        return;
    }
    state.SetItemsProcessed(state.iterations());
}

void endToEndOurs(benchmark::State& state, int producers) {
    runEndToEnd(
        state, {&ourMainSink().counter()}, producers, [](std::uint64_t i) { ourStatement(i); }, true);
}

void endToEndSpdlog(benchmark::State& state, int producers) {
    SpdlogSetup setup(kSpdlogQueueSlots, 1, true);
    spdlog::async_logger& logger = *setup.logger;
    runEndToEnd(
        state, setup.counters(), producers, [&logger](std::uint64_t i) { spdlogStatement(logger, i); }, false);
}

// Random tokens of 8 to 16 letters and digits that do not occur in any message.
std::vector<std::string> blockListTokens(int count) {
    std::mt19937 random(20240611u);
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::uniform_int_distribution<std::size_t> letter(0, alphabet.size() - 1);
    std::uniform_int_distribution<int> length(8, 16);
    const std::string sample = makeMessage(1234567);
    std::vector<std::string> tokens;
    while (static_cast<int>(tokens.size()) < count) {
        std::string token;
        const int n = length(random);
        for (int i = 0; i < n; ++i) {
            token += alphabet[letter(random)];
        }
        // Seven digits at most in a message, and no token of only digits can fit into one.
        const bool onlyDigits = token.find_first_not_of("0123456789") == std::string::npos;
        if (!onlyDigits && sample.find(token) == std::string::npos) {
            tokens.push_back(std::move(token));
        }
    }
    return tokens;
}

std::size_t blockListSize() {
    auto size = std::make_shared<std::atomic<std::size_t>>(SIZE_MAX);
    RootLoggerWrapper::getBlockListItems([size](const std::vector<std::string>& items) { size->store(items.size()); });
    RootLoggerWrapper::flush();  // the callback has run once flush returns
    return size->load();
}

void maskingOurs(benchmark::State& state, int strings) {
    for (const std::string& token : blockListTokens(strings)) {
        RootLoggerWrapper::blockListString(token);
    }
    if (blockListSize() != static_cast<std::size_t>(strings)) {
        fail(state,
             "blocklist holds " + std::to_string(blockListSize()) + " strings, expected " + std::to_string(strings));
        RootLoggerWrapper::clear();
        return;
    }
    endToEndOurs(state, 1);
    RootLoggerWrapper::clear();  // empties the blocklist (and the statistics) for the scenarios after this
    if (blockListSize() != 0) {
        fail(state, "blocklist not empty after clear");
    }
}

void fanOutOurs(benchmark::State& state, int sinkCount) {
    std::vector<std::shared_ptr<CountingSink>> extra;
    std::vector<Counter*> counters{&ourMainSink().counter()};
    for (int i = 1; i < sinkCount; ++i) {
        extra.push_back(std::make_shared<CountingSink>());
        counters.push_back(&extra.back()->counter());
        RootLoggerWrapper::registerLogger(extra.back());
    }
    RootLoggerWrapper::flush();
    runEndToEnd(
        state, counters, 1, [](std::uint64_t i) { ourStatement(i); }, true);
    for (auto& sink : extra) {
        RootLoggerWrapper::unregisterLogger(sink);
    }
    RootLoggerWrapper::flush();
}

void fanOutSpdlog(benchmark::State& state, int sinkCount) {
    SpdlogSetup setup(kSpdlogQueueSlots, sinkCount, true);
    spdlog::async_logger& logger = *setup.logger;
    runEndToEnd(
        state, setup.counters(), 1, [&logger](std::uint64_t i) { spdlogStatement(logger, i); }, false);
}

// --- Memory: one process per logger ---

struct MemoryStatus {
    long hwmKb = -1;  // peak resident set so far
    long rssKb = -1;  // resident set now
};

MemoryStatus readMemoryStatus() {
    MemoryStatus status;
    std::ifstream file("/proc/self/status");
    std::string line;
    while (std::getline(file, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            status.hwmKb = std::strtol(line.c_str() + 6, nullptr, 10);
        } else if (line.rfind("VmRSS:", 0) == 0) {
            status.rssKb = std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return status;
}

int reportMemory(const char* mode, std::uint64_t statements, const MemoryStatus& baseline,
                 const MemoryStatus& afterSetup, const MemoryStatus& afterBurst, const MemoryStatus& afterDrain,
                 double burstSeconds, bool complete, std::uint64_t seen) {
    const double growthBytes = static_cast<double>(afterDrain.hwmKb - baseline.hwmKb) * 1024.0;
    std::printf(
        "{\"mode\": \"%s\", \"statements\": %llu, \"complete\": %s, \"seen\": %llu, \"baseline_hwm_kb\": %ld, "
        "\"after_setup_rss_kb\": %ld, \"after_burst_rss_kb\": %ld, \"peak_hwm_kb\": %ld, \"after_drain_rss_kb\": %ld, "
        "\"peak_growth_bytes\": %.0f, \"bytes_per_record\": %.1f, \"burst_seconds\": %.3f}\n",
        mode, static_cast<unsigned long long>(statements), complete ? "true" : "false",
        static_cast<unsigned long long>(seen), baseline.hwmKb, afterSetup.rssKb, afterBurst.rssKb, afterDrain.hwmKb,
        afterDrain.rssKb, growthBytes, growthBytes / static_cast<double>(statements), burstSeconds);
    if (!complete) {
        std::fprintf(stderr, "FAILED: memory/%s: the sink saw %llu of %llu records\n", mode,
                     static_cast<unsigned long long>(seen), static_cast<unsigned long long>(statements) + 1);
        return 1;
    }
    return 0;
}

// The worker is held inside the sink by the first record; then `statements` more pile up in the
// queue; then the sink is released and everything drains.
int memoryOurs(std::uint64_t statements) {
    const MemoryStatus baseline = readMemoryStatus();
    Gate gate;
    auto sink = std::make_shared<CountingSink>(&gate);
    Counter& counter = sink->counter();
    RootLoggerWrapper::registerLogger(sink);
    RootLoggerWrapper::flush();
    ourStatement(0);
    if (!gate.waitUntilBlocked()) {
        std::fprintf(stderr, "FAILED: memory/ours: the worker never reached the sink\n");
        return 1;
    }
    const MemoryStatus afterSetup = readMemoryStatus();
    const auto start = std::chrono::steady_clock::now();
    for (std::uint64_t i = 1; i <= statements; ++i) {
        ourStatement(i);
    }
    const double burstSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const MemoryStatus afterBurst = readMemoryStatus();
    gate.release();
    const bool complete = counter.waitFor(statements + 1, waitLimit(statements));
    RootLoggerWrapper::flush();
    const bool exact = complete && counter.seen() == statements + 1;
    const MemoryStatus afterDrain = readMemoryStatus();
    const int status = reportMemory("ours", statements, baseline, afterSetup, afterBurst, afterDrain, burstSeconds,
                                    exact, counter.seen());
    RootLoggerWrapper::prepareExit();
    return status;
}

int memorySpdlog(std::uint64_t statements) {
    const MemoryStatus baseline = readMemoryStatus();
    Gate gate;
    // A queue of 1 << 20 slots holds the whole burst, so the block policy never blocks the producer.
    SpdlogSetup setup(std::size_t{1} << 20, 1, false, &gate);
    Counter& counter = setup.sinks[0]->counter();
    spdlogStatement(*setup.logger, 0);
    if (!gate.waitUntilBlocked()) {
        std::fprintf(stderr, "FAILED: memory/spdlog: the worker never reached the sink\n");
        return 1;
    }
    const MemoryStatus afterSetup = readMemoryStatus();
    const auto start = std::chrono::steady_clock::now();
    for (std::uint64_t i = 1; i <= statements; ++i) {
        spdlogStatement(*setup.logger, i);
    }
    const double burstSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const MemoryStatus afterBurst = readMemoryStatus();
    gate.release();
    const bool complete = counter.waitFor(statements + 1, waitLimit(statements));
    const bool exact = complete && counter.seen() == statements + 1;
    const MemoryStatus afterDrain = readMemoryStatus();
    return reportMemory("spdlog", statements, baseline, afterSetup, afterBurst, afterDrain, burstSeconds, exact,
                        counter.seen());
}

// --- Command line ---

bool takeOption(const char* argument, const char* name, std::string& value) {
    const std::size_t length = std::strlen(name);
    if (std::strncmp(argument, name, length) == 0 && argument[length] == '=') {
        value = argument + length + 1;
        return true;
    }
    return false;
}

// Removes this program's own options from argv; false on a malformed one.
bool parseOwnOptions(int& argc, char** argv) {
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        std::string value;
        if (takeOption(argv[i], "--statements", value)) {
            gSettings.statements = std::strtoull(value.c_str(), nullptr, 10);
            if (gSettings.statements == 0) {
                return false;
            }
        } else if (takeOption(argv[i], "--memory-statements", value)) {
            gSettings.memoryStatements = std::strtoull(value.c_str(), nullptr, 10);
            if (gSettings.memoryStatements == 0) {
                return false;
            }
        } else if (takeOption(argv[i], "--memory", value)) {
            if (value != "ours" && value != "spdlog") {
                return false;
            }
            gSettings.memoryMode = value;
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    argv[argc] = nullptr;
    return true;
}

void registerBenchmarks() {
    using benchmark::RegisterBenchmark;
    RegisterBenchmark("filtered/ours", filteredOurs);
    RegisterBenchmark("filtered/spdlog", filteredSpdlog);
    RegisterBenchmark("caller/ours", callerOurs<ourStatement>)->UseRealTime();
    RegisterBenchmark("caller/ours_string", callerOurs<ourStringStatement>)->UseRealTime();
    RegisterBenchmark("caller/spdlog", callerSpdlog)->UseRealTime();

    // One iteration is a whole burst of statements; repetitions give the spread.
    auto burst = [](benchmark::internal::Benchmark* benchmark) {
        benchmark->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
    };
    for (int producers : {1, 2}) {
        const std::string suffix = "/producers:" + std::to_string(producers);
        burst(RegisterBenchmark(("end_to_end/ours" + suffix).c_str(),
                                [producers](benchmark::State& state) { endToEndOurs(state, producers); }));
        burst(RegisterBenchmark(("end_to_end/spdlog" + suffix).c_str(),
                                [producers](benchmark::State& state) { endToEndSpdlog(state, producers); }));
    }
    for (int strings : {0, 100, 1000}) {
        burst(RegisterBenchmark(("masking/ours/strings:" + std::to_string(strings)).c_str(),
                                [strings](benchmark::State& state) { maskingOurs(state, strings); }));
    }
    for (int sinks : {1, 4, 8}) {
        const std::string suffix = "/sinks:" + std::to_string(sinks);
        burst(RegisterBenchmark(("fan_out/ours" + suffix).c_str(),
                                [sinks](benchmark::State& state) { fanOutOurs(state, sinks); }));
        burst(RegisterBenchmark(("fan_out/spdlog" + suffix).c_str(),
                                [sinks](benchmark::State& state) { fanOutSpdlog(state, sinks); }));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (!parseOwnOptions(argc, argv)) {
        std::fprintf(stderr,
                     "usage: %s [--statements=N] [--memory=ours|spdlog [--memory-statements=N]] "
                     "[Google Benchmark options]\n",
                     argv[0]);
        return 2;
    }
    if (makeMessage(0).size() != kMessageLength) {
        std::fprintf(stderr, "benchmark message is %zu bytes, not %zu\n", makeMessage(0).size(), kMessageLength);
        return 2;
    }
    if (gSettings.memoryMode == "ours") {
        return memoryOurs(gSettings.memoryStatements);
    }
    if (gSettings.memoryMode == "spdlog") {
        return memorySpdlog(gSettings.memoryStatements);
    }

    registerBenchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 2;
    }
    ourMainSink();  // registered before any scenario runs
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    RootLoggerWrapper::prepareExit();
    if (gFailures.load() != 0) {
        std::fprintf(stderr, "%d benchmark check(s) failed: records were lost or duplicated\n", gFailures.load());
        return 1;
    }
    return 0;
}
