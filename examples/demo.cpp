// A tour of libRootLogger: a console sink, statements from several threads, run-time levels, a
// rate-limited statement, the privacy blocklist, the statistics, and an orderly shutdown.
#include <chrono>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "RootLogger/ILogger.h"
#include "RootLogger/Log.h"
#include "RootLogger/RootLoggerWrapper.h"

namespace {

using tavrin::RootLoggerLevel;
using tavrin::RootLoggerWrapper;

// The sink. Every call comes from the logger's worker thread, one at a time, so it needs no lock.
class ConsoleSink : public tavrin::ILogger {
public:
    void log(const std::string& formattedLine, const tavrin::LogComponents& /*components*/) override {
        std::cout << formattedLine << '\n';
    }
    void clear() override {}
    void shutdown() override { std::cout << "[console sink] shutdown\n"; }
    void flush() override { std::cout.flush(); }
    void getInfo(std::string& info) override { info = "console sink (stdout)"; }
};

void worker(int id) {
    for (int step = 0; step < 3; ++step) {
        // The level is tested first: a filtered statement formats nothing and evaluates no argument.
        RLOG_INFO("demo", "worker {} step {}", id, step);
    }
}

// Query results arrive on the worker thread; wait for them with a bound.
template <typename T>
T await(std::future<T> result) {
    if (result.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        std::cerr << "demo: no answer from the logger\n";
        std::exit(1);
    }
    return result.get();
}

}  // namespace

int main() {
    auto sink = std::make_shared<ConsoleSink>();
    RootLoggerWrapper::registerLogger(sink);
    // Statements are dropped until the first registration has run on the worker; flush waits for it.
    RootLoggerWrapper::flush();

    std::cout << "== statements from several threads\n";
    RLOG_INFO("demo", "demo started");
    std::vector<std::thread> threads;
    threads.reserve(3);
    for (int id = 0; id < 3; ++id) {
        threads.emplace_back(worker, id);
    }
    for (auto& thread : threads) {
        thread.join();
    }
    RootLoggerWrapper::flush();

    std::cout << "== levels at run time: threshold Warn, then back to Debug\n";
    RootLoggerWrapper::setLogLevel(RootLoggerLevel::Warn);
    RLOG_INFO("demo", "this Info statement is filtered out");
    RLOG_WARN("demo", "a Warn statement passes");
    RootLoggerWrapper::setLogLevel(RootLoggerLevel::Debug);
    RLOG_DEBUG("demo", "Debug passes again");
    RootLoggerWrapper::flush();

    std::cout << "== a rate-limited statement: every 4th of 10 runs\n";
    for (int run = 0; run < 10; ++run) {
        RLOG_INFO_EVERY_N(4, "demo", "run {} of 10", run);
    }
    RootLoggerWrapper::flush();

    std::cout << "== privacy blocklist\n";
    RootLoggerWrapper::blockListString("alice@example.com");
    RLOG_INFO("demo", "login of {} succeeded", "alice@example.com");
    const std::string filtered = RootLoggerWrapper::filterStrings("mail to alice@example.com");
    RootLoggerWrapper::flush();
    std::cout << "filterStrings gives: " << filtered << '\n';

    std::cout << "== sinks and statistics\n";
    std::promise<std::vector<std::string>> infos;
    RootLoggerWrapper::getLoggerInfo([&infos](const std::vector<std::string>& result) { infos.set_value(result); });
    for (const auto& info : await(infos.get_future())) {
        std::cout << "sink: " << info << '\n';
    }
    using Counts = std::vector<std::pair<std::string, int>>;
    std::promise<std::pair<Counts, unsigned long>> statistics;
    RootLoggerWrapper::getLoggingInfo(3, [&statistics](Counts positions, const Counts& /*blocked*/,
                                                       unsigned long records, unsigned long /*blockedRecords*/) {
        statistics.set_value({std::move(positions), records});
    });
    const auto [positions, records] = await(statistics.get_future());
    std::cout << records << " records counted; busiest source positions:\n";
    for (const auto& [position, count] : positions) {
        std::cout << "  " << position << " -> " << count << '\n';
    }

    std::cout << "== shutdown\n";
    RLOG_INFO("demo", "demo finished");
    // A message that is already built goes through the string statement.
    const std::string prebuilt = "goodbye";
    if (RootLoggerWrapper::shouldLog(RootLoggerLevel::Info)) {
        RootLoggerWrapper::logMessage(prebuilt, RootLoggerLevel::Info, __LINE__, __FILE__, __func__, "demo");
    }
    RootLoggerWrapper::flush();
    // Every statement made so far reaches the sink before its shutdown().
    RootLoggerWrapper::prepareExit();
    return 0;
}
