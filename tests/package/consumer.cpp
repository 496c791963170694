// An application that uses only the installed package: registers a sink, logs one statement and
// shuts the logger down in order. Built once with the string statement and, with
// CONSUMER_WITH_MACROS, once with the statement macros (RootLogger::Log, {fmt} brought along).
// Exits with 0 when the sink received the statement's record and its shutdown; prints what went
// wrong otherwise. Also prints which libRootLogger and libQBXUtilities were loaded, so that the
// caller can make sure they are the installed ones, and the language standard it was compiled as
// (the package must work from C++17 on).

// Every installed public header, so that a header missing from the install shows here.
#include "AsyncQueue/AsyncQueue.h"
#include "AsyncQueue/IAsyncQueue.h"
#include "RootLogger/ILogger.h"
#include "RootLogger/LogComponents.h"
#include "RootLogger/RootLogger.h"
#include "RootLogger/RootLoggerLevel.h"
#include "RootLogger/RootLoggerWrapper.h"
#include "TaskFunction.h"
#include "utilities/Assert.h"
#include "utilities/ExternalInputHint.h"
#include "utilities/SourceLocation.h"
#include "utilities/StringUtils.h"
#include "utilities/ThreadUtilities.h"
#include "utilities/TimeUtils.h"
#ifdef CONSUMER_WITH_MACROS
#include "RootLogger/Log.h"
#endif

#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#if __cplusplus >= 202002L
#include <span>
#endif

namespace {

using tavrin::RootLoggerLevel;
using tavrin::RootLoggerWrapper;

const char* const kMessage = "hello from the package consumer";

class CollectingSink : public tavrin::ILogger {
public:
    void log(const std::string& formattedLine, const tavrin::LogComponents& components) override {
        std::lock_guard<std::mutex> lock(mMutex);
        mLines.push_back(formattedLine);
        mRecords.push_back(components);
    }
    void clear() override {}
    void shutdown() override {
        std::lock_guard<std::mutex> lock(mMutex);
        ++mShutdowns;
    }
    void flush() override {}
    void getInfo(std::string& info) override { info = "package consumer sink"; }

    std::mutex mMutex;
    std::vector<std::string> mLines;              // guarded by mMutex
    std::vector<tavrin::LogComponents> mRecords;  // guarded by mMutex
    int mShutdowns = 0;                           // guarded by mMutex
};

// The path of the library `name` as this process has mapped it.
std::string loadedLibrary(const std::string& name) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        const auto slash = line.find('/');
        if (slash != std::string::npos && line.find(name, slash) != std::string::npos) {
            return line.substr(slash);
        }
    }
    return "(not found)";
}

}  // namespace

int main() {
    std::cout << "libRootLogger: " << loadedLibrary("libRootLogger.so") << std::endl;
    std::cout << "libQBXUtilities: " << loadedLibrary("libQBXUtilities.so") << std::endl;
    std::cout << "C++: " << __cplusplus << std::endl;
#if __cplusplus >= 202002L
    // A C++20 program gets its own standard library with the package's headers.
    const char text[] = "span";
    std::cout << "std::span of " << std::span<const char>(text).size() << " characters" << std::endl;
#endif

    auto sink = std::make_shared<CollectingSink>();
    RootLoggerWrapper::registerLogger(sink);
    RootLoggerWrapper::flush();  // statements before the registration has run would be dropped

#ifdef CONSUMER_WITH_MACROS
    const int line = __LINE__ + 1;
    RLOG_INFO("consumer", "hello from the package {}", "consumer");
#else
    const int line = __LINE__ + 2;
    if (RootLoggerWrapper::shouldLog(RootLoggerLevel::Info)) {
        RootLoggerWrapper::logMessage(kMessage, RootLoggerLevel::Info, __LINE__, __FILE__, __func__, "consumer");
    }
#endif
    RootLoggerWrapper::flush();
    RootLoggerWrapper::prepareExit();

    // The worker has stopped: nothing else touches the sink now.
    std::lock_guard<std::mutex> lock(sink->mMutex);
    int failures = 0;
    auto check = [&failures](bool ok, const std::string& what) {
        if (!ok) {
            std::cerr << "consumer: " << what << std::endl;
            ++failures;
        }
    };
    const tavrin::LogComponents* found = nullptr;
    for (const auto& record : sink->mRecords) {
        if (record.mMessage == kMessage) {
            found = &record;
        }
    }
    check(found != nullptr, "the sink did not receive the statement");
    if (found != nullptr) {
        check(found->mLevel == "Info", "level is '" + found->mLevel + "'");
        check(found->mFileName == "consumer.cpp", "file name is '" + found->mFileName + "'");
        check(found->mLine == line, "line is " + std::to_string(found->mLine));
        check(found->mThreadId == ThreadUtilities::getThreadIdHexString(), "thread id is '" + found->mThreadId + "'");
        check(found->mLogContext == "consumer", "context is '" + found->mLogContext + "'");
    }
    check(sink->mShutdowns == 1, "shutdown was called " + std::to_string(sink->mShutdowns) + " times");
    for (const auto& text : sink->mLines) {
        std::cout << text << '\n';
    }
    return failures == 0 ? 0 : 1;
}
