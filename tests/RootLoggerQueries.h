#pragma once

// Synchronous, bounded forms of the root logger's queries for the test programs. A query runs on
// the worker thread after every task posted before it, so a returned answer also proves that those
// tasks have run; loggerInfo() doubles as a barrier for that reason. A query whose answer does not
// come within the limit (queue stopped, worker held) reports a test failure and returns nothing.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "RootLogger/RootLogger.h"
#include "TestSinks.h"

namespace testsupport {

using Counts = std::vector<std::pair<std::string, int>>;

struct LoggingInfo {
    Counts positions;
    Counts files;
    unsigned long messages = 0;
    unsigned long bytes = 0;
    std::thread::id thread;  // where the callback ran
};

template <typename T>
std::optional<T> waitForAnswer(std::future<T>& answer, std::chrono::milliseconds limit = kWaitLimit) {
    if (answer.wait_for(limit) != std::future_status::ready) {
        return std::nullopt;
    }
    try {
        return answer.get();
    } catch (const std::future_error&) {
        return std::nullopt;  // the task was dropped unrun
    }
}

// The descriptions of the registered sinks, or nothing when no answer came.
inline std::optional<std::vector<std::string>> loggerInfo(tavrin::RootLogger& logger,
                                                          std::chrono::milliseconds limit = kWaitLimit) {
    auto promise = std::make_shared<std::promise<std::vector<std::string>>>();
    auto answer = promise->get_future();
    logger.getLoggerInfo([promise](const std::vector<std::string>& infos) { promise->set_value(infos); });
    return waitForAnswer(answer, limit);
}

// Waits until every task posted to `logger` before the call has run.
inline bool drain(tavrin::RootLogger& logger, std::chrono::milliseconds limit = kWaitLimit) {
    return loggerInfo(logger, limit).has_value();
}

inline std::optional<LoggingInfo> loggingInfo(tavrin::RootLogger& logger, unsigned long maxEntries) {
    auto promise = std::make_shared<std::promise<LoggingInfo>>();
    auto answer = promise->get_future();
    logger.getLoggingInfo(maxEntries, [promise](Counts positions, Counts files, unsigned long messages,
                                                unsigned long bytes) {
        promise->set_value({std::move(positions), std::move(files), messages, bytes, std::this_thread::get_id()});
    });
    return waitForAnswer(answer);
}

inline std::optional<std::vector<std::string>> blockListItems(tavrin::RootLogger& logger) {
    auto promise = std::make_shared<std::promise<std::vector<std::string>>>();
    auto answer = promise->get_future();
    logger.getBlockListItems([promise](const std::vector<std::string>& items) { promise->set_value(items); });
    return waitForAnswer(answer);
}

// Runs `body` on a thread of its own and waits for it, at most `limit`. A body that does not finish
// cannot be joined or left behind safely, so the process ends with a message instead of hanging.
template <typename Body>
void runOnThreadWithin(Body&& body, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    std::thread thread([done, body = std::forward<Body>(body)]() mutable {
        body();
        done->set_value();
    });
    if (finished.wait_for(limit) != std::future_status::ready) {
        ADD_FAILURE() << "a thread did not finish in time";
        std::fprintf(stderr, "runOnThreadWithin: thread still running after the limit, aborting\n");
        std::abort();
    }
    thread.join();
}

}  // namespace testsupport
