// A small program for the exit and crash tests: it logs to a file and then ends the way the
// test asks. Usage: sinks_child MODE FILE COUNT [MARKER]
//   return   deliverQueuedRecordsAtExit, COUNT records, return from main
//   exit     the same, ending with std::exit(0) from a nested call
//   segv     installCrashHandler, COUNT records, a store through a null pointer
//   chained  as segv, with an earlier SIGSEGV handler that writes MARKER and returns
//   abort    as segv, ending with std::abort()
//   overflow as segv, ending with a stack overflow on the main thread
// A first sink holds the worker for a moment, so that the records are still queued at the end.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "RootLogger/RootLoggerWrapper.h"
#include "RootLogger/sinks/FileSink.h"
#include "RootLogger/sinks/LoggingSession.h"

using tavrin::RootLoggerWrapper;

namespace {

class SlowStartSink : public tavrin::ILogger {
public:
    void log(const std::string& /*line*/, const tavrin::LogComponents& /*components*/) override {
        if (!mSlept) {
            mSlept = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
    void clear() override {}
    void shutdown() override {}
    void flush() override {}
    void getInfo(std::string& /*info*/) override {}

private:
    bool mSlept = false;
};

const char* gMarker = nullptr;

void earlierHandler(int signal) {
    const int fd = ::open(gMarker, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        const ssize_t written = ::write(fd, "earlier handler ran\n", 20);
        (void)written;  // a missing marker fails the test that looks for it
        ::close(fd);
    }
    ::signal(signal, SIG_DFL);  // the faulting store runs again and ends the process
}

__attribute__((noinline, no_sanitize("address", "undefined"))) void storeThroughNull(int* pointer) {
    *static_cast<volatile int*>(pointer) = 42;
}

volatile bool gDeeper = true;

__attribute__((noinline)) int recurse(int depth) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    if (gDeeper) {
        return recurse(depth + 1) + frame[0];
    }
    return frame[0];
}

[[noreturn]] void exitFromNestedCall() {
    std::exit(0);
}

void logRecords(int count) {
    for (int i = 0; i < count; ++i) {
        if (RootLoggerWrapper::shouldLog(tavrin::RootLoggerLevel::Info)) {
            RootLoggerWrapper::logMessage("record " + std::to_string(i), tavrin::RootLoggerLevel::Info, __LINE__,
                                          __FILE__, __func__, "child");
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: sinks_child MODE FILE COUNT [MARKER]\n");
        return 2;
    }
    const std::string mode = argv[1];
    const int count = std::atoi(argv[3]);
    gMarker = argc > 4 ? argv[4] : "/dev/null";

    if (mode == "return" || mode == "exit") {
        RootLoggerWrapper::registerLogger(std::make_shared<SlowStartSink>());
        RootLoggerWrapper::registerLogger(std::make_shared<tavrin::sinks::FileSink>(argv[2]));
        RootLoggerWrapper::flush();  // the registrations have run
        tavrin::sinks::deliverQueuedRecordsAtExit();
        tavrin::sinks::deliverQueuedRecordsAtExit();  // a second call changes nothing
        logRecords(count);
        if (mode == "exit") {
            exitFromNestedCall();
        }
        return 0;
    }

    if (mode == "chained") {
        ::signal(SIGSEGV, earlierHandler);
    }
    tavrin::sinks::LoggingSession session(
        {std::make_shared<SlowStartSink>(), std::make_shared<tavrin::sinks::FileSink>(argv[2])});
    tavrin::sinks::installCrashHandler();
    tavrin::sinks::installCrashHandler();
    logRecords(count);
    if (mode == "segv" || mode == "chained") {
        storeThroughNull(nullptr);
    } else if (mode == "abort") {
        std::abort();
    } else if (mode == "overflow") {
        return recurse(0);
    }
    std::fprintf(stderr, "sinks_child: unknown mode %s\n", mode.c_str());
    return 2;
}
