// Registers a console sink, logs from a few threads and shuts down in order.
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RootLogger/ILogger.h"
#include "RootLogger/RootLoggerWrapper.h"

namespace {

using tavrin::RootLoggerLevel;
using tavrin::RootLoggerWrapper;

// The sink: every call comes from the logger's worker thread, one at a time.
class ConsoleSink : public tavrin::ILogger {
public:
    void log(const std::string& formattedLine, const tavrin::LogComponents&) override {
        std::cout << formattedLine << '\n';
    }
    void clear() override {}
    void shutdown() override { std::cout << "console sink: shutdown" << std::endl; }
    void flush() override { std::cout.flush(); }
    void getInfo(std::string& info) override { info = "console sink"; }
};

#define DEMO_LOG(level, message, context)                                                          \
    do {                                                                                           \
        if (RootLoggerWrapper::shouldLog(level)) {                                                 \
            RootLoggerWrapper::logMessage((message), (level), __LINE__, __FILE__, __func__, (context)); \
        }                                                                                          \
    } while (0)

void worker(int id) {
    for (int i = 0; i < 3; ++i) {
        DEMO_LOG(RootLoggerLevel::Info, "worker " + std::to_string(id) + " step " + std::to_string(i), "demo");
    }
}

}  // namespace

int main() {
    RootLoggerWrapper::registerLogger(std::make_shared<ConsoleSink>());
    // Statements made before the first registration has run on the worker are dropped; flushing
    // waits for the registration task.
    RootLoggerWrapper::flush();

    DEMO_LOG(RootLoggerLevel::Info, "demo started", "demo");

    std::vector<std::thread> threads;
    for (int id = 0; id < 3; ++id) {
        threads.emplace_back(worker, id);
    }
    for (auto& thread : threads) {
        thread.join();
    }

    DEMO_LOG(RootLoggerLevel::Info, "demo finished", "demo");
    RootLoggerWrapper::flush();
    RootLoggerWrapper::prepareExit();
    return 0;
}
