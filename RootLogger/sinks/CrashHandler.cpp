// installCrashHandler: the signal handler does only async-signal-safe work (write, poll,
// clock_gettime, sigaction, raise); a watcher thread started at installation, woken through a pipe,
// does what needs locks and memory: it logs the signal record and waits for the worker to deliver
// and flush everything queued.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "RootLogger/RootLoggerWrapper.h"
#include "RootLogger/sinks/LoggingSession.h"
#include "RootLogger/sinks/internal/SinkErrors.h"
#include "RootLogger/sinks/internal/WorkerBarrier.h"

namespace tavrin::sinks {

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr long kHandlerWaitMs = 2000;                      // the whole wait inside the handler
constexpr std::chrono::milliseconds kDeliveryLimit{1900};  // the watcher's share of it

struct Request {
    int signal;
    long threadId;  // kernel thread id of the crashing thread
};

struct sigaction gPrevious[NSIG];    // written before the handlers are installed, then only read
int gRequestPipe[2] = {-1, -1};      // handler -> watcher
int gDonePipe[2] = {-1, -1};         // watcher -> handler
std::atomic<bool> gHandling{false};  // a thread is already in the handler
char* gAlternateStack = nullptr;     // kept for the life of the process

const char* signalName(int signal) {
    switch (signal) {
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS: return "SIGBUS";
        case SIGILL: return "SIGILL";
        case SIGFPE: return "SIGFPE";
        case SIGABRT: return "SIGABRT";
        default: return "signal";
    }
}

long millisecondsSince(const timespec& start) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
}

// Waits until `fd` is readable or `limitMs` passed, resuming after interruptions.
void waitReadable(int fd, long limitMs) {
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        const long left = limitMs - millisecondsSince(start);
        if (left <= 0) {
            return;
        }
        pollfd entry{fd, POLLIN, 0};
        const int ready = poll(fd >= 0 ? &entry : nullptr, fd >= 0 ? 1 : 0, static_cast<int>(left));
        if (ready > 0 || (ready < 0 && errno != EINTR)) {
            return;
        }
    }
}

void onFatalSignal(int signal, siginfo_t* /*info*/, void* /*context*/) {
    const int savedErrno = errno;
    if (!gHandling.exchange(true)) {
        const Request request{signal, static_cast<long>(syscall(SYS_gettid))};
        if (write(gRequestPipe[1], &request, sizeof request) == static_cast<ssize_t>(sizeof request)) {
            waitReadable(gDonePipe[0], kHandlerWaitMs);
        }
    } else {
        // Another thread is delivering the records and will end the process; give it the time.
        waitReadable(-1, kHandlerWaitMs + 500);
    }
    // Re-raised under the earlier disposition: the signal stays blocked while this handler runs,
    // so it is delivered on return, to the earlier handler or with the default action.
    sigaction(signal, &gPrevious[signal], nullptr);
    errno = savedErrno;
    raise(signal);
}

void watch() {
    for (;;) {
        Request request{};
        const ssize_t got = read(gRequestPipe[0], &request, sizeof request);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got != static_cast<ssize_t>(sizeof request)) {
            return;
        }
        try {
            const std::string message = std::string("Fatal signal ") + signalName(request.signal) + " (" +
                                        strsignal(request.signal) + ") on thread " + std::to_string(request.threadId) +
                                        "; delivering queued records before the process ends";
            RootLoggerWrapper::logMessage(message, RootLoggerWrapper::Level::Error, 0, "CrashHandler", "onFatalSignal",
                                          "");
            internal::deliverQueuedAndFlush(kDeliveryLimit);
        } catch (...) {
            // Out of memory: the handler still ends the process after its wait.
        }
        const char done = 1;
        // Nothing to do when it fails: the handler waits for it a bounded time only.
        const ssize_t written = write(gDonePipe[1], &done, 1);
        (void)written;
    }
}

// An alternate stack for the calling thread, so that the handler can run after a stack overflow.
void installAlternateStack() {
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) {
        return;  // the thread has one already
    }
    const std::size_t size = std::size_t{64} * 1024;
    stack_t stack{};
    gAlternateStack = new char[size];
    stack.ss_sp = gAlternateStack;
    stack.ss_size = size;
    sigaltstack(&stack, nullptr);
}

void install() {
    if (pipe2(gRequestPipe, O_CLOEXEC) != 0 || pipe2(gDonePipe, O_CLOEXEC) != 0) {
        internal::writeToStandardError(
            "RootLoggerSinks: installCrashHandler: cannot create its pipes; not installed\n");
        return;
    }
    std::thread(watch).detach();
    installAlternateStack();
    struct sigaction action {};
    action.sa_sigaction = onFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (const int signal : kFatalSignals) {
        sigaction(signal, &action, &gPrevious[signal]);
    }
}

}  // namespace

void installCrashHandler() {
    static std::once_flag once;
    std::call_once(once, install);
}

}  // namespace tavrin::sinks
