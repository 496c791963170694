// Peak memory of a burst of statements behind a blocked sink, without a record limit and with a
// limit under each overflow policy. Each run is a child process of its own (peak RSS is
// process-wide), forked before this process ever logs, and its peak comes from wait4's
// ru_maxrss.
//
// One run: the only sink is held blocked by the first record; a producer thread makes the burst;
// once it has finished (no limit, Drop) or stopped making progress (Block, waiting for room), the
// sink is released and everything drains. Checked: with no limit and with Block every record
// arrives; with Drop, delivered + dropped == made.
//
//   rootlogger_bounded_memory_bench [--statements=N] [--limit=L] [--strict]
//
// Prints one JSON line per run and then a table. Exit status 0 when every run delivered or counted
// every record (and, with --strict, each limited run peaked at no more than 0.1 times the
// unbounded run); 1 otherwise; 2 on bad usage.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "RootLogger/ILogger.h"
#include "RootLogger/RootLoggerWrapper.h"

namespace {

using tavrin::OverflowPolicy;
using tavrin::RootLoggerLevel;
using tavrin::RootLoggerWrapper;
using Clock = std::chrono::steady_clock;

constexpr char kContext[] = "bench";  // tells the burst's records from the library's own
constexpr double kTargetRatio = 0.1;

// Counts the burst's records; the first one holds the worker until released.
class BlockedCountingSink : public tavrin::ILogger {
public:
    void log(const std::string& /*line*/, const tavrin::LogComponents& record) override {
        if (record.mLogContext != kContext) {
            return;
        }
        std::unique_lock<std::mutex> lock(mMutex);
        if (!mReleased) {
            mBlocked = true;
            mCondition.notify_all();
            mCondition.wait(lock, [this] { return mReleased; });
        }
        ++mSeen;
        mCondition.notify_all();
    }
    void clear() override {}
    void shutdown() override {}
    void flush() override {}
    void getInfo(std::string& info) override { info = "blocked counting sink"; }

    bool waitUntilBlocked() {
        std::unique_lock<std::mutex> lock(mMutex);
        return mCondition.wait_for(lock, std::chrono::seconds(30), [this] { return mBlocked; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(mMutex);
        mReleased = true;
        mCondition.notify_all();
    }
    // Waits until `total` records were seen or nothing arrived for a while; returns the count.
    std::uint64_t waitFor(std::uint64_t total) {
        std::unique_lock<std::mutex> lock(mMutex);
        std::uint64_t before = mSeen;
        while (mSeen < total) {
            if (!mCondition.wait_for(lock, std::chrono::seconds(10), [&] { return mSeen >= total; }) &&
                mSeen == before) {
                break;  // stalled: records are missing
            }
            before = mSeen;
        }
        return mSeen;
    }

private:
    std::mutex mMutex;
    std::condition_variable mCondition;
    bool mBlocked = false;
    bool mReleased = false;
    std::uint64_t mSeen = 0;
};

void statement(std::uint64_t i) {
    if (RootLoggerWrapper::shouldLog(RootLoggerLevel::Info)) {
        char message[64];
        std::snprintf(message, sizeof message, "Processed request batch %07llu for client session; all OK.",
                      static_cast<unsigned long long>(i % 10000000));
        RootLoggerWrapper::logMessage(message, RootLoggerLevel::Info, __LINE__, __FILE__, __func__, kContext);
    }
}

struct Mode {
    const char* name;
    bool limited;
    OverflowPolicy policy;
};

constexpr Mode kModes[] = {
    {"unbounded", false, OverflowPolicy::Block},
    {"block", true, OverflowPolicy::Block},
    {"drop", true, OverflowPolicy::Drop},
};

// The child's whole run; writes "delivered dropped seconds" to `out`.
int runChild(const Mode& mode, std::uint64_t statements, std::size_t limit, int out) {
    auto sink = std::make_shared<BlockedCountingSink>();
    RootLoggerWrapper::registerLogger(sink);
    RootLoggerWrapper::flush();
    if (mode.limited) {
        RootLoggerWrapper::setRecordLimit(limit, mode.policy);
    }
    statement(0);
    if (!sink->waitUntilBlocked()) {
        std::fprintf(stderr, "FAILED: %s: the worker never reached the sink\n", mode.name);
        return 1;
    }
    std::atomic<std::uint64_t> made{1};
    const auto start = Clock::now();
    std::thread producer([&made, statements] {
        for (std::uint64_t i = 1; i <= statements; ++i) {
            statement(i);
            made.store(i + 1, std::memory_order_relaxed);
        }
    });
    // Under Block the producer stops at the limit; release the sink once it no longer moves.
    std::uint64_t last = 0;
    while (made.load() < statements + 1) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const std::uint64_t now = made.load();
        if (now == last) {
            break;
        }
        last = now;
    }
    sink->release();
    producer.join();
    const std::uint64_t dropped = RootLoggerWrapper::droppedRecordCount();
    const std::uint64_t delivered = sink->waitFor(statements + 1 - dropped);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    char line[128];
    const int length = std::snprintf(line, sizeof line, "%llu %llu %.3f\n", static_cast<unsigned long long>(delivered),
                                     static_cast<unsigned long long>(dropped), seconds);
    if (write(out, line, static_cast<std::size_t>(length)) != length) {
        return 1;
    }
    RootLoggerWrapper::prepareExit();
    return 0;
}

struct Result {
    bool ok = false;
    long peakKb = 0;
    unsigned long long delivered = 0;
    unsigned long long dropped = 0;
    double seconds = 0;
};

Result runMode(const Mode& mode, std::uint64_t statements, std::size_t limit) {
    Result result;
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) {
        return result;
    }
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        _exit(runChild(mode, statements, limit, pipeEnds[1]));
    }
    close(pipeEnds[1]);
    if (child < 0) {
        close(pipeEnds[0]);
        return result;
    }
    char text[128] = {};
    std::size_t length = 0;
    ssize_t got = 0;
    while (length < sizeof text - 1 && (got = read(pipeEnds[0], text + length, sizeof text - 1 - length)) > 0) {
        length += static_cast<std::size_t>(got);
    }
    close(pipeEnds[0]);
    int status = 0;
    struct rusage usage {};
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "FAILED: %s: the run did not finish\n", mode.name);
        return result;
    }
    result.peakKb = usage.ru_maxrss;
    if (std::sscanf(text, "%llu %llu %lf", &result.delivered, &result.dropped, &result.seconds) != 3) {
        std::fprintf(stderr, "FAILED: %s: no result from the run\n", mode.name);
        return result;
    }
    const unsigned long long made = statements + 1;
    result.ok = mode.limited && mode.policy == OverflowPolicy::Drop ? result.delivered + result.dropped == made
                                                                    : result.delivered == made && result.dropped == 0;
    if (!result.ok) {
        std::fprintf(stderr, "FAILED: %s: %llu delivered + %llu dropped of %llu made\n", mode.name, result.delivered,
                     result.dropped, made);
    }
    return result;
}

bool takeOption(const char* argument, const char* name, std::string& value) {
    const std::size_t length = std::strlen(name);
    if (std::strncmp(argument, name, length) != 0 || argument[length] != '=') {
        return false;
    }
    value = argument + length + 1;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t statements = 1000000;
    std::size_t limit = 10000;
    bool strict = false;
    for (int i = 1; i < argc; ++i) {
        std::string value;
        if (takeOption(argv[i], "--statements", value)) {
            statements = std::strtoull(value.c_str(), nullptr, 10);
        } else if (takeOption(argv[i], "--limit", value)) {
            limit = std::strtoull(value.c_str(), nullptr, 10);
        } else if (std::strcmp(argv[i], "--strict") == 0) {
            strict = true;
        } else {
            std::fprintf(stderr, "usage: %s [--statements=N] [--limit=L] [--strict]\n", argv[0]);
            return 2;
        }
    }
    if (statements == 0 || limit == 0) {
        std::fprintf(stderr, "%s: --statements and --limit must be positive\n", argv[0]);
        return 2;
    }

    Result results[std::size(kModes)];
    bool ok = true;
    for (std::size_t m = 0; m < std::size(kModes); ++m) {
        results[m] = runMode(kModes[m], statements, limit);
        ok = ok && results[m].ok;
        std::printf(
            "{\"mode\": \"%s\", \"statements\": %llu, \"limit\": %zu, \"peak_rss_kb\": %ld, "
            "\"delivered\": %llu, \"dropped\": %llu, \"seconds\": %.3f, \"complete\": %s}\n",
            kModes[m].name, static_cast<unsigned long long>(statements), kModes[m].limited ? limit : 0,
            results[m].peakKb, results[m].delivered, results[m].dropped, results[m].seconds,
            results[m].ok ? "true" : "false");
    }

    const double unbounded = static_cast<double>(results[0].peakKb);
    std::printf("\n%-10s | %13s | %8s | %10s | %9s | %s\n", "run", "peak RSS (MB)", "vs none", "delivered", "dropped",
                "target");
    std::printf("-----------+---------------+----------+------------+-----------+---------------\n");
    bool targetsMet = true;
    for (std::size_t m = 0; m < std::size(kModes); ++m) {
        const double ratio = unbounded > 0 ? static_cast<double>(results[m].peakKb) / unbounded : 0;
        const bool met = !kModes[m].limited || ratio <= kTargetRatio;
        targetsMet = targetsMet && met;
        std::printf("%-10s | %13.1f | %7.3fx | %10llu | %9llu | %s\n", kModes[m].name,
                    static_cast<double>(results[m].peakKb) / 1024.0, ratio, results[m].delivered, results[m].dropped,
                    kModes[m].limited ? (met ? "<= 0.1x met" : "<= 0.1x MISSED") : "-");
    }
    if (!ok) {
        return 1;
    }
    return strict && !targetsMet ? 1 : 0;
}
