#include "RootLogger/sinks/LoggingSession.h"

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>

#include "RootLogger/RootLoggerWrapper.h"
#include "RootLogger/sinks/internal/WorkerBarrier.h"

namespace tavrin::sinks {

namespace {

constexpr std::chrono::milliseconds kRegistrationLimit{5000};
constexpr std::chrono::milliseconds kExitLimit{5000};

void deliverAtExit() {
    internal::deliverQueuedAndFlush(kExitLimit);
}

}  // namespace

LoggingSession::LoggingSession(std::vector<std::shared_ptr<tavrin::ILogger>> sinks) {
    for (std::size_t i = 0; i < sinks.size(); ++i) {
        if (!sinks[i]) {
            throw std::invalid_argument("LoggingSession: sink " + std::to_string(i) + " of " +
                                        std::to_string(sinks.size()) + " is null");
        }
    }
    for (auto& sink : sinks) {
        RootLoggerWrapper::registerLogger(std::move(sink));
    }
    // Until the first registration task has run the root logger drops every statement; a task
    // posted after the registrations runs after them.
    internal::runOnWorkerAndWait(nullptr, kRegistrationLimit);
}

LoggingSession::~LoggingSession() {
    RootLoggerWrapper::prepareExit();
}

void deliverQueuedRecordsAtExit() {
    static std::once_flag once;
    std::call_once(once, [] { std::atexit(deliverAtExit); });
}

}  // namespace tavrin::sinks
